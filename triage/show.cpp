#include "triage/show.h"

#include <algorithm>

#include "triage/json_out.h"
#include "triage/text_out.h"

namespace velkaro::triage {
namespace {

std::string heading(bool colour, const std::string& title, size_t count) {
    return paint(colour, Paint::Bold, title) + " (" + std::to_string(count) + ")\n";
}

// Each issue: its code and text on one line, the evidence below it, the
// values of both lined up in one column.
std::string issuesBlock(const std::vector<Issue>& issues, bool colour) {
    constexpr size_t kEvidenceIndent = 4;
    size_t column = 0;
    for (const Issue& i : issues) {
        column = std::max(column, displayWidth(i.code) + 2);
        for (const Fact& e : i.evidence)
            column = std::max(column, kEvidenceIndent + displayWidth(displayText(e.label)) + 2);
    }
    std::string out;
    for (const Issue& i : issues) {
        out += alignRows(
            {{paint(colour, Paint::Red, i.code), displayText(i.text), displayWidth(i.code)}}, 2,
            column);
        std::vector<Row> rows;
        for (const Fact& e : i.evidence) {
            std::string value = displayText(e.value);
            if (e.field == "issued_by" && !i.interceptor.empty()) value += "  (interceptor)";
            rows.push_back({displayText(e.label), value});
        }
        out += alignRows(rows, 2 + kEvidenceIndent, column - kEvidenceIndent);
    }
    return out;
}

}  // namespace

std::string showText(const ReportFacts& r, bool colour) {
    std::vector<Row> head = {{"file", displayText(r.file)},
                             {"host", displayText(r.hostname)},
                             {"time", r.timestamp},
                             {"collector", displayText(r.version)},
                             {"status", paintStatus(colour, displayText(r.status))}};
    if (!r.cut.empty())
        head.push_back({paint(colour, Paint::Red, "CUT"),
                        "the report ends early; what was read is shown: " + displayText(r.cut), 3});
    std::string out = alignRows(head, 0);
    out += '\n';
    if (r.issues.empty()) {
        out += paint(colour, Paint::Bold, "issues") + ": none\n";
    } else {
        out += heading(colour, "issues", r.issues.size());
        out += issuesBlock(r.issues, colour);
    }
    out += '\n';
    out += heading(colour, "positives", r.positives.size());
    for (const std::string& p : r.positives) out += "  " + displayText(p) + "\n";
    out += '\n';
    out += paint(colour, Paint::Bold, "facts") + "\n";
    std::vector<Row> rows;
    for (const Fact& f : r.facts) rows.push_back({displayText(f.label), displayText(f.value)});
    out += alignRows(rows, 2);
    return out;
}

std::string showJSON(const ReportFacts& r) {
    JSON doc;
    doc["schema"] = 1;
    doc["file"] = r.file;
    doc["hostname"] = r.hostname;
    doc["timestamp"] = r.timestamp;
    doc["version"] = r.version;
    doc["status"] = r.status;
    if (!r.cut.empty()) doc["cut"] = r.cut;  // only for a report cut short
    JSON issues = JSON::array();
    for (const Issue& i : r.issues) {
        JSON item;
        item["code"] = i.code;
        item["text"] = i.text;
        if (!i.interceptor.empty()) item["interceptor"] = i.interceptor;
        JSON evidence = JSON::object();
        for (const Fact& e : i.evidence) evidence[e.field] = e.value;
        item["evidence"] = evidence;
        issues.push_back(item);
    }
    doc["issues"] = issues;
    doc["positives"] = r.positives;
    JSON facts = JSON::object();
    for (const Fact& f : r.facts) facts[f.field] = f.value;
    doc["facts"] = facts;
    return dumpJSON(doc);
}

}  // namespace velkaro::triage
