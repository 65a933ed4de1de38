// The outputs of `summary` (text, Markdown, CSV, JSON, one HTML page) and of
// `export` (JSON Lines), from a FleetSummary or the reports themselves.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "triage/fleet.h"

namespace velkaro::triage {

/// Host names an issue row shows in text, Markdown and HTML before "+N more".
inline constexpr size_t kHostsShown = 5;

/// Aligned plain text; the machine rows only when `machines`.
std::string summaryText(const FleetSummary& s, bool machines);

/// The same as Markdown tables.
std::string summaryMarkdown(const FleetSummary& s, bool machines);

/// One row per machine (RFC 4180, CRLF line ends, a header row), each cell
/// through csvText; the machine's issue codes and the filter in the last two.
std::string summaryCSV(const FleetSummary& s);

/// The whole summary as JSON ("schema": 1), machine rows included.
std::string summaryJSON(const FleetSummary& s);

/// One self-contained page: inline style and script, nothing fetched, every
/// text from a report escaped; the machine table always, sortable by column.
std::string summaryHTML(const FleetSummary& s);

/// One JSON object per report, each on its own line.
std::string exportJSONLine(const FleetReport& r);

/// `field` as an RFC 4180 field: quoted when it holds a comma, a double quote,
/// CR or LF, its double quotes doubled; a field that begins with = + - @ tab
/// or CR also quoted, with a ' in front, so that spreadsheets show it as text
/// and never run it as a formula.
std::string csvField(std::string_view field);

/// `text` as a CSV field with its control characters and bytes that are not
/// UTF-8 escaped (displayText), and a leading = + - @ tab or CR (what a
/// spreadsheet reads as a formula) kept as text: quoted, after a '.
std::string csvText(std::string_view text);

/// `text` for HTML text and attribute values: & < > " ' as references; bytes
/// that are not UTF-8 and control characters as displayText shows them.
std::string htmlText(std::string_view text);

}  // namespace velkaro::triage
