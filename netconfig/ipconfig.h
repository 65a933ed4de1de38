// Stage 1: the `ipconfig /all` text and what the readers take from it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/records.h"

namespace velkaro {

/// The text split at line feeds after each CR LF became LF; empty pieces kept,
/// a lone CR stays inside its line.
LineList splitIPConfigLines(std::string_view raw);

/// Fills the ipconfig fields of `net` from a finished `ipconfig /all` run:
/// its standard output, or its standard error when that is empty. Empty text
/// leaves every derived field empty.
void applyIPConfigResult(NetworkDiagnostics& net, CommandResult result);

}  // namespace velkaro
