// Loading the delay-loaded system DLLs from System32 only. The delay-load
// helper of mingw-w64 would call LoadLibraryA with the default search; its
// notification hook hands it the module loaded here instead.
#include "util/system_dll.h"
#include "util/win32_support.h"
// clang-format off
#include <delayimp.h>
// clang-format on

#include <cstring>

namespace velkaro::win32 {

namespace {

// Set before the C runtime starts, so a plain variable without a constructor.
bool searchSystem32Only = false;

// The name is short ASCII (from this program's own import libraries); no
// allocation, since the hook below runs wherever a first call lands.
HMODULE loadFromSystem32(const char* name) {
    wchar_t path[MAX_PATH + 64];
    const size_t length = std::strlen(name);
    if (length == 0 || length >= 64) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    size_t at = 0;
    if (!searchSystem32Only) {
        // Without LOAD_LIBRARY_SEARCH_SYSTEM32: the full path, and the
        // altered search order makes what the DLL imports come from its own
        // folder (System32) first, not from the program's.
        const UINT n = GetSystemDirectoryW(path, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) return nullptr;
        at = n;
        path[at++] = L'\\';
    }
    for (size_t i = 0; i < length; ++i) path[at++] = static_cast<unsigned char>(name[i]);
    path[at] = L'\0';
    return searchSystem32Only ? LoadLibraryExW(path, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)
                              : LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// Reached only when a piece calls into a delay-loaded DLL without having
// checked it with systemDLLError, or a system DLL lacks a function: a fault
// of the program, ended with a line rather than an unhandled exception.
[[noreturn]] void endProcess(const char* dll, const char* function, DWORD error) {
    std::string line = std::string("velkarodiag: cannot load ") + (function ? function : "") +
                       (function ? " from " : "") + dll +
                       " from the system folder: " + errorMessage(error) + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()),
              &written, nullptr);
    ExitProcess(1);
}

FARPROC WINAPI beforeDelayLoad(unsigned notification, PDelayLoadInfo info) {
    if (notification != dliNotePreLoadLibrary) return nullptr;
    HMODULE module = loadFromSystem32(info->szDll);
    if (module == nullptr) endProcess(info->szDll, nullptr, GetLastError());
    return reinterpret_cast<FARPROC>(module);
}

FARPROC WINAPI delayLoadFailed(unsigned notification, PDelayLoadInfo info) {
    const char* function =
        notification == dliFailGetProc && info->dlp.fImportByName ? info->dlp.szProcName : nullptr;
    endProcess(info->szDll, function, info->dwLastError);
}

}  // namespace

void restrictDLLSearch() {
    // Looked up rather than imported: without KB2533623 on Windows 7 the
    // program must still start.
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC found = kernel ? GetProcAddress(kernel, "SetDefaultDllDirectories") : nullptr;
    if (found != nullptr) {
        auto setDefault =
            reinterpret_cast<SetDefaultDllDirectoriesFn>(reinterpret_cast<void (*)()>(found));
        searchSystem32Only = setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
    }
    // Also with the default directories set: a library loaded with
    // LOAD_WITH_ALTERED_SEARCH_PATH (system code does) still searches the
    // working directory unless it is taken out here.
    SetDllDirectoryW(L"");
}

std::string systemDLLError(const char* name) {
    // Kept loaded: the delay-load helper's own load then finds it.
    if (loadFromSystem32(name) != nullptr) return {};
    return std::string("cannot load ") + name +
           " from the system folder: " + errorMessage(GetLastError());
}

}  // namespace velkaro::win32

// The helper's hooks (delayimp.h); defining them here keeps the library's
// empty defaults out of the link.
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = velkaro::win32::beforeDelayLoad;
PfnDliHook __pfnDliFailureHook2 = velkaro::win32::delayLoadFailed;
}
