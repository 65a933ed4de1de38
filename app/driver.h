// The run driver: every stage once, in a fixed order, into one record, then
// the summary and the report file.
#pragma once

#include <ostream>
#include <string>

#include "app/options.h"
#include "report/records.h"

namespace velkaro {

/// Writes `msg` and a line feed to `out` when `enabled`; nothing otherwise.
void logStep(std::ostream& out, bool enabled, const std::string& msg);

/// Runs every stage and writes the report. Returns the process exit code:
/// 0 when the report was written, 1 when it could not be (after the dated
/// line on `err`).
int runDiagnostics(const Options& opts, bool verbose, std::ostream& out, std::ostream& err);

/// The process entry, shared by the POSIX and Windows mains: arguments after
/// the program name, UTF-8.
int velkarodiagMain(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace velkaro
