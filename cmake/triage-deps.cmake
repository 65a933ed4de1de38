# What velkarotriage needs beyond the collector's libraries; the collector
# never links either.
#
# velkaro_libyaml: libyaml. Natively the system's libyaml-dev. For Windows it
# is compiled here with the cross compiler from the sources of Debian's own
# libyaml package, which scripts/install-deps.sh fetches with `apt-get source`
# into /usr/local/src/libyaml, and linked statically like everything else.
if(CMAKE_CROSSCOMPILING)
  set(VELKARO_LIBYAML_SOURCE_DIR /usr/local/src/libyaml
      CACHE PATH "libyaml sources (Debian's source package) for the Windows build")
  set(src ${VELKARO_LIBYAML_SOURCE_DIR})
  if(NOT EXISTS ${src}/src/api.c OR NOT EXISTS ${src}/include/yaml.h)
    message(FATAL_ERROR "No libyaml sources in ${src}; scripts/install-deps.sh fetches them.")
  endif()
  enable_language(C)
  # The version the library reports, from its own build file.
  file(STRINGS ${src}/CMakeLists.txt version_lines
       REGEX "^set \\(YAML_VERSION_(MAJOR|MINOR|PATCH) [0-9]+\\)")
  set(version_definitions)
  set(version_string)
  foreach(line IN LISTS version_lines)
    string(REGEX MATCH "YAML_VERSION_([A-Z]+) ([0-9]+)" _ "${line}")
    list(APPEND version_definitions YAML_VERSION_${CMAKE_MATCH_1}=${CMAKE_MATCH_2})
    list(APPEND version_string ${CMAKE_MATCH_2})
  endforeach()
  list(JOIN version_string "." version_string)
  file(GLOB libyaml_sources ${src}/src/*.c)
  add_library(velkaro_libyaml STATIC ${libyaml_sources})
  target_include_directories(velkaro_libyaml SYSTEM PUBLIC ${src}/include)
  target_include_directories(velkaro_libyaml PRIVATE ${src}/src)
  # yaml.h declares its functions dllimport unless told the library is static.
  target_compile_definitions(velkaro_libyaml PUBLIC YAML_DECLARE_STATIC
                             PRIVATE ${version_definitions}
                                     YAML_VERSION_STRING="${version_string}")
  target_compile_options(velkaro_libyaml PRIVATE -w -ffile-prefix-map=${src}=libyaml)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(VELKARO_YAML REQUIRED IMPORTED_TARGET yaml-0.1)
  add_library(velkaro_libyaml INTERFACE)
  target_link_libraries(velkaro_libyaml INTERFACE PkgConfig::VELKARO_YAML)
endif()

# velkaro_json: nlohmann/json (Debian's nlohmann-json3-dev, header-only), for
# both builds. The cross build must not see the rest of /usr/include, so its
# include folder holds only a link to nlohmann/.
find_path(VELKARO_NLOHMANN_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(json_include ${CMAKE_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${json_include})
file(CREATE_LINK ${VELKARO_NLOHMANN_JSON_INCLUDE}/nlohmann ${json_include}/nlohmann SYMBOLIC)
add_library(velkaro_json INTERFACE)
target_include_directories(velkaro_json SYSTEM INTERFACE ${json_include})
