# Deployment settings: the defaults of -canary, -api-hosts and -resolver-targets.
# They name the service's own hosts; a deployment sets them at configure time,
# for example -DVELKARO_DEFAULT_CANARY=canary.example.net. The placeholders below
# follow the service's naming and resolve nowhere.
set(VELKARO_DEFAULT_CANARY "canary.dnscheck.velkaro.invalid"
    CACHE STRING "default of -canary: the canary FQDN")
set(VELKARO_DEFAULT_API_HOSTS "api.velkaro.invalid,filter.velkaro.invalid,status.velkaro.invalid"
    CACHE STRING "default of -api-hosts: comma-separated API host names")
set(VELKARO_DEFAULT_RESOLVER_TARGETS "198.51.100.10=resolver1.velkaro.invalid,198.51.100.11=resolver2.velkaro.invalid"
    CACHE STRING "default of -resolver-targets: comma-separated address=servername pairs")

set(VELKARO_DEPLOYMENT_DEFINITIONS
    VELKARO_DEFAULT_CANARY="${VELKARO_DEFAULT_CANARY}"
    VELKARO_DEFAULT_API_HOSTS="${VELKARO_DEFAULT_API_HOSTS}"
    VELKARO_DEFAULT_RESOLVER_TARGETS="${VELKARO_DEFAULT_RESOLVER_TARGETS}")
