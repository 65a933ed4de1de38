/*
 * Compares two roll-ups of a fleet, machine by machine and code by code, and renders the result as
 * text, Markdown, CSV, JSON or HTML. parseExportLines turns saved export lines back into reports,
 * or into unreadable entries that name the line. compareFleets pairs the machines of two summaries
 * by machineKey, sorts their codes into fixed, newly failing and still failing, and puts the lists
 * in order. The renderers only read the finished FleetComparison and share no state, so they can
 * run in any order. Escaping is left to them: the comparison keeps names as machineName gives
 * them.
 */
#include "triage/compare.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "triage/fleet_out.h"
#include "triage/json_out.h"
#include "triage/report_reader.h"
#include "triage/text_out.h"

namespace velkaro::triage {
namespace {

// Changes only A to Z and copies other bytes as they are, so the result does not depend on the
// locale and UTF-8 sequences in a path stay whole.
std::string lowerASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// A missing key and a value of another type, such as a number or null, both give empty text, so
// optional fields need no check by the caller.
std::string textOf(const JSON& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One export line as the roll-up keeps a report; false when it is none.
bool exportReport(const JSON& j, FleetReport& r, std::string& error) {
    // Both checks come before the first write to `r`, so a rejected line leaves it untouched and
    // sets only `error`.
    if (!j.is_object()) {
        error = "not a JSON object";
        return false;
    }
    // `contains` has to come first: `j` is const, and `[]` on a const object must not be used with
    // an absent key.
    for (const char* key : {"file", "hostname", "timestamp", "status"})
        if (!j.contains(key) || !j[key].is_string()) {
            error = std::string("no text \"") + key + "\"; not a line of velkarotriage export";
            return false;
        }
    r.file = keptText(textOf(j, "file"));
    r.hostname = keptText(textOf(j, "hostname"));
    r.timestamp = textOf(j, "timestamp");
    // A time that does not parse does not reject the report; it gets the default TimePoint and
    // keeps its timestamp text.
    if (!parseReportTime(r.timestamp, r.time)) r.time = TimePoint{};
    r.status = keptText(textOf(j, "status"));
    r.cut = keptText(textOf(j, "cut"));
    if (auto it = j.find("issues"); it != j.end() && it->is_array())
        for (const JSON& i : *it) {
            // The limit is tested before the type, so once the list is full every further entry
            // counts, object or not. An array of kKeptItems + 3 objects fills the list and adds 3
            // to moreIssues.
            if (r.issues.size() >= kKeptItems) {
                ++r.moreIssues;
                continue;
            }
            if (i.is_object())
                r.issues.push_back({keptText(textOf(i, "code")), keptText(textOf(i, "text"))});
        }
    if (auto it = j.find("findings"); it != j.end() && it->is_array())
        for (const JSON& f : *it) {
            // Entries that are not objects are passed over; the findings kept are the first
            // kKeptItems, in the order of the line.
            if (!f.is_object() || r.findings.size() >= kKeptItems) continue;
            FleetReport::FindingRef ref;
            ref.code = keptText(textOf(f, "code"));
            const std::string severity = textOf(f, "severity");
            // Only the exact words "error" and "info" are matched; a missing or unknown severity
            // becomes Warning.
            ref.severity = severity == "error"  ? Severity::Error
                           : severity == "info" ? Severity::Info
                                                : Severity::Warning;
            // An absent, null or non-text subject is not assigned, so ref.subject keeps its
            // default.
            if (auto subject = f.find("subject"); subject != f.end() && subject->is_string())
                ref.subject = keptText(subject->get<std::string>());
            r.findings.push_back(std::move(ref));
        }
    return true;
}

// Takes the list by value so that callers can move theirs in. The order is by bytes, which puts
// "B" before "a".
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The cut and other counts appear only when they are not zero, for example "3 machines (1 error, 0
// warning, 2 ok), 5 reports read, 0 could not be read".
std::string sideLine(const FleetComparison::Side& side) {
    const FleetSummary& s = side.summary;
    return std::to_string(s.machines.size()) + " machines (" + std::to_string(s.error) +
           " error, " + std::to_string(s.warning) + " warning, " + std::to_string(s.ok) + " ok" +
           (s.cut ? ", " + std::to_string(s.cut) + " cut" : "") +
           (s.other ? ", " + std::to_string(s.other) + " other" : "") + "), " +
           std::to_string(s.reports) + " reports read, " + std::to_string(s.unreadable.size()) +
           " could not be read";
}

// `escape` is applied to each name by itself, so the separators and the tail stay as written here.
// A list two names longer than kHostsShown ends in " (+2 more)".
std::string namesShown(const std::vector<std::string>& names,
                       std::string (*escape)(std::string_view)) {
    std::string out;
    for (size_t i = 0; i < names.size() && i < kHostsShown; ++i)
        out += (i > 0 ? ", " : "") + escape(names[i]);
    if (names.size() > kHostsShown)
        out += " (+" + std::to_string(names.size() - kHostsShown) + " more)";
    return out;
}

// Wraps displayText in a function of exactly the type that namesShown takes as `escape`.
std::string shownText(std::string_view t) { return displayText(t); }

// displayText runs first, so the backslashes added here are not processed again. Escaping `|`
// matters in the table, where it would otherwise end the cell.
std::string markdownEscaped(std::string_view text) {
    std::string out;
    for (char c : displayText(text)) {
        if (std::string_view("\\`*_[]<>|#&!~").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

// Decides by the ending alone, without opening the path; "Week1.JSONL" counts as an export.
bool isExportFile(std::string_view path) {
    const std::string lower = lowerASCII(path);
    return lower.ends_with(".jsonl") || lower.ends_with(".ndjson") || lower.ends_with(".json");
}

// A bad line does not stop the reading: it goes to `unreadable` with its number and reason, and
// the loop moves on. Reports keep the order of their lines.
ReadReports parseExportLines(std::string_view text, const std::string& source) {
    ReadReports out;
    size_t number = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may have no newline. The rest is then removed whole, because npos + 1
        // wraps to 0 and the loop would never end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        const std::string where = source + " line " + std::to_string(number);
        // With exceptions turned off, malformed text comes back as a discarded value, which has to
        // be tested before the value is used.
        const JSON j = JSON::parse(line, nullptr, false);
        if (j.is_discarded()) {
            out.unreadable.push_back({where, "not JSON"});
            continue;
        }
        FleetReport r;
        std::string error;
        if (!exportReport(j, r, error)) {
            out.unreadable.push_back({where, error});
            continue;
        }
        out.reports.push_back(std::move(r));
    }
    return out;
}

// Both sides are moved into the result first, and everything after that works on the copies held
// there. Machines with a partner feed the code rows; those without go to onlyOld or onlyNew and
// touch no row.
FleetComparison compareFleets(FleetComparison::Side old, FleetComparison::Side now) {
    FleetComparison c;
    c.old = std::move(old);
    c.now = std::move(now);
    // The pointers refer to elements of c.old.summary.machines, so that vector must not change
    // while the map is in use. If two machines had the same key, emplace would keep the first.
    std::unordered_map<std::string, const FleetReport*> before;
    for (const FleetReport& m : c.old.summary.machines) before.emplace(machineKey(m), &m);
    std::map<std::string, FleetComparison::CodeRow> rows;
    std::set<std::string> seenNow;
    for (const FleetReport& m : c.now.summary.machines) {
        const std::string key = machineKey(m);
        seenNow.insert(key);
        const auto it = before.find(key);
        if (it == before.end()) {
            c.onlyNew.push_back(machineName(m));
            continue;
        }
        const std::vector<std::string> was = machineCodes(*it->second), is = machineCodes(m);
        // Sets drop repeated codes, so a code found twice on a machine names that machine once in
        // its row.
        const std::set<std::string> wasSet(was.begin(), was.end()), isSet(is.begin(), is.end());
        // A machine with codes {A, B} before and {B, C} now goes to B's stillFailing and C's
        // newlyFailing here, and to A's fixed in the next loop. A row is created when its first
        // machine arrives, so no row has all three lists empty.
        for (const std::string& code : isSet) {
            FleetComparison::CodeRow& row = rows[code];
            (wasSet.count(code) ? row.stillFailing : row.newlyFailing).push_back(machineName(m));
        }
        for (const std::string& code : wasSet)
            if (!isSet.count(code)) rows[code].fixed.push_back(machineName(m));
    }
    // This second pass is needed because the loop above visits only the machines of the new side.
    for (const FleetReport& m : c.old.summary.machines)
        if (!seenNow.count(machineKey(m))) c.onlyOld.push_back(machineName(m));
    // The map already yields the rows by code; only the machine names, collected in the order of
    // the new summary, still need sorting. `code` is the map's key and is copied into the row
    // before the row is moved out.
    for (auto& [code, row] : rows) {
        row.code = code;
        row.fixed = sorted(std::move(row.fixed));
        row.newlyFailing = sorted(std::move(row.newlyFailing));
        row.stillFailing = sorted(std::move(row.stillFailing));
        c.codes.push_back(std::move(row));
    }
    c.onlyOld = sorted(std::move(c.onlyOld));
    c.onlyNew = sorted(std::move(c.onlyNew));
    return c;
}

std::string compareText(const FleetComparison& c) {
    std::string out = alignRows({{"old", displayText(c.old.source) + ": " + sideLine(c.old)},
                                 {"new", displayText(c.now.source) + ": " + sideLine(c.now)}},
                                0, 5);
    // The list is empty when no machine was seen twice, and also when those seen twice have no
    // codes on either side.
    if (c.codes.empty()) {
        out += "\nfindings: none on the machines seen both times\n";
    } else {
        out +=
            "\nissues of the machines seen both times (" + std::to_string(c.codes.size()) + ")\n";
        std::vector<Row> rows;
        for (const FleetComparison::CodeRow& r : c.codes) {
            out += "  " + displayText(r.code) + ": " + std::to_string(r.fixed.size()) + " fixed, " +
                   std::to_string(r.newlyFailing.size()) + " newly failing, " +
                   std::to_string(r.stillFailing.size()) + " still failing\n";
            const std::pair<const char*, const std::vector<std::string>*> lists[] = {
                {"fixed", &r.fixed},
                {"newly failing", &r.newlyFailing},
                {"still failing", &r.stillFailing}};
            std::vector<Row> lines;
            // The line above has already given the count, even a zero, so an empty list gets no
            // row.
            for (const auto& [label, names] : lists)
                if (!names->empty()) lines.push_back({label, namesShown(*names, shownText)});
            out += alignRows(lines, 4, 18);
        }
    }
    out += "\nonly in old (" + std::to_string(c.onlyOld.size()) + ")" +
           (c.onlyOld.empty() ? "" : ": " + namesShown(c.onlyOld, shownText)) + "\n";
    out += "only in new (" + std::to_string(c.onlyNew.size()) + ")" +
           (c.onlyNew.empty() ? "" : ": " + namesShown(c.onlyNew, shownText)) + "\n";
    return out;
}

std::string compareMarkdown(const FleetComparison& c) {
    std::string out = "# Fleet comparison\n\n";
    out += "- old: " + markdownEscaped(c.old.source) + ": " + sideLine(c.old) + "\n";
    out += "- new: " + markdownEscaped(c.now.source) + ": " + sideLine(c.now) + "\n";
    out += "\n## Findings of the machines seen both times\n\n";
    if (c.codes.empty()) {
        out += "None.\n";
    } else {
        out += "| code | fixed | newly failing | still failing |\n|---|---|---|---|\n";
        // The full count comes before the names because namesShown cuts a long list short.
        auto cell = [](const std::vector<std::string>& names) {
            return std::to_string(names.size()) +
                   (names.empty() ? "" : ": " + namesShown(names, markdownEscaped));
        };
        for (const FleetComparison::CodeRow& r : c.codes)
            out += "| `" + r.code + "` | " + cell(r.fixed) + " | " + cell(r.newlyFailing) + " | " +
                   cell(r.stillFailing) + " |\n";
    }
    out += "\n## Only in old (" + std::to_string(c.onlyOld.size()) + ")\n\n" +
           (c.onlyOld.empty() ? "None." : namesShown(c.onlyOld, markdownEscaped)) + "\n";
    out += "\n## Only in new (" + std::to_string(c.onlyNew.size()) + ")\n\n" +
           (c.onlyNew.empty() ? "None." : namesShown(c.onlyNew, markdownEscaped)) + "\n";
    return out;
}

// Lists every name, without the kHostsShown limit. A machine with two fixed codes gives two rows;
// lines end in CRLF.
std::string compareCSV(const FleetComparison& c) {
    std::string out = "code,category,machine\r\n";
    auto row = [&](const std::string& code, const char* category, const std::string& name) {
        out += csvText(code) + "," + category + "," + csvText(name) + "\r\n";
    };
    for (const FleetComparison::CodeRow& r : c.codes) {
        for (const std::string& n : r.fixed) row(r.code, "fixed", n);
        for (const std::string& n : r.newlyFailing) row(r.code, "newly_failing", n);
        for (const std::string& n : r.stillFailing) row(r.code, "still_failing", n);
    }
    // These machines belong to no code, so the first column is empty and the category tells them
    // apart.
    for (const std::string& n : c.onlyOld) row("", "only_old", n);
    for (const std::string& n : c.onlyNew) row("", "only_new", n);
    return out;
}

std::string compareJSON(const FleetComparison& c) {
    // "machines" and the status entries are counts, while "unreadable" lists each input with its
    // error. The JSON type in the return is needed, since a lambda cannot deduce one from bare
    // braces.
    auto side = [](const FleetComparison::Side& s) {
        JSON unreadable = JSON::array();
        for (const Unreadable& u : s.summary.unreadable)
            unreadable.push_back({{"file", u.file}, {"error", u.error}});
        return JSON{{"source", s.source},
                    {"reports", s.summary.reports},
                    {"machines", s.summary.machines.size()},
                    {"status",
                     {{"ok", s.summary.ok},
                      {"warning", s.summary.warning},
                      {"error", s.summary.error},
                      {"cut", s.summary.cut},
                      {"other", s.summary.other}}},
                    {"unreadable", unreadable}};
    };
    JSON doc;
    doc["schema"] = 1;
    doc["old"] = side(c.old);
    doc["new"] = side(c.now);
    JSON codes = JSON::array();
    for (const FleetComparison::CodeRow& r : c.codes)
        codes.push_back({{"code", r.code},
                         {"fixed", r.fixed},
                         {"newly_failing", r.newlyFailing},
                         {"still_failing", r.stillFailing}});
    doc["codes"] = codes;
    doc["only_old"] = c.onlyOld;
    doc["only_new"] = c.onlyNew;
    return dumpJSON(doc);
}

// Builds a self-contained page. Its policy allows inline style and nothing else, so a script,
// image or linked stylesheet added here would be blocked unless the policy changes too.
std::string compareHTML(const FleetComparison& c) {
    std::string h =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'\">\n<title>Fleet comparison</title>\n<style>\n"
        "body { font: 14px/1.4 system-ui, sans-serif; margin: 2em; color: #222; }\n"
        "table { border-collapse: collapse; }\n"
        "th, td { text-align: left; padding: 0.25em 0.8em; border-bottom: 1px solid #ddd; "
        "vertical-align: top; }\n</style>\n</head>\n<body>\n<h1>Fleet comparison</h1>\n";
    h += "<p>old: " + htmlText(c.old.source) + ": " + htmlText(sideLine(c.old)) +
         "<br>new: " + htmlText(c.now.source) + ": " + htmlText(sideLine(c.now)) + "</p>\n";
    // Holds all names, folded under the count, unlike the text and Markdown forms, which shorten
    // them.
    auto cell = [](const std::vector<std::string>& names) {
        std::string out = "<td data-count=\"" + std::to_string(names.size()) + "\">" +
                          std::to_string(names.size());
        if (!names.empty()) {
            out += "<details><summary>machines</summary><ul>";
            for (const std::string& n : names) out += "<li>" + htmlText(n) + "</li>";
            out += "</ul></details>";
        }
        return out + "</td>";
    };
    // The table is written even without rows; the heading then shows (0).
    h += "<h2>Findings of the machines seen both times (" + std::to_string(c.codes.size()) +
         ")</h2>\n<table id=\"codes\">\n<thead><tr><th>code</th><th>fixed</th><th>newly "
         "failing</th><th>still failing</th></tr></thead>\n<tbody>\n";
    for (const FleetComparison::CodeRow& r : c.codes)
        h += "<tr data-code=\"" + htmlText(r.code) + "\"><td><code>" + htmlText(r.code) +
             "</code></td>" + cell(r.fixed) + cell(r.newlyFailing) + cell(r.stillFailing) +
             "</tr>\n";
    h += "</tbody>\n</table>\n";
    // The first pair spells out its type so that the element type of the list can be deduced; the
    // second is converted to it.
    for (const auto& [title, names] :
         {std::pair<const char*, const std::vector<std::string>*>{"Only in old", &c.onlyOld},
          {"Only in new", &c.onlyNew}}) {
        h += "<h2>" + std::string(title) + " (" + std::to_string(names->size()) + ")</h2>\n<ul>";
        for (const std::string& n : *names) h += "<li>" + htmlText(n) + "</li>";
        h += "</ul>\n";
    }
    return h + "</body>\n</html>\n";
}

}  // namespace velkaro::triage
