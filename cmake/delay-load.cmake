# The system DLLs the program uses that are not on Windows' KnownDLLs list.
# Windows would look for them in the program's own folder first, so they are
# delay-loaded instead: each gets a delay-import library, made here by dlltool
# from the functions of mingw-w64's import library of that DLL, and the
# helper's hook loads the DLL from System32 at the first call
# (util/system_dll.h). Link velkaro_delay_NAME where NAME would be linked.
# tools/check-windows-exe.sh refuses a build that imports any of them
# directly.
set(VELKARO_DELAY_LOADED_DLLS crypt32 iphlpapi secur32 winhttp)

find_program(VELKARO_MINGW_NM NAMES x86_64-w64-mingw32-nm REQUIRED)
find_program(VELKARO_MINGW_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)

set(velkaro_delay_dir ${CMAKE_BINARY_DIR}/delay-load)
file(MAKE_DIRECTORY ${velkaro_delay_dir})
foreach(dll IN LISTS VELKARO_DELAY_LOADED_DLLS)
  find_library(VELKARO_IMPORT_LIB_${dll} NAMES lib${dll}.a REQUIRED)
  set(import_lib ${VELKARO_IMPORT_LIB_${dll}})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${import_lib})

  # Every function the import library has a thunk for ("T NAME").
  execute_process(COMMAND ${VELKARO_MINGW_NM} -g --defined-only ${import_lib}
                  OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[0-9a-f]+ T [A-Za-z0-9_@?$]+" thunks "${symbols}")
  list(TRANSFORM thunks REPLACE "^[0-9a-f]+ T " "")
  list(REMOVE_DUPLICATES thunks)
  list(SORT thunks)
  list(JOIN thunks "\n    " exports)
  file(WRITE ${velkaro_delay_dir}/${dll}.def "LIBRARY ${dll}.dll\nEXPORTS\n    ${exports}\n")

  # The symbols inside take the output's name, so it is fixed; the library is
  # replaced only when it changed, which keeps a reconfigure from relinking.
  set(lib ${velkaro_delay_dir}/lib${dll}_delay.a)
  execute_process(
    COMMAND ${VELKARO_MINGW_DLLTOOL} --input-def ${dll}.def --dllname ${dll}.dll
            --output-delaylib lib${dll}_delay.a.new --temp-prefix ${dll}_delay
    WORKING_DIRECTORY ${velkaro_delay_dir} COMMAND_ERROR_IS_FATAL ANY)
  file(COPY_FILE ${lib}.new ${lib} ONLY_IF_DIFFERENT)
  file(REMOVE ${lib}.new)

  add_library(velkaro_delay_${dll} STATIC IMPORTED GLOBAL)
  set_target_properties(velkaro_delay_${dll} PROPERTIES IMPORTED_LOCATION ${lib})
endforeach()
