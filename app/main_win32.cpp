// Windows entry point: the arguments arrive as UTF-16 and are handed on as
// UTF-8; the standard streams are switched to binary so bytes pass unchanged
// (no console code-page conversion, no LF to CR LF).
#include <fcntl.h>
#include <io.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/attended_run.h"
#include "app/console_win32.h"
#include "app/driver.h"
#include "util/system_dll.h"
#include "util/win32_support.h"

// The C runtime's entry point (crt2u.o, which calls wmain).
extern "C" int mainCRTStartup();

/// The executable's entry point (linked with --entry): DLLs are searched in
/// System32 alone before the C runtime or any static constructor runs, so
/// nothing that loads a DLL can come first.
extern "C" int velkaroStartup() {
    velkaro::win32::restrictDLLSearch();
    return mainCRTStartup();
}

int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(velkaro::win32::toUTF8(argv[i]));
    if (!velkaro::isAttendedConsole(velkaro::readConsoleFacts()))
        return velkaro::velkarodiagMain(args, std::cout, std::cerr);

    // Started in a console window of its own, which closes when the program
    // ends: the run is shown and the window waits.
    velkaro::AttendedConsole console;
    return velkaro::velkarodiagMain(args, console.out(), console.err(), velkaro::RunSettings{},
                                    [&console](const velkaro::RunOutcome& outcome) {
                                        velkaro::finishAttendedRun(outcome, console.io());
                                    });
}
