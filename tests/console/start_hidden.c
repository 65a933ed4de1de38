/* Starts a program as a script host or a management tool does, for
 * tests/e2e/wine-console-test.sh:
 *   start_hidden.exe hidden|shown PROGRAM [ARGUMENT...]
 * The rest of its own command line, after the mode, is the program's. With
 * "hidden" the program is asked for a hidden window (STARTF_USESHOWWINDOW,
 * SW_HIDE), as WScript.Shell's Run with 0 or Start-Process -WindowStyle
 * Hidden ask; with "shown" nothing is asked. Either way the program starts
 * suspended on this console, which this program then leaves, so that the
 * program is alone on it as after a double-click; then it runs, is waited
 * for, and its exit code is this program's. */
#include <windows.h>

/* The text after one argument of a command line and the blanks after it. */
static const WCHAR* afterArgument(const WCHAR* p) {
    BOOL quoted = FALSE;
    while (*p == L' ' || *p == L'\t') ++p;
    for (; *p; ++p) {
        if (*p == L'"')
            quoted = !quoted;
        else if (!quoted && (*p == L' ' || *p == L'\t'))
            break;
    }
    while (*p == L' ' || *p == L'\t') ++p;
    return p;
}

int main(void) {
    const WCHAR* mode = afterArgument(GetCommandLineW());
    const WCHAR* rest = afterArgument(mode);
    if (*rest == 0) return 120;
    WCHAR* command = (WCHAR*)HeapAlloc(GetProcessHeap(), 0, (lstrlenW(rest) + 1) * sizeof(WCHAR));
    if (command == NULL) return 120;
    lstrcpyW(command, rest);
    STARTUPINFOW si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    if (mode[0] == L'h') {
        si.dwFlags = STARTF_USESHOWWINDOW;
        si.wShowWindow = SW_HIDE;
    }
    PROCESS_INFORMATION pi;
    if (!CreateProcessW(NULL, command, NULL, NULL, FALSE, CREATE_SUSPENDED, NULL, NULL, &si, &pi))
        return 121;
    FreeConsole();
    ResumeThread(pi.hThread);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 122;
    GetExitCodeProcess(pi.hProcess, &code);
    return (int)code;
}
