// Reading what `nslookup NAME SERVER` printed.
//
// The tool first prints a block naming the server it asked ("Server:" and
// "Address:" lines) and ends it with an empty line; then the answer: the name
// (its label translated in other display languages), then "Address:" with
// one address or "Addresses:" with further addresses alone on indented lines,
// and "Aliases:" with the names that led to it (these three labels are
// English in every display language).
// When the name was not found or the server did not answer it prints a line
// starting with "***" (on Windows to standard error) and usually still exits
// with status 0, so the exit status alone says little.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "report/records.h"

namespace velkaro {

/// What the answer part of nslookup's output says about the name asked.
struct NslookupAnswer {
    /// The addresses of the answers for the name asked (never the server
    /// block's), as canonical text, de-duplicated in order.
    std::vector<std::string> ips;
    /// When no answer is for the name asked: the name the first answer is for
    /// (empty when it names none). Empty when there is no answer at all.
    std::string otherName;
    /// There was an answer that is not for the name asked.
    bool answeredOtherName = false;
};

/// Reads the answer part: the server block is the block that holds the first
/// address line; after it, each answer is the line naming a host (its label
/// in any language, then a colon and the name) followed by its address
/// lines and, for a name reached through aliases, an "Aliases:" list. An
/// answer counts when its name, or one of its aliases, is `fqdn` (letter case
/// and one final dot aside): Windows also asks the name with each suffix of
/// the search list appended, and answers for such a name are not answers.
NslookupAnswer parseNslookupAnswer(std::string_view out, std::string_view fqdn);

/// The addresses of parseNslookupAnswer.
std::vector<std::string> parseIPsFromNslookup(std::string_view out, std::string_view fqdn);

/// True when two host names are the same, without letter case and a final dot.
bool sameHostName(std::string_view a, std::string_view b);

/// The error of a lookup whose answer is for `answered` instead of the name asked.
std::string otherNameAnsweredText(const std::string& answered);

/// The "***" lines of standard output and then standard error, trimmed and
/// joined with "; "; "no answer" when there is none.
std::string nslookupFailureText(std::string_view out, std::string_view err);

/// The lookup result of one finished nslookup run against `server`: a
/// success only when the tool ended with status 0 and an address was found
/// for `fqdn` itself.
DNSTestResult nslookupResult(const std::string& fqdn, const std::string& server,
                             const CommandResult& run);

}  // namespace velkaro
