// Helpers for the host tests that feed readers a finished tool run.
#pragma once

#include <string>
#include <utility>

#include "util/process.h"

namespace velkaro::test {

/// A run that exited 0 with these outputs.
inline CommandResult ran(std::string out, std::string err = "") {
    CommandResult r;
    r.Success = true;
    r.Stdout = std::move(out);
    r.Stderr = std::move(err);
    return r;
}

}  // namespace velkaro::test
