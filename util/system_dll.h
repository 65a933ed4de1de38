// System DLLs come from the system folder only. Windows looks for a DLL that
// is not on its KnownDLLs list in the program's own folder first: the program
// is usually started from a Downloads folder, where a browser saves whatever
// it is given, and a DLL of a matching name there would run inside this
// process. So the import table names only KnownDLLs; every other system DLL
// is delay-loaded (through the import libraries of cmake/delay-load.cmake)
// from System32, and so is everything those DLLs load in turn.
#pragma once

#ifndef _WIN32
#error "system_dll.h is for Windows builds only"
#endif

#include <string>

namespace velkaro::win32 {

/// Makes System32 the only folder DLLs are searched in, for this process and
/// every DLL it loads. The program's first call, made before the C runtime
/// starts (main_win32.cpp): it uses nothing but kernel32. Windows 7 without
/// KB2533623 lacks SetDefaultDllDirectories; there the working directory
/// leaves the search and the delay-loaded DLLs are loaded by their full
/// System32 path.
void restrictDLLSearch();

/// Loads the system DLL `name` ("iphlpapi.dll") from System32 and keeps it
/// loaded. Empty text when it is there, else the text that says why not. A
/// piece calls this before its first call into a delay-loaded DLL, so that a
/// missing DLL becomes its error text rather than ending the process.
std::string systemDLLError(const char* name);

}  // namespace velkaro::win32
