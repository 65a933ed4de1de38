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

}  // namespace velkaro
