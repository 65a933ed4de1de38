/*
 * Works out what changed between two reports and shows it as text or JSON. diffReports matches
 * findings, issues and facts, each by a key of its own, and gathers the differences and warnings
 * in a ReportDiff. diffText and diffJSON take that result along with the same two reports, which
 * supply the file, host, time and status. The issue lists go into the JSON only; the text shows
 * findings and changed facts.
 */
#include "triage/diff.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "triage/json_out.h"
#include "triage/text_out.h"

namespace velkaro::triage {
namespace {

// diffReports compares fact values with this text, so it has to match the one that stands for an
// empty list in the facts.
constexpr std::string_view kNone = "none";

// The facts of a report by field.
std::unordered_map<std::string_view, const Fact*> byField(const std::vector<Fact>& facts) {
    // The keys are views of the facts' own field texts and the values point into `facts`, so the
    // vector must outlive the index unchanged. For a repeated field the first fact is kept.
    std::unordered_map<std::string_view, const Fact*> index;
    for (const Fact& f : facts) index.emplace(f.field, &f);
    return index;
}

const Fact* findFact(const std::unordered_map<std::string_view, const Fact*>& index,
                     const std::string& field) {
    auto it = index.find(field);
    return it == index.end() ? nullptr : it->second;
}

// Each finding on a line: code, severity and subject; a still failing one
// whose evidence changed also its evidence before and after (the lines that
// differ).
std::string findingsSection(bool colour, const std::string& title,
                            const std::vector<FindingChange>& list, Paint codePaint) {
    if (list.empty()) return paint(colour, Paint::Bold, title) + ": none\n";
    std::string out =
        paint(colour, Paint::Bold, title) + " (" + std::to_string(list.size()) + ")\n";
    for (const FindingChange& c : list) {
        std::string line = "  " + paint(colour, codePaint, c.code) + " (" +
                           std::string(severityName(c.severity)) + ")";
        if (c.subject) line += "  " + displayText(*c.subject);
        if (c.reasonChanged) line += "  reason changed";
        out += line + "\n";
        if (!c.reasonChanged) continue;
        std::vector<Row> rows;
        // Collects the entries of `a` that `b` lacks; the two calls swap the arguments to get both
        // sides. With old {x: 1, y: 2} and new {x: 1, y: 3}, only "y: 2" and "y: 3" are shown, and
        // x is left out as common to both.
        auto differing = [](const std::vector<Evidence>& a, const std::vector<Evidence>& b,
                            const char* side, std::vector<Row>& into) {
            for (const Evidence& e : a)
                if (std::find(b.begin(), b.end(), e) == b.end())
                    into.push_back({side, displayText(e.key) + ": " + displayText(e.value)});
        };
        differing(c.oldEvidence, c.newEvidence, "old", rows);
        differing(c.newEvidence, c.oldEvidence, "new", rows);
        out += alignRows(rows, 4);
    }
    return out;
}

JSON evidenceList(const std::vector<Evidence>& evidence) {
    JSON out = JSON::array();
    for (const Evidence& e : evidence) out.push_back({{"key", e.key}, {"value", e.value}});
    return out;
}

// `still` adds the evidence of both sides and the reason flag, which have a use only where a
// finding has an old and a new form.
JSON findingList(const std::vector<FindingChange>& list, bool still) {
    JSON out = JSON::array();
    for (const FindingChange& c : list) {
        JSON item = {{"code", c.code},
                     {"severity", severityName(c.severity)},
                     {"subject", c.subject ? JSON(*c.subject) : JSON(nullptr)}};
        if (still) {
            item["reason_changed"] = c.reasonChanged;
            item["old_evidence"] = evidenceList(c.oldEvidence);
            item["new_evidence"] = evidenceList(c.newEvidence);
        }
        out.push_back(item);
    }
    return out;
}

JSON issueList(const std::vector<IssueRef>& list) {
    JSON out = JSON::array();
    for (const IssueRef& i : list) out.push_back({{"code", i.code}, {"text", i.text}});
    return out;
}

JSON side(const ReportFacts& r) {
    return {{"file", r.file},
            {"hostname", r.hostname},
            {"timestamp", r.timestamp},
            {"status", r.status}};
}

// Null keeps an absent value apart from an empty one. Both branches are made JSON because the
// conditional needs one common type.
JSON optionalText(const std::optional<std::string>& v) { return v ? JSON(*v) : JSON(nullptr); }

}  // namespace

// Never refuses a pair of reports: different hosts or a reversed order only add a warning, and
// `oldR` stays the old side even when its time is later.
ReportDiff diffReports(const ReportFacts& oldR, const ReportFacts& newR) {
    ReportDiff d;
    if (oldR.hostname != newR.hostname)
        d.warnings.push_back("the reports are of different hosts (" + oldR.hostname + " and " +
                             newR.hostname + "); compared all the same");
    if (oldR.time > newR.time)
        d.warnings.push_back("the old report was made after the new one (" + oldR.timestamp +
                             " and " + newR.timestamp + ")");

    for (const auto& [which, r] : {std::pair{"old", &oldR}, std::pair{"new", &newR}})
        if (!r->versionWarning.empty())
            d.warnings.push_back(std::string(which) + " report: " + r->versionWarning);

    // The same check in both: the same code about the same subject, each
    // old finding matched once.
    std::vector<bool> oldMatched(oldR.findings.size(), false);
    // Each new finding searches the old ones from the start and takes the first free one with the
    // same code and subject. Severity is not part of the match, and two findings without a subject
    // count as having the same one.
    for (const Finding& n : newR.findings) {
        FindingChange c{n.code, n.severity, n.subject, false, {}, n.evidence};
        for (size_t i = 0; i < oldR.findings.size(); ++i) {
            const Finding& o = oldR.findings[i];
            if (oldMatched[i] || o.code != n.code || o.subject != n.subject) continue;
            // Marking the old finding stops a second new one from claiming it. With two equal old
            // findings and one new, the first is taken and the second is left for the fixed list
            // below.
            oldMatched[i] = true;
            c.oldEvidence = o.evidence;
            c.reasonChanged = o.evidence != n.evidence;
            break;
        }
        (c.oldEvidence.empty() ? d.newFindings : d.stillFailing).push_back(std::move(c));
    }
    // An old finding that no new one claimed is fixed; it carries its old evidence and an empty
    // new list.
    for (size_t i = 0; i < oldR.findings.size(); ++i)
        if (!oldMatched[i]) {
            const Finding& o = oldR.findings[i];
            d.fixed.push_back({o.code, o.severity, o.subject, false, o.evidence, {}});
        }

    // Each old issue matches one new issue of the same code and text, the
    // first not matched yet.
    std::map<std::pair<std::string_view, std::string_view>, std::vector<size_t>> unmatched;
    // Walking backwards puts the lowest index at the end of each list, where it can be taken with
    // pop_back. If the same issue stands at 0 and 2, the list is {2, 0}: the first new match takes
    // 0, the second takes 2, and a third is counted as added.
    for (size_t i = oldR.issues.size(); i-- > 0;)
        unmatched[{oldR.issues[i].code, oldR.issues[i].text}].push_back(i);
    std::vector<bool> matched(oldR.issues.size(), false);
    for (const Issue& n : newR.issues) {
        auto it = unmatched.find({n.code, n.text});
        // The test for an empty list is needed because a key stays in the map after its last index
        // has been taken.
        const bool found = it != unmatched.end() && !it->second.empty();
        if (found) {
            matched[it->second.back()] = true;
            it->second.pop_back();
        }
        (found ? d.unchanged : d.added).push_back({n.code, n.text});
    }
    for (size_t i = 0; i < oldR.issues.size(); ++i)
        if (!matched[i]) d.resolved.push_back({oldR.issues[i].code, oldR.issues[i].text});

    // A list without entries has one fact "none" in place of its entries'
    // facts; that it comes or goes with them is no change of its own.
    const auto oldIndex = byField(oldR.facts), newIndex = byField(newR.facts);
    // Changes follow the order of the old report, and fields found only in the new one come after
    // them. If field a held "none" and is gone while b appears with "x", only b is reported; a
    // field present on both sides that goes from "none" to "x" is reported as a change.
    for (const Fact& o : oldR.facts) {
        const Fact* n = findFact(newIndex, o.field);
        if (n == nullptr) {
            if (o.value != kNone) d.changes.push_back({o.field, o.label, o.value, std::nullopt});
        } else if (n->value != o.value) {
            d.changes.push_back({o.field, o.label, o.value, n->value});
        }
    }
    for (const Fact& n : newR.facts)
        if (findFact(oldIndex, n.field) == nullptr && n.value != kNone)
            d.changes.push_back({n.field, n.label, std::nullopt, n.value});
    return d;
}

std::string diffText(const ReportFacts& oldR, const ReportFacts& newR, const ReportDiff& d,
                     bool colour) {
    std::string out;
    for (const std::string& w : d.warnings)
        out += paint(colour, Paint::Yellow, "warning") + ": " + displayText(w) + "\n";
    if (!d.warnings.empty()) out += '\n';
    // File, host and time of each, in columns.
    const std::string files[] = {displayText(oldR.file), displayText(newR.file)};
    const std::string hosts[] = {displayText(oldR.hostname), displayText(newR.hostname)};
    // Pads both columns to the wider of the two entries plus two spaces: file names 6 and 9
    // columns wide get 5 and 2 spaces. The width comes from displayWidth, since a byte count would
    // misalign text outside ASCII.
    auto line = [&](int i) {
        const size_t fileWidth = std::max(displayWidth(files[0]), displayWidth(files[1]));
        const size_t hostWidth = std::max(displayWidth(hosts[0]), displayWidth(hosts[1]));
        return files[i] + std::string(fileWidth - displayWidth(files[i]) + 2, ' ') + hosts[i] +
               std::string(hostWidth - displayWidth(hosts[i]) + 2, ' ') +
               (i == 0 ? oldR : newR).timestamp;
    };
    out +=
        alignRows({{"old", line(0)},
                   {"new", line(1)},
                   {"status", oldR.status == newR.status
                                  ? paintStatus(colour, displayText(newR.status)) + " (unchanged)"
                                  : paintStatus(colour, displayText(oldR.status)) + " -> " +
                                        paintStatus(colour, displayText(newR.status))}},
                  0);
    out += '\n';
    out += findingsSection(colour, "fixed", d.fixed, Paint::Green);
    out += findingsSection(colour, "new", d.newFindings, Paint::Red);
    out += findingsSection(colour, "still failing", d.stillFailing, Paint::Yellow);
    out += '\n';
    // The changes come last, so the text can end here when there are none.
    if (d.changes.empty()) {
        out += paint(colour, Paint::Bold, "changes") + ": none\n";
        return out;
    }
    out += paint(colour, Paint::Bold, "changes") + " (" + std::to_string(d.changes.size()) + ")\n";
    for (const Change& c : d.changes) {
        out += "  " + displayText(c.label) + "\n";
        // Shows which side lacks the field, which an empty value would not make clear.
        auto value = [](const std::optional<std::string>& v) {
            return v ? displayText(*v) : std::string("(absent)");
        };
        out += alignRows({{"old", value(c.oldValue)}, {"new", value(c.newValue)}}, 4);
    }
    return out;
}

std::string diffJSON(const ReportFacts& oldR, const ReportFacts& newR, const ReportDiff& d) {
    JSON doc;
    doc["schema"] = 1;
    doc["old"] = side(oldR);
    doc["new"] = side(newR);
    // Only the still failing list is written with evidence; fixed and new findings give code,
    // severity and subject.
    doc["findings"] = {{"fixed", findingList(d.fixed, false)},
                       {"new", findingList(d.newFindings, false)},
                       {"still_failing", findingList(d.stillFailing, true)}};
    doc["resolved"] = issueList(d.resolved);
    doc["new_issues"] = issueList(d.added);
    doc["unchanged"] = issueList(d.unchanged);
    JSON changes = JSON::array();
    for (const Change& c : d.changes)
        changes.push_back({{"field", c.field},
                           {"old", optionalText(c.oldValue)},
                           {"new", optionalText(c.newValue)}});
    doc["changes"] = changes;
    doc["warnings"] = d.warnings;
    return dumpJSON(doc);
}

}  // namespace velkaro::triage
