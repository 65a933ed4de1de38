# One interface target carries the warnings and sanitizer switches; every
# library and test links it.
add_library(velkaro_options INTERFACE)
target_compile_options(velkaro_options INTERFACE -Wall -Wextra -Wpedantic
                                                 $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
                                                 -Wno-missing-field-initializers)
if(WIN32)
  # Windows 8 and later: the APIs the program uses (GetAddrInfoW, SCH_CREDENTIALS
  # fall back where missing) are all there.
  target_compile_definitions(velkaro_options INTERFACE _WIN32_WINNT=0x0602 WINVER=0x0602
                                                       UNICODE _UNICODE)
  # Reproducible: the same commit gives the same bytes wherever it is built. No
  # link time stamp in the PE header; the source and build folders are mapped
  # away in __FILE__ and debug info (the build folder last, so it wins when it
  # lies inside the source folder).
  target_compile_options(velkaro_options INTERFACE -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                                                   -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
  target_link_options(velkaro_options INTERFACE -Wl,--no-insert-timestamp)
endif()
if(VELKARO_SANITIZE)
  target_compile_options(velkaro_options INTERFACE -fsanitize=address,undefined
                                                   -fno-omit-frame-pointer)
  target_link_options(velkaro_options INTERFACE -fsanitize=address,undefined)
endif()
if(VELKARO_TSAN)
  # ThreadSanitizer: the runner, the pool and the stages run on several threads.
  target_compile_options(velkaro_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(velkaro_options INTERFACE -fsanitize=thread)
endif()
if(VELKARO_BUILD_FUZZERS)
  # Everything instrumented for libFuzzer's coverage; each fuzz target links
  # the fuzzer's own main.
  target_compile_options(velkaro_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                                                   -fno-sanitize-recover=undefined
                                                   -fno-omit-frame-pointer)
  target_link_options(velkaro_options INTERFACE -fsanitize=address,undefined)
endif()
