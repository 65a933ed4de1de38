/* A DLL planted beside the program or in its working directory, copied under
 * each name the program must never load from there
 * (tests/e2e/wine-planted-dll-test.sh). Whenever it is loaded, it leaves the
 * file NAME.loaded (NAME being the file name it was loaded under), holding
 * the path it was loaded from, in the folder named by PLANTED_DLL_MARKERS,
 * and then fails the load: the marker is what counts, and a program that
 * imports the name directly stops there rather than call into a DLL without
 * its functions. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    WCHAR from[MAX_PATH];
    DWORD len = GetModuleFileNameW(self, from, MAX_PATH);
    if (len == 0 || len >= MAX_PATH) return FALSE;
    const WCHAR* name = from;
    for (const WCHAR* p = from; *p; ++p)
        if (*p == L'\\' || *p == L'/') name = p + 1;

    WCHAR marker[2 * MAX_PATH];
    DWORD n = GetEnvironmentVariableW(L"PLANTED_DLL_MARKERS", marker, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return FALSE;
    lstrcatW(marker, L"\\");
    lstrcatW(marker, name);
    lstrcatW(marker, L".loaded");
    HANDLE f =
        CreateFileW(marker, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f != INVALID_HANDLE_VALUE) {
        DWORD written;
        WriteFile(f, from, len * sizeof(WCHAR), &written, NULL);
        CloseHandle(f);
    }
    return FALSE;
}
