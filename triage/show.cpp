#include "triage/show.h"

#include <algorithm>

#include "triage/json_out.h"
#include "triage/text_out.h"

namespace velkaro::triage {
namespace {

std::string heading(bool colour, const std::string& title, size_t count) {
    return paint(colour, Paint::Bold, title) + " (" + std::to_string(count) + ")\n";
}

Paint severityPaint(Severity s) {
    switch (s) {
        case Severity::Error:
            return Paint::Red;
        case Severity::Warning:
            return Paint::Yellow;
        case Severity::Info:
            return Paint::Dim;
    }
    return Paint::Bold;
}

// Each finding: code, severity and title on one line; below it the subject,
// the evidence (report key and value) and the next step, values in one column.
std::string findingsBlock(const std::vector<Finding>& findings, bool colour) {
    std::string out;
    for (const Finding& f : findings) {
        const std::string head = f.code + " (" + std::string(severityName(f.severity)) + ")";
        out += "  " + paint(colour, severityPaint(f.severity), head) + "  " + displayText(f.title) +
               "\n";
        std::vector<Row> rows;
        if (f.subject) rows.push_back({"subject", displayText(*f.subject)});
        for (const Evidence& e : f.evidence)
            rows.push_back({displayText(e.key), displayText(e.value)});
        rows.push_back({"next step", displayText(f.nextStep)});
        out += alignRows(rows, 6, 0, 40);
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
    if (!r.versionWarning.empty())
        out +=
            paint(colour, Paint::Yellow, "warning") + ": " + displayText(r.versionWarning) + "\n";
    out += '\n';
    if (r.findings.empty()) {
        out += paint(colour, Paint::Bold, "findings") + ": none\n";
    } else {
        out += heading(colour, "findings", r.findings.size());
        out += findingsBlock(r.findings, colour);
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

JSON findingsJSON(const std::vector<Finding>& findings) {
    JSON list = JSON::array();
    for (const Finding& f : findings) {
        JSON evidence = JSON::array();
        for (const Evidence& e : f.evidence)
            evidence.push_back({{"key", e.key}, {"value", e.value}});
        list.push_back({{"code", f.code},
                        {"severity", severityName(f.severity)},
                        {"title", f.title},
                        {"subject", f.subject ? JSON(*f.subject) : JSON(nullptr)},
                        {"evidence", evidence},
                        {"next_step", f.nextStep}});
    }
    return list;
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
    doc["findings"] = findingsJSON(r.findings);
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
    doc["warnings"] = r.versionWarning.empty() ? JSON::array() : JSON::array({r.versionWarning});
    return dumpJSON(doc);
}

}  // namespace velkaro::triage
