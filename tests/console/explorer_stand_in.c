/* Stands in for explorer.exe in tests/e2e/wine-console-test.sh: writes the
 * command line it was given, as UTF-16, to explorer.cmdline beside itself
 * and ends, as Explorer does once it has handed the window to the shell. */
#include <windows.h>

int main(void) {
    WCHAR path[MAX_PATH + 32];
    DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return 2;
    WCHAR* dot = path + n;
    while (dot > path && *dot != L'.') --dot;
    lstrcpyW(dot, L".cmdline");
    const WCHAR* line = GetCommandLineW();
    HANDLE f =
        CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (f == INVALID_HANDLE_VALUE) return 2;
    DWORD written;
    WriteFile(f, line, lstrlenW(line) * sizeof(WCHAR), &written, NULL);
    CloseHandle(f);
    return 1;
}
