# Deployment settings: the defaults of -canary, -api-hosts and -resolver-targets.
# They name the service's own hosts; a deployment sets them at configure time,
# for example -DVELKARO_DEFAULT_CANARY=canary.example.net. The placeholders below
# follow the service's naming and resolve nowhere.
set(velkaro_placeholder_canary "canary.dnscheck.velkaro.invalid")
set(velkaro_placeholder_api_hosts "api.velkaro.invalid,filter.velkaro.invalid,status.velkaro.invalid")
set(velkaro_placeholder_resolver_targets "198.51.100.10=resolver1.velkaro.invalid,198.51.100.11=resolver2.velkaro.invalid")

set(VELKARO_DEFAULT_CANARY "${velkaro_placeholder_canary}"
    CACHE STRING "default of -canary: the canary FQDN")
set(VELKARO_DEFAULT_API_HOSTS "${velkaro_placeholder_api_hosts}"
    CACHE STRING "default of -api-hosts: comma-separated API host names")
set(VELKARO_DEFAULT_RESOLVER_TARGETS "${velkaro_placeholder_resolver_targets}"
    CACHE STRING "default of -resolver-targets: comma-separated address=servername pairs")

set(VELKARO_DEPLOYMENT_DEFINITIONS
    VELKARO_DEFAULT_CANARY="${VELKARO_DEFAULT_CANARY}"
    VELKARO_DEFAULT_API_HOSTS="${VELKARO_DEFAULT_API_HOSTS}"
    VELKARO_DEFAULT_RESOLVER_TARGETS="${VELKARO_DEFAULT_RESOLVER_TARGETS}")

# Only the Windows executable reaches customers, and only an optimised build
# of it is shipped; the tests build that too, so this warns and never fails.
if(WIN32 AND CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel|RelWithDebInfo)$")
  set(velkaro_placeholders_kept)
  foreach(setting CANARY API_HOSTS RESOLVER_TARGETS)
    string(TOLOWER "${setting}" key)
    if("${VELKARO_DEFAULT_${setting}}" STREQUAL "${velkaro_placeholder_${key}}")
      list(APPEND velkaro_placeholders_kept VELKARO_DEFAULT_${setting})
    endif()
  endforeach()
  if(velkaro_placeholders_kept)
    list(JOIN velkaro_placeholders_kept ", " velkaro_kept_text)
    message(WARNING
      "Placeholder deployment settings (${velkaro_kept_text}): they resolve nowhere, so "
      "this velkarodiag.exe fails every DNS and TLS check on a customer machine. "
      "Fine for tests; for a release, configure with the deployment's hosts "
      "(-DVELKARO_DEFAULT_CANARY=... -DVELKARO_DEFAULT_API_HOSTS=... "
      "-DVELKARO_DEFAULT_RESOLVER_TARGETS=..., see docs/development.md).")
  endif()
endif()
