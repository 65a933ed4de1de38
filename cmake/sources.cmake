# velkaro_add_library(NAME DIR [EXCLUDE file...])
# Collects DIR/*.cpp, drops the other platform's files, and makes a static library.
function(velkaro_add_library name dir)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/${ex})
  endforeach()
  if(WIN32)
    list(FILTER srcs EXCLUDE REGEX "_(posix|openssl)\\.cpp$")
  else()
    list(FILTER srcs EXCLUDE REGEX "_(win32|schannel)\\.cpp$")
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC velkaro_options)
endfunction()

# velkaro_add_test(NAME DIR LIBS...)
# One test program per folder under tests/. Native builds register each case
# with CTest; under wine every program is one CTest test (wine starts slowly).
function(velkaro_add_test name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  if(WIN32)
    list(FILTER srcs EXCLUDE REGEX "_(posix|openssl|native)_test\\.cpp$")
  else()
    list(FILTER srcs EXCLUDE REGEX "_(win32|schannel)_test\\.cpp$")
  endif()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs} ${CMAKE_CURRENT_SOURCE_DIR}/support/test_support.cpp
                         ${CMAKE_CURRENT_SOURCE_DIR}/support/child_mode.cpp)
  target_link_libraries(${name} PRIVATE ${ARGN} velkaro_test_deps velkaro_options)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/support)
  # GoogleTest's headers take most of a test file's compile time: parsed once
  # per test program instead of once per file.
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <string> <vector>
                                            <filesystem> <chrono> <thread>)
  if(CMAKE_CROSSCOMPILING)
    # The test code itself is not optimised in the Release cross build (a third
    # of its compile time); the libraries it tests are built as shipped.
    target_compile_options(${name} PRIVATE -O0)
  endif()
  target_compile_definitions(${name} PRIVATE
      VELKARO_TESTDATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/testdata"
      VELKARO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      VELKARO_BINARY_PATH="$<TARGET_FILE:velkarodiag>"
      VELKARO_FAKE_TOOL_PATH="$<TARGET_FILE:fake_tool>")
  add_dependencies(${name} velkarodiag fake_tool)
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "WINEPREFIX=${VELKARO_WINEPREFIX}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
