// Reading what `nslookup NAME SERVER` printed.
//
// The tool first prints a block naming the server it asked ("Server:" and
// "Address:" lines) and ends it with an empty line; then the answer: the name
// (its label translated in other display languages), then "Address:" with
// one address or "Addresses:" with further addresses alone on indented lines
// (these two labels are English in every display language).
// When the name was not found or the server did not answer it prints a line
// starting with "***" (on Windows to standard error) and usually still exits
// with status 0, so the exit status alone says little.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/records.h"

namespace velkaro {

/// The answer's addresses (never the server block's), as canonical text,
/// de-duplicated in order.
std::vector<std::string> parseIPsFromNslookup(std::string_view out);

/// The "***" lines of standard output and then standard error, trimmed and
/// joined with "; "; "no answer" when there is none.
std::string nslookupFailureText(std::string_view out, std::string_view err);

/// The lookup result of one finished nslookup run against `server`: a
/// success only when the tool ended with status 0 and an address was found.
DNSTestResult nslookupResult(const std::string& fqdn, const std::string& server,
                             const CommandResult& run);

}  // namespace velkaro
