/*
 * Turns a FleetSummary into plain text, Markdown, CSV, JSON or a single HTML page, and one
 * FleetReport into a line of JSON. Text and Markdown share row builders that take the format's
 * escape function as a parameter; table() and markdownTable() then lay out the finished cells
 * without changing their content. CSV and HTML escape report text at the point where they write
 * it, while the JSON forms store plain values and leave the quoting to the JSON library. The
 * functions share only constants and return new strings, so the order of calls between them does
 * not matter.
 */
#include "triage/fleet_out.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "triage/json_out.h"
#include "triage/text_out.h"

namespace velkaro::triage {
namespace {

// The text of the report's first issue, in the order the report holds them. The empty check comes
// first because front() on an empty vector is undefined.
std::string firstIssue(const FleetReport& m) {
    return m.issues.empty() ? std::string() : m.issues.front().text;
}

// The agent a machine runs, as the machine rows show it.
std::string agentShown(const FleetReport& m) {
    // The running test comes before the version test, so a stopped agent shows "-" even when its
    // version is known; "unknown" is left for an agent that runs without reporting one.
    if (!m.agentRunning) return "-";
    return m.agentVersion.empty() ? "unknown" : m.agentVersion;
}

// An empty name stands for agents with no known version. Only the display changes: the JSON and
// the HTML data-version attribute keep the empty name.
std::string versionShown(const FleetSummary::CountRow& v) {
    return v.name.empty() ? "unknown" : v.name;
}

std::string percent(size_t part, size_t whole) {
    return std::to_string(percentOf(part, whole)) + "%";
}

// The first kHostsShown hosts, then how many more there are.
std::string hostsShown(const std::vector<std::string>& hosts,
                       std::string (*escape)(std::string_view)) {
    // The cut is made on whole hosts, and each one is escaped before it is joined. With
    // kHostsShown + 2 hosts the loop stops at the limit and the tail reads " (+2 more)"; with
    // exactly kHostsShown there is no tail.
    std::string out;
    for (size_t i = 0; i < hosts.size() && i < kHostsShown; ++i) {
        if (i > 0) out += ", ";
        out += escape(hosts[i]);
    }
    if (hosts.size() > kHostsShown)
        out += " (+" + std::to_string(hosts.size() - kHostsShown) + " more)";
    return out;
}

// The `escape` argument for plain text, with the function type the row builders expect.
std::string shownText(std::string_view text) { return displayText(text); }

// The two choices for the `code` argument of issueRows: text output leaves the code bare, Markdown
// puts it in a code span. Backslash escapes are literal inside a code span, so markdownText is not
// applied there.
std::string plainCode(const std::string& code) { return code; }
std::string markdownCode(const std::string& code) { return "`" + code + "`"; }

// ---- text

// Rows of cells lined up in columns, the first row the header; `right` marks
// the columns of numbers. The last column is not padded, and no column is
// padded wider than kMaxColumn: a longer cell pushes the rest of its own row.
std::string table(const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& right,
                  size_t indent = 2) {
    constexpr size_t kMaxColumn = 80;
    // `right` sets the number of columns. A row may have fewer cells but never more, since both
    // width[c] and right[c] are indexed by the cell's position.
    std::vector<size_t> width(right.size(), 0);
    // First pass: a column gets the width of its widest cell, with each cell counted as 80 at
    // most. Cells of 5, 12 and 95 give a width of 80. displayWidth is used rather than size()
    // because bytes and screen columns differ for non-ASCII text.
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c)
            width[c] = std::max(width[c], std::min(kMaxColumn, displayWidth(row[c])));
    std::string out;
    for (const auto& row : rows) {
        std::string line(indent, ' ');
        for (size_t c = 0; c < row.size(); ++c) {
            const size_t used = displayWidth(row[c]);
            // The inner min keeps the unsigned subtraction from wrapping. In a column of width 80
            // a cell of 95 gives 80 - 80 = 0 spaces; without it, 80 - 95 would ask for a gigantic
            // string.
            const std::string pad(width[c] - std::min(width[c], used), ' ');
            const bool last = c + 1 == row.size();
            if (c > 0) line += "  ";
            // A number column is padded on the left even when it is the last one, otherwise its
            // digits would not line up. Left-aligned cells are padded only when another cell
            // follows, and the loop below trims spaces left by empty cells at the end without
            // eating into the indent.
            if (right[c])
                line += pad + row[c];
            else
                line += last ? row[c] : row[c] + pad;
        }
        while (line.size() > indent && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

// Begins with a newline, so it also supplies the blank line that separates a section from the one
// before it.
std::string heading(const std::string& title, size_t count) {
    return "\n" + title + " (" + std::to_string(count) + ")\n";
}

// One row per machine under a header of six columns. The callers' alignment vectors must keep six
// entries in this order, with only the fourth, the issue count, marked as a number; a new column
// here needs a new entry there.
std::vector<std::vector<std::string>> machineRows(const FleetSummary& s,
                                                  std::string (*escape)(std::string_view)) {
    std::vector<std::vector<std::string>> rows = {
        {"host", "time", "status", "issues", "agent", "first issue"}};
    for (const FleetReport& m : s.machines)
        rows.push_back({escape(machineName(m)), m.timestamp, escape(m.status),
                        std::to_string(issueCount(m)), escape(agentShown(m)),
                        escape(firstIssue(m))});
    return rows;
}

// "2 error, 5 warning, 1 ok", and the cut and other statuses when there are any.
std::string statusCounts(const FleetSummary& s) {
    std::string out = std::to_string(s.error) + " error, " + std::to_string(s.warning) +
                      " warning, " + std::to_string(s.ok) + " ok";
    if (s.cut > 0) out += ", " + std::to_string(s.cut) + " cut";
    if (s.other > 0) out += ", " + std::to_string(s.other) + " other";
    return out;
}

// "code api-tls-failed, host PC-* (3 of 40 machines)"; empty without a filter.
std::string filterShown(const FleetSummary& s) {
    // s.machines holds the machines left after filtering, s.allMachines the count before it. The
    // result is not escaped yet, so each caller passes it through the function for its own format.
    if (s.filter.empty()) return {};
    return s.filter.describe() + " (" + std::to_string(s.machines.size()) + " of " +
           std::to_string(s.allMachines) + " machines)";
}

// Severity order for sorting: error first, ok last.
int statusRank(std::string_view status) {
    // summaryHTML writes this number as the sort key of the status cell, and the page's script
    // compares it numerically. A first click therefore gives error, warning, cut, any unlisted
    // status (4), then ok, where sorting by the words would put cut first.
    if (status == "error") return 1;
    if (status == "warning") return 2;
    if (status == "cut") return 3;
    if (status == "ok") return 5;
    return 4;
}

// The tables text and Markdown both show, the header row first; `escape`
// makes a report's text safe for the format.
using Rows = std::vector<std::vector<std::string>>;
using Escape = std::string (*)(std::string_view);

// Three columns, none of them numeric; callers pass three false flags to match.
Rows supersededRows(const FleetSummary& s, Escape escape) {
    Rows rows = {{"file", "host", "time"}};
    for (const FleetReport& r : s.superseded)
        rows.push_back({escape(r.file), escape(r.hostname), r.timestamp});
    return rows;
}

// `code` marks an issue code as the format shows code.
Rows issueRows(const FleetSummary& s, Escape escape, std::string (*code)(const std::string&)) {
    // The share is taken from the machines in the summary, so with a filter it is a share of the
    // filtered machines and not of the whole fleet. Columns three and four are the numeric ones in
    // the callers' alignment vectors.
    Rows rows = {{"code", "severity", "machines", "share", "hosts"}};
    for (const FleetSummary::CodeRow& c : s.issues)
        rows.push_back({code(c.code), std::string(severityName(c.severity)),
                        std::to_string(c.machines), percent(c.machines, s.machines.size()),
                        hostsShown(c.hosts, escape)});
    return rows;
}

// Holds just the header when there are no interceptors; both callers test for that first and print
// "none" instead.
Rows interceptorRows(const FleetSummary& s, Escape escape) {
    Rows rows = {{"issuer", "machines"}};
    for (const FleetSummary::CountRow& c : s.interceptors)
        rows.push_back({escape(c.name), std::to_string(c.machines)});
    return rows;
}

Rows agentRows(const FleetSummary& s, Escape escape) {
    Rows rows = {{"version", "machines"}};
    for (const FleetSummary::CountRow& v : s.agentVersions)
        rows.push_back({escape(versionShown(v)), std::to_string(v.machines)});
    // Added even when the count is zero, so the agents table has at least one row below its header
    // and its callers need no branch for an empty list. summaryJSON differs: it leaves the entry
    // out at zero.
    rows.push_back({"not running", std::to_string(s.noAgent)});
    return rows;
}

// ---- Markdown

std::string markdownText(std::string_view text) {
    // displayText runs first, so the escapes are applied to the characters that are really
    // written. Going byte by byte is fine for UTF-8, because the escaped characters are all ASCII
    // and never occur inside a multi-byte sequence. For example, a|b becomes a\|b and stays in one
    // cell.
    std::string out;
    for (char c : displayText(text)) {
        // Backslash escapes of CommonMark: no table cell ends early, no markup.
        if (std::string_view("\\`*_[]<>|#&!~").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// Cells must arrive already escaped, since a bare | would start another column. `right` needs
// exactly one entry per header cell: a table whose delimiter row has a different number of cells
// is not recognized as a table.
std::string markdownTable(const std::vector<std::vector<std::string>>& rows,
                          const std::vector<bool>& right) {
    std::string out;
    for (size_t r = 0; r < rows.size(); ++r) {
        out += "|";
        for (const std::string& cell : rows[r]) out += " " + cell + " |";
        out += "\n";
        // The delimiter row belongs directly below the header, so rows[0] must be a header.
        // {false, true} gives |---|---:|, which aligns the second column to the right.
        if (r == 0) {
            out += "|";
            for (bool rightAligned : right) out += rightAligned ? "---:|" : "---|";
            out += "\n";
        }
    }
    return out;
}

// ---- JSON

JSON nullIfEmpty(const std::string& s) { return s.empty() ? JSON(nullptr) : JSON(s); }

// A machine's finding codes, each once, in its order (most severe first),
// separated by spaces.
std::string findingCodes(const FleetReport& m) {
    // Relies on machineCodes for the order and for listing a code once; this only joins. The
    // separator goes in front of each code but the first, so no space is left at either end.
    std::string out;
    for (const std::string& c : machineCodes(m)) out += (out.empty() ? "" : " ") + c;
    return out;
}

// A machine's issue codes, each once, in the report's order.
JSON issueCodes(const FleetReport& m) {
    std::vector<std::string> codes;
    // The views point at the strings inside m.issues, which outlive the set. Views of the copies
    // in `codes` would not do: short strings move when that vector grows, and the views would
    // dangle.
    std::unordered_set<std::string_view> seen;
    for (const FleetReport::IssueText& i : m.issues)
        if (seen.insert(i.code).second) codes.push_back(i.code);
    // The vector converts to a JSON array, so a machine without issues gets [] and not null.
    return codes;
}

// ---- HTML

constexpr std::string_view kStyle = R"(
body { font: 14px/1.4 system-ui, sans-serif; margin: 2em; color: #222; }
h1 { font-size: 1.5em; }
h2 { font-size: 1.15em; margin-top: 2em; }
table { border-collapse: collapse; }
th, td { text-align: left; padding: 0.25em 0.8em; border-bottom: 1px solid #ddd; vertical-align: top; }
td.machines, td.share, td.count { text-align: right; }
#machines th { cursor: pointer; user-select: none; }
#machines th[aria-sort="ascending"]::after { content: " \25B2"; }
#machines th[aria-sort="descending"]::after { content: " \25BC"; }
.counts span { font-weight: bold; }
button.filter { font: inherit; color: inherit; background: none; border: none; padding: 0;
  cursor: pointer; text-decoration: underline dotted; }
#shown { background: #fff6d6; padding: 0.3em 0.6em; }
summary h2 { display: inline; }
td.file { color: #555; font-size: 0.9em; }
.severity-error { color: #b00020; } .severity-warning { color: #a06000; }
.status-error { color: #b00020; } .status-warning { color: #a06000; } .status-ok { color: #1b7f3b; }
details ul { margin: 0.3em 0; padding-left: 1.2em; }
code { font-size: 0.95em; }
)";

// Sorts the machine table by the clicked column: ascending first, descending
// on the next click. A cell's data-value (when it has one) is its sort key;
// keys that are numbers compare as numbers.
constexpr std::string_view kScript = R"(
(function () {
  var table = document.getElementById("machines");
  var heads = table.tHead.rows[0].cells;
  function key(row, col) {
    var cell = row.cells[col];
    return cell.hasAttribute("data-value") ? cell.getAttribute("data-value") : cell.textContent;
  }
  function isNumber(s) { return s.trim() !== "" && !isNaN(Number(s)); }
  function sortBy(col) {
    var th = heads[col];
    var dir = th.getAttribute("aria-sort") === "ascending" ? "descending" : "ascending";
    for (var i = 0; i < heads.length; i++) heads[i].removeAttribute("aria-sort");
    th.setAttribute("aria-sort", dir);
    var body = table.tBodies[0];
    var rows = Array.prototype.slice.call(body.rows);
    rows.sort(function (a, b) {
      var x = key(a, col), y = key(b, col), c;
      if (isNumber(x) && isNumber(y)) c = Number(x) - Number(y);
      else c = x < y ? -1 : x > y ? 1 : 0;
      return dir === "ascending" ? c : -c;
    });
    rows.forEach(function (r) { body.appendChild(r); });
  }
  for (var i = 0; i < heads.length; i++)
    heads[i].addEventListener("click", sortBy.bind(null, i));

  // A click on a status count or an issue code shows only the machines with
  // it; "Show all machines" brings the others back.
  var shown = document.getElementById("shown");
  function filterBy(kind, value) {
    var rows = table.tBodies[0].rows, count = 0;
    for (var i = 0; i < rows.length; i++) {
      var r = rows[i], match = kind === "status"
        ? r.getAttribute("data-status") === value
        : r.getAttribute("data-codes").indexOf(" " + value + " ") >= 0;
      r.hidden = !match;
      if (match) count++;
    }
    document.getElementById("shown-what").textContent = (kind === "status" ? "status " : "code ") + value;
    document.getElementById("shown-count").textContent = String(count);
    shown.hidden = false;
    table.scrollIntoView();
  }
  document.getElementById("show-all").addEventListener("click", function () {
    var rows = table.tBodies[0].rows;
    for (var i = 0; i < rows.length; i++) rows[i].hidden = false;
    shown.hidden = true;
  });
  var buttons = document.querySelectorAll("button.filter");
  for (var b = 0; b < buttons.length; b++) {
    var el = buttons[b];
    if (el.hasAttribute("data-filter-status"))
      el.addEventListener("click", filterBy.bind(null, "status", el.getAttribute("data-filter-status")));
    else
      el.addEventListener("click", filterBy.bind(null, "code", el.getAttribute("data-filter-code")));
  }
})();
)";

// `attributes` is inserted as it is and must be empty or built with attribute(), which brings the
// leading space. `html` is also inserted unchanged, so text has to go through htmlText before it
// gets here.
std::string element(std::string_view tag, const std::string& attributes, const std::string& html) {
    return "<" + std::string(tag) + attributes + ">" + html + "</" + std::string(tag) + ">";
}

// Starts with a space so that calls can be chained directly after a tag name. The value is escaped
// here, so callers pass raw text; passing text that already went through htmlText would turn &amp;
// into &amp;amp;. The name is written unescaped.
std::string attribute(std::string_view name, std::string_view value) {
    return " " + std::string(name) + "=\"" + htmlText(value) + "\"";
}

}  // namespace

// Quotes a field only when it has to: when it contains a comma, a quote or a line break, or begins
// like a formula. An empty field stays empty, and the check for emptiness must come before
// field[0] is read.
std::string csvField(std::string_view field) {
    // A cell a spreadsheet would read as a formula is written as text.
    const bool formula =
        !field.empty() && std::string_view("=+-@\t\r").find(field[0]) != std::string_view::npos;
    if (!formula && field.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(field);
    // The formula case puts an apostrophe inside the quotes: =1+2 becomes "'=1+2". That also
    // applies to plain values that begin with - or +, so -5 is written as "'-5". Quotes in the
    // content are doubled, so a "b" becomes "a ""b""".
    std::string out = formula ? "\"'" : "\"";
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// displayText goes first so that csvField judges the characters that are actually written, above
// all the first one, which decides whether the field counts as a formula.
std::string csvText(std::string_view text) { return csvField(displayText(text)); }

// Serves element content and quoted attribute values alike, which is why both kinds of quote are
// replaced. Each input character is handled once, so the & of an entity just written is not
// escaped again; calling this twice on the same text would do that.
std::string htmlText(std::string_view text) {
    std::string out;
    for (char c : displayText(text)) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// `machines` adds the table with a row per machine. Findings and interceptors say "none" when
// empty, while the sections for unreadable and superseded reports are left out altogether.
std::string summaryText(const FleetSummary& s, bool machines) {
    const size_t n = s.machines.size();
    std::vector<Row> head = {
        {"reports", std::to_string(s.reports) + " read, " + std::to_string(s.unreadable.size()) +
                        " could not be read"},
        {"machines", std::to_string(n) + ": " + statusCounts(s)}};
    if (!s.filter.empty()) head.push_back({"filter", displayText(filterShown(s))});
    std::string out = alignRows(head, 0, 12);

    if (s.issues.empty()) {
        out += "\nfindings: none\n";
    } else {
        out += heading("findings", s.issues.size());
        // One flag per column of issueRows: the machine count and the share are aligned to the
        // right.
        out += table(issueRows(s, shownText, plainCode), {false, false, true, true, false});
    }

    if (s.interceptors.empty()) {
        out += "\nTLS interceptors: none\n";
    } else {
        out += heading("TLS interceptors", s.interceptors.size());
        out += table(interceptorRows(s, shownText), {false, true});
    }

    out += "\nagents\n";
    out += table(agentRows(s, shownText), {false, true});

    if (machines) {
        out += heading("machines", n);
        out += table(machineRows(s, shownText), {false, false, false, true, false, false});
    }

    if (!s.unreadable.empty()) {
        out += heading("could not be read", s.unreadable.size());
        // This table has no header row. table() treats its first row like any other, so that works
        // here; markdownTable would not accept it.
        std::vector<std::vector<std::string>> rows;
        for (const Unreadable& u : s.unreadable)
            rows.push_back({displayText(u.file), displayText(u.error)});
        out += table(rows, {false, false});
    }
    if (!s.superseded.empty()) {
        out += heading("superseded by a later report of the host", s.superseded.size());
        out += table(supersededRows(s, shownText), {false, false, false});
    }
    return out;
}

// Follows the section order of summaryText and fills its tables from the same row builders, so a
// column added to a builder shows up in both formats and the alignment vectors in both functions
// must grow with it.
std::string summaryMarkdown(const FleetSummary& s, bool machines) {
    const size_t n = s.machines.size();
    std::string out = "# Fleet summary\n\n";
    out += "- reports read: " + std::to_string(s.reports) + "\n";
    out += "- could not be read: " + std::to_string(s.unreadable.size()) + "\n";
    out += "- machines: " + std::to_string(n) + " (" + statusCounts(s) + ")\n";
    // The whole description is escaped, since host patterns contain Markdown characters: PC-* is
    // written as PC-\*.
    if (!s.filter.empty()) out += "- filter: " + markdownText(filterShown(s)) + "\n";

    out += "\n## Findings\n\n";
    if (s.issues.empty()) {
        out += "None.\n";
    } else {
        out += markdownTable(issueRows(s, markdownText, markdownCode),
                             {false, false, true, true, false});
    }

    out += "\n## TLS interceptors\n\n";
    if (s.interceptors.empty()) {
        out += "None.\n";
    } else {
        out += markdownTable(interceptorRows(s, markdownText), {false, true});
    }

    out += "\n## Agents\n\n";
    out += markdownTable(agentRows(s, markdownText), {false, true});

    if (machines) {
        out += "\n## Machines\n\n";
        out +=
            markdownTable(machineRows(s, markdownText), {false, false, false, true, false, false});
    }

    if (!s.unreadable.empty()) {
        out += "\n## Could not be read (" + std::to_string(s.unreadable.size()) + ")\n\n";
        // Unlike the text form, this needs a header row, because markdownTable puts its delimiter
        // row after the first row.
        std::vector<std::vector<std::string>> rows = {{"file", "reason"}};
        for (const Unreadable& u : s.unreadable)
            rows.push_back({markdownText(u.file), markdownText(u.error)});
        out += markdownTable(rows, {false, false});
    }
    if (!s.superseded.empty()) {
        out += "\n## Superseded by a later report of the host (" +
               std::to_string(s.superseded.size()) + ")\n\n";
        out += markdownTable(supersededRows(s, markdownText), {false, false, false});
    }
    return out;
}

// Writes one CRLF-terminated record per machine below the header. The header string and the
// `fields` array are matched by position alone, so a column has to be added, moved or removed in
// both.
std::string summaryCSV(const FleetSummary& s) {
    std::string out =
        "hostname,file,timestamp,status,issues,agent_version,first_issue,findings,filter\r\n";
    // Computed once, then repeated in each record, so a row copied elsewhere still tells which
    // filter it came from.
    const std::string filter = s.filter.describe();
    for (const FleetReport& m : s.machines) {
        // A stopped agent gives an empty field, and so does a running one with no known version;
        // the CSV does not tell the two apart, unlike the "-" and "unknown" of the tables.
        const std::string agent = m.agentRunning ? m.agentVersion : "";
        const std::string fields[] = {
            m.hostname, m.file,        m.timestamp,     m.status, std::to_string(issueCount(m)),
            agent,      firstIssue(m), findingCodes(m), filter};
        for (size_t i = 0; i < std::size(fields); ++i) {
            if (i > 0) out += ',';
            out += csvText(fields[i]);
        }
        out += "\r\n";
    }
    return out;
}

// Values go in as the report has them, without displayText, and host lists are complete instead of
// being cut at kHostsShown. Readers of the output depend on the key names and on the difference
// between null, an empty string and an empty list.
std::string summaryJSON(const FleetSummary& s) {
    const size_t n = s.machines.size();
    JSON doc;
    doc["schema"] = 1;
    doc["reports"] = s.reports;
    // Starting from JSON::array() matters when there is nothing to add: a default JSON value is
    // null, so an empty list would come out as null rather than []. The same holds for the other
    // lists below.
    JSON unreadable = JSON::array();
    for (const Unreadable& u : s.unreadable)
        unreadable.push_back({{"file", u.file}, {"error", u.error}});
    doc["unreadable"] = std::move(unreadable);
    JSON superseded = JSON::array();
    for (const FleetReport& r : s.superseded)
        superseded.push_back(
            {{"file", r.file}, {"hostname", r.hostname}, {"timestamp", r.timestamp}});
    doc["superseded"] = std::move(superseded);
    doc["status"] = {{"ok", s.ok},
                     {"warning", s.warning},
                     {"error", s.error},
                     {"cut", s.cut},
                     {"other", s.other}};
    // "issues" and "findings" are both built from s.issues and list the same codes in the same
    // order. The first carries the share of machines, the second the severity, so a change to how
    // codes are collected affects both.
    JSON issues = JSON::array();
    for (const FleetSummary::CodeRow& c : s.issues)
        issues.push_back({{"code", c.code},
                          {"machines", c.machines},
                          {"share", shareOf(c.machines, n)},
                          {"hosts", c.hosts}});
    doc["issues"] = std::move(issues);
    JSON findings = JSON::array();
    for (const FleetSummary::CodeRow& c : s.issues)
        findings.push_back({{"code", c.code},
                            {"severity", severityName(c.severity)},
                            {"machines", c.machines},
                            {"hosts", c.hosts}});
    doc["findings"] = std::move(findings);
    JSON interceptors = JSON::array();
    for (const FleetSummary::CountRow& c : s.interceptors)
        interceptors.push_back({{"issuer", c.name}, {"machines", c.machines}});
    doc["interceptors"] = std::move(interceptors);
    JSON versions = JSON::array();
    for (const FleetSummary::CountRow& v : s.agentVersions)
        versions.push_back({{"version", v.name}, {"machines", v.machines}});
    // A null version marks machines whose agent is not running. It is distinct from an empty
    // version string, which comes from s.agentVersions and means that the version is not known.
    if (s.noAgent > 0) versions.push_back({{"version", nullptr}, {"machines", s.noAgent}});
    doc["agent_versions"] = std::move(versions);
    JSON machines = JSON::array();
    // Here agent_version is null only when the agent is not running; a running agent without a
    // version gives "". The "issues" of a machine are codes without their texts, each listed once.
    for (const FleetReport& m : s.machines)
        machines.push_back(
            {{"hostname", m.hostname},
             {"file", m.file},
             {"timestamp", m.timestamp},
             {"status", m.status},
             {"issues", issueCodes(m)},
             {"agent_version", m.agentRunning ? JSON(m.agentVersion) : JSON(nullptr)},
             {"name", machineName(m)},
             {"cut", nullIfEmpty(m.cut)}});
    doc["machines"] = std::move(machines);
    // Without a filter the key is still present, as null. With one, its unset status or host is
    // null as well, and machines_before gives the count before filtering.
    if (s.filter.empty()) {
        doc["filter"] = nullptr;
    } else {
        doc["filter"] = {{"codes", s.filter.codes},
                         {"status", nullIfEmpty(s.filter.status)},
                         {"host", nullIfEmpty(s.filter.host)},
                         {"machines_before", s.allMachines}};
    }
    return dumpJSON(doc);
}

namespace {

// A list section below the machine table: a heading with its count, folded
// away when it has more rows than a screen shows.
std::string foldedSection(const std::string& id, const std::string& title, size_t count,
                          const std::string& table) {
    // Ten rows still start open, eleven start folded. The section's id gets a "-section" suffix
    // because the table inside already uses the bare id, and ids must be unique in a page.
    constexpr size_t kOpenUpTo = 10;
    return "<details" + attribute("id", id + "-section") + (count <= kOpenUpTo ? " open" : "") +
           "><summary><h2>" + title + " (" + std::to_string(count) + ")</h2></summary>\n" + table +
           "</details>\n";
}

// `kind` becomes part of the attribute name and must be "status" or "code": the script looks for
// data-filter-status and treats any other filter button as a code button, reading
// data-filter-code. `html` must already be escaped, while `value` is escaped here.
std::string filterButton(std::string_view kind, const std::string& value, const std::string& html) {
    return "<button type=\"button\" class=\"filter\"" +
           attribute("data-filter-" + std::string(kind), value) + ">" + html + "</button>";
}

}  // namespace

// Builds the page from top to bottom in one string. The script and style sheet find their elements
// by the ids, classes and data- attributes written here, so renaming one means changing kScript or
// kStyle too.
std::string summaryHTML(const FleetSummary& s) {
    const size_t n = s.machines.size();
    // The policy blocks all loading and allows only inline style and script, so the page has to
    // carry everything itself; an image, font or external script added later would not load until
    // the policy names it.
    std::string h =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'; script-src 'unsafe-inline'\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<meta name=\"velkaro-summary-reports\" content=\"" +
        std::to_string(s.reports) + "\">\n<title>Fleet summary</title>\n<style>" +
        std::string(kStyle) + "</style>\n</head>\n<body>\n<h1>Fleet summary</h1>\n";

    h += "<p>" + std::to_string(s.reports) + " reports read, " +
         std::to_string(s.unreadable.size()) + " could not be read; " + std::to_string(n) +
         " machines.</p>\n";
    if (!s.filter.empty()) h += "<p id=\"filter\">Filter: " + htmlText(filterShown(s)) + "</p>\n";
    // Each number with its own word, so that the copied text reads the same.
    h += "<p class=\"counts\" id=\"counts\">";
    // Error, warning and ok are listed even at zero; cut and other appear only when there are
    // some, as in statusCounts.
    std::vector<std::pair<std::string, size_t>> counts = {
        {"error", s.error}, {"warning", s.warning}, {"ok", s.ok}};
    if (s.cut > 0) counts.push_back({"cut", s.cut});
    if (s.other > 0) counts.push_back({"other", s.other});
    for (size_t i = 0; i < counts.size(); ++i) {
        const auto& [status, count] = counts[i];
        if (i > 0) h += ", ";
        h += "<span" + attribute("class", "status-" + status) + attribute("data-status", status) +
             ">" + filterButton("status", status, std::to_string(count) + " " + status) + "</span>";
    }
    h += "</p>\n";

    h += "<h2>Findings (" + std::to_string(s.issues.size()) +
         ")</h2>\n<table id=\"issues\">\n<thead><tr><th>code</th><th>severity</th>"
         "<th>machines</th><th>share</th><th>hosts</th></tr></thead>\n<tbody>\n";
    // The raw code goes into the button as the filter value, and the escaped one in <code> is what
    // the reader sees. The severity picks the color through its class, as with severity-error.
    for (const FleetSummary::CodeRow& c : s.issues)
        h += "<tr" + attribute("data-code", c.code) +
             attribute("data-severity", severityName(c.severity)) + "><td>" +
             filterButton("code", c.code, "<code>" + htmlText(c.code) + "</code>") + "</td><td" +
             attribute("class", "severity-" + std::string(severityName(c.severity))) + ">" +
             htmlText(severityName(c.severity)) + "</td><td class=\"machines\">" +
             std::to_string(c.machines) + "</td><td class=\"share\">" + percent(c.machines, n) +
             "</td><td>" + hostsShown(c.hosts, htmlText) + "</td></tr>\n";
    h += "</tbody>\n</table>\n";

    h += "<h2>Machines (" + std::to_string(n) + ")</h2>\n";
    // Starts hidden. The script fills in the two spans and reveals the line when a filter button
    // is clicked, and "Show all machines" hides it again. The total is fixed here, because
    // filtering hides rows without removing them.
    h += "<p id=\"shown\" hidden>Only the machines with <span id=\"shown-what\"></span>: "
         "<span id=\"shown-count\"></span> of " +
         std::to_string(n) +
         ". <button type=\"button\" id=\"show-all\">Show all machines</button></p>\n";
    h += "<table id=\"machines\">\n<thead><tr><th>host</th><th>file</th><th>time</th>"
         "<th>status</th><th>issues</th><th>agent</th><th>first issue</th></tr></thead>\n"
         "<tbody>\n";
    for (const FleetReport& m : s.machines) {
        // The count is the visible part and the issue texts unfold below it. The cell's data-value
        // repeats the bare count because the script would otherwise sort by the cell's full text,
        // issue texts included.
        std::string issues =
            "<details><summary>" + std::to_string(issueCount(m)) + "</summary><ul>";
        for (const FleetReport::IssueText& i : m.issues)
            issues += "<li><code>" + htmlText(i.code) + "</code> " + htmlText(i.text) + "</li>";
        issues += "</ul></details>";
        // With the space added in data-codes, each code has a space on both sides, as in " dns tls
        // ". The script searches for the code with its spaces, so "dns" does not match a machine
        // that only has "dns-slow".
        std::string codes;
        for (const std::string& c : machineCodes(m)) codes += " " + c;
        h += "<tr" + attribute("data-host", machineName(m)) + attribute("data-status", m.status) +
             attribute("data-codes", codes + " ") + attribute("title", m.file) + "><td>" +
             htmlText(machineName(m)) + "</td><td class=\"file\">" + htmlText(m.file) +
             "</td><td>" + htmlText(m.timestamp) + "</td>" +
             element("td",
                     attribute("class", "status-" + m.status) +
                         attribute("data-value", std::to_string(statusRank(m.status))),
                     htmlText(m.status)) +
             element("td",
                     attribute("class", "count") +
                         attribute("data-value", std::to_string(issueCount(m))),
                     issues) +
             "<td>" + htmlText(agentShown(m)) + "</td><td>" + htmlText(firstIssue(m)) +
             "</td></tr>\n";
    }
    h += "</tbody>\n</table>\n";

    h += "<h2>TLS interceptors</h2>\n<table id=\"interceptors\">\n<thead><tr><th>issuer</th>"
         "<th>machines</th></tr></thead>\n<tbody>\n";
    for (const FleetSummary::CountRow& c : s.interceptors)
        h += "<tr" + attribute("data-issuer", c.name) + "><td>" + htmlText(c.name) +
             "</td><td class=\"machines\">" + std::to_string(c.machines) + "</td></tr>\n";
    h += "</tbody>\n</table>\n";

    h += "<h2>Agents</h2>\n<table id=\"agents\">\n<thead><tr><th>version</th><th>machines</th>"
         "</tr></thead>\n<tbody>\n";
    // data-version keeps the raw name, so it is empty for an unknown version while the cell reads
    // "unknown".
    for (const FleetSummary::CountRow& v : s.agentVersions)
        h += "<tr" + attribute("data-version", v.name) + "><td>" + htmlText(versionShown(v)) +
             "</td><td class=\"machines\">" + std::to_string(v.machines) + "</td></tr>\n";
    // This row has an empty data-version too; the not-running class is what tells it from the row
    // for unknown versions.
    h += "<tr data-version=\"\" class=\"not-running\"><td>not running</td><td class=\"machines\">" +
         std::to_string(s.noAgent) + "</td></tr>\n</tbody>\n</table>\n";

    if (!s.unreadable.empty()) {
        std::string t =
            "<table id=\"unreadable\">\n"
            "<thead><tr><th>file</th><th>reason</th></tr></thead>\n<tbody>\n";
        for (const Unreadable& u : s.unreadable)
            t += "<tr><td>" + htmlText(u.file) + "</td><td>" + htmlText(u.error) + "</td></tr>\n";
        t += "</tbody>\n</table>\n";
        // The finished table is passed in as HTML. The section itself is written only when there
        // are rows, so the page has no "(0)" section for unreadable reports.
        h += foldedSection("unreadable", "Could not be read", s.unreadable.size(), t);
    }
    if (!s.superseded.empty()) {
        std::string t =
            "<table id=\"superseded\">\n"
            "<thead><tr><th>file</th><th>host</th><th>time</th></tr></thead>\n<tbody>\n";
        for (const FleetReport& r : s.superseded)
            t += "<tr><td>" + htmlText(r.file) + "</td><td>" + htmlText(r.hostname) + "</td><td>" +
                 htmlText(r.timestamp) + "</td></tr>\n";
        t += "</tbody>\n</table>\n";
        h += foldedSection("superseded", "Superseded by a later report of the host",
                           s.superseded.size(), t);
    }
    // Has to stay after the tables and buttons: the script runs as soon as it is parsed and looks
    // up its elements at once, so in the head it would find no machine table and stop with an
    // error.
    h += "<script>" + std::string(kScript) + "</script>\n</body>\n</html>\n";
    return h;
}

// Writes one report as a single JSON object ending in a newline, so results can be appended to one
// another and read line by line. Unlike the summary, it keeps each issue with its text, including
// repeated codes.
std::string exportJSONLine(const FleetReport& r) {
    JSON issues = JSON::array();
    for (const FleetReport::IssueText& i : r.issues)
        issues.push_back({{"code", i.code}, {"text", i.text}});
    JSON line;
    line["file"] = r.file;
    line["hostname"] = r.hostname;
    line["timestamp"] = r.timestamp;
    line["status"] = r.status;
    line["cut"] = nullIfEmpty(r.cut);
    line["issues"] = issues;
    JSON findings = JSON::array();
    // A finding without a subject gets an explicit null, so each entry has the same three keys.
    // The test must come before *f.subject is read.
    for (const FleetReport::FindingRef& f : r.findings)
        findings.push_back({{"code", f.code},
                            {"severity", severityName(f.severity)},
                            {"subject", f.subject ? JSON(*f.subject) : JSON(nullptr)}});
    line["findings"] = findings;
    line["interceptors"] = r.interceptors;
    // Null here means that no version is known, whether or not the agent runs; agent_running
    // carries that separately. In summaryJSON a null version means that the agent is not running.
    line["agent_version"] = nullIfEmpty(r.agentVersion);
    line["agent_running"] = r.agentRunning;
    line["default_gateway"] = nullIfEmpty(r.defaultGateway);
    line["dns_servers"] = r.dnsServers;
    line["proxy"] = nullIfEmpty(r.proxy);
    line["loopback_53_processes"] = r.loopback53Processes;
    // An indent of -1 gives the compact form, and line breaks inside strings are written as \n, so
    // the record stays on one line. The replace handler puts U+FFFD in place of invalid UTF-8; the
    // default handler would throw on it and lose the record.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace velkaro::triage
