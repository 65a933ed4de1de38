// Windows runner internals, open to tests.
#pragma once

#include <string>

#include "util/win32_support.h"

namespace velkaro {

/// One output stream of a child: the reading end of a named pipe, opened for
/// overlapped reads (anonymous pipes cannot be waited on), and the writing end
/// for the child. Neither end is inheritable.
struct OutputPipe {
    win32::ScopedHandle read;
    win32::ScopedHandle write;
    std::wstring name;
};

/// Creates `pipe` under a new random name that no other process can guess,
/// with a security descriptor that lets only this process's user in and no
/// remote client; empty text on success, else what failed.
std::string createOutputPipe(OutputPipe& pipe);

/// The job-object calls of the runner, which tests replace to make them fail.
struct JobCalls {
    BOOL(WINAPI* setInformation)
    (HANDLE, JOBOBJECTINFOCLASS, LPVOID, DWORD) = SetInformationJobObject;
    BOOL(WINAPI* assign)(HANDLE, HANDLE) = AssignProcessToJobObject;
};

/// The calls every run makes; a test changes them only while no child runs.
JobCalls& runnerJobCalls();

/// The folder children start in: System32, never this program's working
/// directory (after a double-click the Downloads folder). Empty when Windows
/// cannot tell it.
std::wstring childWorkingDirectory();

/// Ends the process `root` and everything it started that still runs: the
/// processes whose parent is it or one of them, each created after its
/// parent (so that a reused process id is never taken for a child). For a
/// child that could not join a job.
void endProcessTree(HANDLE root);

}  // namespace velkaro
