#include "triage/cli.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>

#include "triage/compare.h"
#include "triage/console.h"
#include "triage/diff.h"
#include "triage/fleet.h"
#include "triage/fleet_out.h"
#include "triage/report_facts.h"
#include "triage/rules.h"
#include "triage/show.h"
#include "triage/text_out.h"
#include "util/sys.h"

namespace velkaro::triage {

const std::string_view kTriageHelp =
    "velkarotriage - reads the reports of velkarodiag for support\n"
    "\n"
    "Usage:\n"
    "  velkarotriage show [--format text|json] REPORT\n"
    "  velkarotriage diff [--format text|json] OLD NEW\n"
    "  velkarotriage summary [--machines] [--format FORMAT] [FILTER...] [--out FILE]\n"
    "                        PATH...\n"
    "  velkarotriage export [--out FILE] PATH...\n"
    "  velkarotriage compare [--format FORMAT] [--out FILE] OLD NEW\n"
    "  velkarotriage rules [--format text|json]\n"
    "  velkarotriage help [show|diff|summary|export|compare|rules]\n"
    "\n"
    "Commands:\n"
    "  show     one report: status, each finding with its evidence and next step,\n"
    "           the facts support looks at first\n"
    "  diff     two runs, before and after: status, findings fixed, new and still\n"
    "           failing, every fact that changed\n"
    "  summary  the reports of many machines at a glance: machines per status and\n"
    "           per finding code, TLS interceptors, agent versions\n"
    "  export   one JSON object per report, one per line (JSON Lines), for a\n"
    "           query engine\n"
    "  compare  two weeks of a fleet: per finding code the machines fixed, newly\n"
    "           failing and still failing, and the machines of one week only\n"
    "  rules    the finding rules: code, severity, what each checks, what to do\n"
    "\n"
    "Options:\n"
    "  --format text|json   aligned plain text (the default) or JSON (\"schema\": 1);\n"
    "                       summary also markdown, csv and html\n"
    "  -h, --help           this help; after a command, the command's help\n"
    "\n"
    "Exit codes: 0 done, 1 a report could not be read or the output not written\n"
    "(the reason on standard error), 2 usage error. Text output is coloured on a\n"
    "terminal, never when NO_COLOR is set.\n";

const std::string_view kShowHelp =
    "Usage: velkarotriage show [--format text|json] REPORT\n"
    "\n"
    "Prints one report as support reads it: host, time, collector version and\n"
    "status (a warning line when the report is of another collector version);\n"
    "the findings of the rules (`velkarotriage rules`), most severe first, each\n"
    "with its code, severity, title, subject, evidence and next step; the\n"
    "positives; then\n"
    "the facts support looks at first: the loopback and upstream lookups, the\n"
    "resolver TLS probes, default gateway, DNS servers per adapter, registry DNS\n"
    "overrides, VPN-like and virtualization adapters, loopback :53 listeners,\n"
    "agent running and version, proxy, missing agent files, hosts file entries.\n"
    "Control characters and bytes that are not UTF-8 are shown escaped.\n"
    "\n"
    "  --format text|json   aligned plain text (the default) or JSON (\"schema\": 1)\n";

const std::string_view kDiffHelp =
    "Usage: velkarotriage diff [--format text|json] OLD NEW\n"
    "\n"
    "Compares two reports, usually of one machine before and after a change: the\n"
    "status before and after; the findings fixed, new and still failing (matched\n"
    "by code and subject; \"reason changed\" with the evidence before and after\n"
    "when it differs); every fact of `show` whose value changed, with the old and\n"
    "the new value (a hosts file line added or removed among them). Reports of\n"
    "different hosts are compared all the same, after a warning line.\n"
    "\n"
    "  --format text|json   aligned plain text (the default) or JSON (\"schema\": 1)\n";

const std::string_view kSummaryHelp =
    "Usage: velkarotriage summary [--machines] [--format FORMAT] [FILTER...] [--out FILE]\n"
    "                             PATH...\n"
    "\n"
    "Rolls up the reports of many machines. Each PATH is a report file or a folder,\n"
    "searched with its subfolders for *.yaml and *.yml (links to folders are not\n"
    "followed). The reports are read on every core. Prints how many were read and\n"
    "each file that could not be, with the reason; the machines per status; one row\n"
    "per finding code with its severity, its machines, their share of all machines\n"
    "and the first host names; the issuers of the certificates failed TLS probes were presented\n"
    "(TLS interceptors); the versions of running agents and the machines running\n"
    "none. A machine is its host name, without letter case (a report without one\n"
    "is a machine of its own, named by its file): of several reports of one machine\n"
    "the one with the latest timestamp counts, the others are listed as superseded.\n"
    "A file reached twice is read once. A report cut short counts as a machine with\n"
    "status \"cut\" and is listed with the files that could not be read; a status\n"
    "other than error, warning, ok counts as \"other\". Texts of a report are kept\n"
    "to 256 bytes, then marked \"[cut]\".\n"
    "\n"
    "  --machines       also one row per machine: host, time, status, number of\n"
    "                   issues, agent version, first issue\n"
    "  --format FORMAT  text (the default, aligned columns), markdown, csv (the\n"
    "                   machine rows, RFC 4180, with their issue codes), json\n"
    "                   (\"schema\": 1) or html (one self-contained page: the machine\n"
    "                   table sorts by column and filters by a click on a status\n"
    "                   or an issue code)\n"
    "  --out FILE       write to FILE (created or replaced) instead of standard output\n"
    "  --bom            with --format csv: begin with a UTF-8 byte-order mark, so\n"
    "                   that spreadsheets read the file as UTF-8\n"
    "\n"
    "Filters (the roll-up and every format then cover only the machines that match,\n"
    "and say which filter was applied):\n"
    "  --code CODE      machines with a finding of this code; repeated: any of them\n"
    "  --status STATUS  machines with this status: error, warning, ok, cut, other\n"
    "  --host GLOB      machines whose name matches GLOB (* and ?, without letter case)\n"
    "\n"
    "While reports are read, a progress line is shown on standard error when it is\n"
    "a terminal. Exit code 1 when no report file was found, when files were found\n"
    "but none could be read, or the output could not be written.\n";

const std::string_view kCompareHelp =
    "Usage: velkarotriage compare [--format FORMAT] [--out FILE] OLD NEW\n"
    "\n"
    "Compares two roll-ups of a fleet, usually last week's and this week's. OLD\n"
    "and NEW are each a report file, a folder (searched as by summary) or a JSON\n"
    "Lines file written by export (a name ending in .jsonl, .ndjson or .json), so\n"
    "that last week's export is enough as OLD. Each side is rolled up as by\n"
    "summary (the latest report of each machine counts); then, for the machines\n"
    "seen on both sides, per finding code: the machines fixed (the code before, not\n"
    "now), newly failing (now, not before) and still failing (both times); and\n"
    "the machines seen on one side only.\n"
    "\n"
    "  --format FORMAT  text (the default), markdown, csv (one row per code,\n"
    "                   category and machine), json (\"schema\": 1) or html\n"
    "  --out FILE       write to FILE (created or replaced) instead of standard output\n"
    "  --bom            with --format csv: begin with a UTF-8 byte-order mark\n"
    "\n"
    "Exit code 1 when a side has no report that could be read, or the output could\n"
    "not be written.\n";

const std::string_view kExportHelp =
    "Usage: velkarotriage export [--out FILE] PATH...\n"
    "\n"
    "Writes one JSON object per report on its own line (JSON Lines), superseded\n"
    "runs included: file, hostname, timestamp, status, cut, issues (code and text),\n"
    "findings (code, severity, subject), interceptors, agent_version,\n"
    "agent_running, default_gateway, dns_servers, proxy, loopback_53_processes.\n"
    "PATH is searched as by summary. Files that cannot be read are left out and\n"
    "named on standard error (a report cut short is named there and exported\n"
    "with status \"cut\"); the exit code is 1 when no report file was found,\n"
    "when none could be read, or the output could not be written.\n"
    "\n"
    "  --out FILE   write to FILE (created or replaced) instead of standard output\n";

const std::string_view kRulesHelp =
    "Usage: velkarotriage rules [--format text|json]\n"
    "\n"
    "Prints the rules that judge a report, one block each: the code, the\n"
    "severity (error, warning, info), what it checks and what to do next.\n"
    "\n"
    "  --format text|json   aligned plain text (the default) or JSON\n";

namespace {

enum class Format { Text, JSON, Markdown, CSV, HTML };

TriageRun usageError(const std::string& message, std::string_view help) {
    TriageRun run;
    run.exitCode = 2;
    run.err = "velkarotriage: " + displayText(message) + "\n\n" + std::string(help);
    return run;
}

TriageRun helpRun(std::string_view help) {
    TriageRun run;
    run.out = std::string(help);
    return run;
}

// What a command accepts besides its operands.
struct CommandOptions {
    std::vector<std::pair<std::string_view, Format>> formats;  ///< empty: no --format
    bool machines = false;
    bool out = false;
    bool filters = false;  ///< --code, --status, --host
    bool bom = false;
};

const CommandOptions kShowOptions = {{{"text", Format::Text}, {"json", Format::JSON}}};
const CommandOptions kSummaryOptions = {{{"text", Format::Text},
                                         {"markdown", Format::Markdown},
                                         {"csv", Format::CSV},
                                         {"json", Format::JSON},
                                         {"html", Format::HTML}},
                                        true,
                                        true,
                                        true,
                                        true};
const CommandOptions kExportOptions = {{}, false, true};
const CommandOptions kCompareOptions = {{{"text", Format::Text},
                                         {"markdown", Format::Markdown},
                                         {"csv", Format::CSV},
                                         {"json", Format::JSON},
                                         {"html", Format::HTML}},
                                        false,
                                        true,
                                        false,
                                        true};

constexpr std::string_view kStatuses[] = {"error", "warning", "ok", "cut", "other"};

// "text or json", "text, markdown, csv, json or html"
std::string formatList(const CommandOptions& accepted) {
    std::string out;
    const size_t n = accepted.formats.size();
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) out += i + 1 == n ? " or " : ", ";
        out += accepted.formats[i].first;
    }
    return out;
}

// The options and operands after the command.
struct Parsed {
    Format format = Format::Text;
    bool help = false;
    bool machines = false;
    bool bom = false;
    MachineFilter filter;
    std::optional<std::string> out;
    std::vector<std::string> operands;
    std::string error;
};

// The value of an option given as "--name VALUE" or "--name=VALUE"; nullopt
// when it is missing.
std::optional<std::string> optionValue(const std::vector<std::string>& args, size_t& i,
                                       std::string_view name) {
    const std::string& a = args[i];
    if (a.size() > name.size()) return a.substr(name.size() + 1);
    if (i + 1 >= args.size()) return std::nullopt;
    return args[++i];
}

bool isOption(const std::string& a, std::string_view name) {
    return a == name || (a.starts_with(name) && a.size() > name.size() && a[name.size()] == '=');
}

Parsed parseOptions(const std::vector<std::string>& args, const CommandOptions& accepted) {
    Parsed p;
    bool optionsEnded = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnded || a.empty() || a[0] != '-' || a == "-") {
            p.operands.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
        } else if (a == "-h" || a == "--help") {
            p.help = true;
        } else if (isOption(a, "--format") && !accepted.formats.empty()) {
            const std::optional<std::string> value = optionValue(args, i, "--format");
            if (!value) {
                p.error = "--format needs a value: " + formatList(accepted);
                return p;
            }
            const auto known = std::find_if(accepted.formats.begin(), accepted.formats.end(),
                                            [&](const auto& f) { return f.first == *value; });
            if (known == accepted.formats.end()) {
                p.error = "unknown format \"" + *value + "\"; use " + formatList(accepted);
                return p;
            }
            p.format = known->second;
        } else if (a == "--machines" && accepted.machines) {
            p.machines = true;
        } else if (a == "--bom" && accepted.bom) {
            p.bom = true;
        } else if (isOption(a, "--code") && accepted.filters) {
            const std::optional<std::string> value = optionValue(args, i, "--code");
            if (!value || value->empty()) {
                p.error = "--code needs a finding code";
                return p;
            }
            p.filter.codes.push_back(*value);
        } else if (isOption(a, "--status") && accepted.filters) {
            const std::optional<std::string> value = optionValue(args, i, "--status");
            if (!value || std::find(std::begin(kStatuses), std::end(kStatuses), *value) ==
                              std::end(kStatuses)) {
                p.error = "--status needs one of error, warning, ok, cut, other";
                return p;
            }
            p.filter.status = *value;
        } else if (isOption(a, "--host") && accepted.filters) {
            const std::optional<std::string> value = optionValue(args, i, "--host");
            if (!value || value->empty()) {
                p.error = "--host needs a host name or a pattern (* and ?)";
                return p;
            }
            p.filter.host = *value;
        } else if (isOption(a, "--out") && accepted.out) {
            p.out = optionValue(args, i, "--out");
            if (!p.out || p.out->empty()) {
                p.error = "--out needs a file name";
                return p;
            }
        } else {
            p.error = "unknown option " + a;
            return p;
        }
    }
    return p;
}

// Reads each file; the facts of all, or the reasons of those that failed.
// With `acceptCut`, a report cut short gives what was read, and a warning.
bool readAll(const std::vector<std::string>& files, std::vector<ReportFacts>& facts,
             std::string& err, bool acceptCut = false) {
    bool ok = true;
    for (const std::string& file : files) {
        LoadedFacts loaded = loadFacts(file);
        if (loaded.cut && acceptCut) {
            err += "velkarotriage: warning: " + displayText(file) + ": " +
                   displayText(loaded.error) + "; what was read is shown\n";
            facts.push_back(std::move(loaded.facts));
            continue;
        }
        if (!loaded.ok) {
            err += "velkarotriage: " + displayText(file) + ": " + displayText(loaded.error) + "\n";
            ok = false;
            continue;
        }
        facts.push_back(std::move(loaded.facts));
    }
    return ok;
}

// "read 1200 of 10000 reports" on standard error, each time over the last,
// wiped at the end.
class ProgressLine {
  public:
    void operator()(size_t done, size_t total) {
        if (done == total) {
            if (shown_ > 0) writeStderr("\r" + std::string(shown_, ' ') + "\r");
            shown_ = 0;
            return;
        }
        if (done == last_) return;
        last_ = done;
        const std::string line =
            "read " + std::to_string(done) + " of " + std::to_string(total) + " reports";
        std::string text = "\r" + line;
        if (line.size() < shown_) text += std::string(shown_ - line.size(), ' ');
        shown_ = std::max(shown_, line.size());
        writeStderr(text);
    }

  private:
    size_t shown_ = 0;
    size_t last_ = size_t(-1);
};

// The reports under `paths`, read on every core, and the files that could not be.
ReadReports readFleet(const std::vector<std::string>& paths, bool progress, size_t& files) {
    FoundReports found = findReports(paths);
    files = found.files.size();
    ProgressLine line;
    ReadReports read =
        readReports(found.files, 0, progress ? Progress(std::ref(line)) : Progress());
    read.unreadable.insert(read.unreadable.begin(), found.unreadable.begin(),
                           found.unreadable.end());
    std::stable_sort(read.unreadable.begin(), read.unreadable.end(),
                     [](const Unreadable& a, const Unreadable& b) { return a.file < b.file; });
    return read;
}

std::string summaryOutput(const FleetSummary& s, Format format, bool machines) {
    switch (format) {
        case Format::Text:
            return summaryText(s, machines);
        case Format::Markdown:
            return summaryMarkdown(s, machines);
        case Format::CSV:
            return summaryCSV(s);
        case Format::JSON:
            return summaryJSON(s);
        case Format::HTML:
            return summaryHTML(s);
    }
    return {};
}

// summary and export: many reports, one output.
TriageRun fleetRun(const std::string& command, const Parsed& p, bool progress) {
    TriageRun run;
    size_t found = 0;
    ReadReports read = readFleet(p.operands, progress, found);
    if (found == 0 && read.unreadable.empty()) {
        // Nothing to sum up: most likely the wrong folder.
        std::string where;
        for (const std::string& o : p.operands)
            where += (where.empty() ? "" : ", ") + displayText(o);
        run.err = "velkarotriage: no report files found: looked for *.yaml and *.yml in " + where +
                  " and the folders below\n";
        run.exitCode = 1;
        return run;
    }
    const size_t unreadable = read.unreadable.size();
    if (command == "summary") {
        const FleetSummary s =
            summarizeFleet(std::move(read.reports), std::move(read.unreadable), p.filter);
        if (unreadable > 0)
            run.err += "velkarotriage: " + std::to_string(unreadable) +
                       (unreadable == 1 ? " file" : " files") +
                       " could not be read; the summary names each with the reason\n";
        run.exitCode = s.reports == 0 && unreadable > 0 ? 1 : 0;
        run.out = summaryOutput(s, p.format, p.machines);
        if (p.bom) run.out.insert(0, "\xEF\xBB\xBF");
    } else {
        for (const Unreadable& u : read.unreadable)
            run.err += "velkarotriage: " + displayText(u.file) + ": " + displayText(u.error) + "\n";
        const bool noneWhole = std::none_of(read.reports.begin(), read.reports.end(),
                                            [](const FleetReport& r) { return r.cut.empty(); });
        run.exitCode = noneWhole && unreadable > 0 ? 1 : 0;
        for (const FleetReport& r : read.reports) run.out += exportJSONLine(r);
    }
    if (p.out) {
        if (const std::string error = sys::writeFile(*p.out, run.out); !error.empty()) {
            run.err +=
                "velkarotriage: the output could not be written: " + displayText(error) + "\n";
            run.exitCode = 1;
        }
        run.out.clear();
    }
    return run;
}

// Writes run.out to --out when it is given.
void writeOut(const Parsed& p, TriageRun& run) {
    if (p.bom) run.out.insert(0, "\xEF\xBB\xBF");
    if (!p.out) return;
    if (const std::string error = sys::writeFile(*p.out, run.out); !error.empty()) {
        run.err += "velkarotriage: the output could not be written: " + displayText(error) + "\n";
        run.exitCode = 1;
    }
    run.out.clear();
}

// One side of compare: an export's lines, or the reports under a path.
bool readSide(const std::string& operand, bool progress, FleetComparison::Side& side,
              std::string& err) {
    side.source = operand;
    ReadReports read;
    size_t found = 0;
    const sys::FileStatus st = sys::statPath(operand);
    if (isExportFile(operand) && st.ok && !st.isDirectory) {
        constexpr int64_t kMaxExportBytes = int64_t{1} << 30;
        const sys::ReadResult file = sys::readFile(operand, kMaxExportBytes);
        if (!file.ok || file.truncated) {
            err += "velkarotriage: " + displayText(operand) + ": " +
                   (file.ok ? std::string("larger than 1 GiB") : displayText(file.error)) + "\n";
            return false;
        }
        read = parseExportLines(file.data, operand);
        found = read.reports.size();
    } else {
        read = readFleet({operand}, progress, found);
    }
    for (const Unreadable& u : read.unreadable)
        err += "velkarotriage: " + displayText(u.file) + ": " + displayText(u.error) + "\n";
    if (read.reports.empty()) {
        err += "velkarotriage: " + displayText(operand) + ": no report " +
               (found == 0 && read.unreadable.empty()
                    ? std::string("files found: looked for *.yaml and *.yml, or export lines")
                    : std::string("could be read")) +
               "\n";
        return false;
    }
    side.summary = summarizeFleet(std::move(read.reports), std::move(read.unreadable));
    return true;
}

TriageRun compareRun(const Parsed& p, bool progress) {
    TriageRun run;
    FleetComparison::Side old, now;
    const bool oldOk = readSide(p.operands[0], progress, old, run.err);
    const bool newOk = readSide(p.operands[1], progress, now, run.err);
    if (!oldOk || !newOk) {
        run.exitCode = 1;
        return run;
    }
    const FleetComparison c = compareFleets(std::move(old), std::move(now));
    switch (p.format) {
        case Format::Text:
            run.out = compareText(c);
            break;
        case Format::Markdown:
            run.out = compareMarkdown(c);
            break;
        case Format::CSV:
            run.out = compareCSV(c);
            break;
        case Format::JSON:
            run.out = compareJSON(c);
            break;
        case Format::HTML:
            run.out = compareHTML(c);
            break;
    }
    writeOut(p, run);
    return run;
}

}  // namespace

TriageRun runTriage(const std::vector<std::string>& args, bool colour, bool progress) {
    if (args.empty())
        return usageError("a command is missing: show, diff, summary, export, compare or rules",
                          kTriageHelp);
    const std::string& command = args[0];
    if (command == "-h" || command == "--help") return helpRun(kTriageHelp);
    const std::pair<std::string_view, std::string_view> helps[] = {
        {"show", kShowHelp},     {"diff", kDiffHelp},       {"summary", kSummaryHelp},
        {"export", kExportHelp}, {"compare", kCompareHelp}, {"rules", kRulesHelp}};
    if (command == "help") {
        if (args.size() == 1) return helpRun(kTriageHelp);
        for (const auto& [name, text] : helps)
            if (args.size() == 2 && args[1] == name) return helpRun(text);
        return usageError(
            "help takes one command name: show, diff, summary, export, compare or rules",
            kTriageHelp);
    }
    const auto known = std::find_if(std::begin(helps), std::end(helps),
                                    [&](const auto& h) { return h.first == command; });
    if (known == std::end(helps))
        return usageError("unknown command \"" + command + "\"", kTriageHelp);
    const std::string_view help = known->second;

    if (command == "compare") {
        const Parsed p = parseOptions(args, kCompareOptions);
        if (!p.error.empty()) return usageError(p.error, help);
        if (p.help) return helpRun(help);
        if (p.operands.size() != 2)
            return usageError(
                "compare takes two fleets, OLD and NEW, not " + std::to_string(p.operands.size()),
                help);
        if (p.bom && p.format != Format::CSV)
            return usageError("--bom is for --format csv (a spreadsheet's UTF-8 mark)", help);
        return compareRun(p, progress);
    }

    if (command == "summary" || command == "export") {
        const Parsed p =
            parseOptions(args, command == "summary" ? kSummaryOptions : kExportOptions);
        if (!p.error.empty()) return usageError(p.error, help);
        if (p.help) return helpRun(help);
        if (p.operands.empty())
            return usageError(command + " takes one or more report files or folders", help);
        if (p.bom && p.format != Format::CSV)
            return usageError("--bom is for --format csv (a spreadsheet's UTF-8 mark)", help);
        return fleetRun(command, p, progress);
    }

    if (command == "rules") {
        const Parsed p = parseOptions(args, kShowOptions);
        if (!p.error.empty()) return usageError(p.error, help);
        if (p.help) return helpRun(help);
        if (!p.operands.empty()) return usageError("rules takes no operands", help);
        TriageRun run;
        run.out = p.format == Format::JSON ? rulesJSON() : rulesText();
        return run;
    }

    const bool show = command == "show";
    const Parsed p = parseOptions(args, kShowOptions);
    if (!p.error.empty()) return usageError(p.error, help);
    if (p.help) return helpRun(help);
    const size_t want = show ? 1 : 2;
    if (p.operands.size() != want)
        return usageError(command + " takes " + (show ? "one report" : "two reports, OLD and NEW") +
                              ", not " + std::to_string(p.operands.size()),
                          help);

    TriageRun run;
    std::vector<ReportFacts> facts;
    if (!readAll(p.operands, facts, run.err, show)) {
        run.exitCode = 1;
        return run;
    }
    const bool json = p.format == Format::JSON;
    if (show) {
        run.out = json ? showJSON(facts[0]) : showText(facts[0], colour);
        return run;
    }
    const ReportDiff d = diffReports(facts[0], facts[1]);
    if (json) {
        run.out = diffJSON(facts[0], facts[1], d);
        // The warnings are in the document too; a person running it sees them here.
        for (const std::string& w : d.warnings)
            run.err += "velkarotriage: warning: " + displayText(w) + "\n";
    } else {
        run.out = diffText(facts[0], facts[1], d, colour);
    }
    return run;
}

int triageMain(const std::vector<std::string>& args) {
    const bool colour =
        useColour(stdoutIsTerminal(), sys::getEnv("NO_COLOR")) && enableTerminalColour();
    TriageRun run = runTriage(args, colour, stderrIsTerminal());
    writeStderr(run.err);
    if (const std::string error = writeStdout(run.out); !error.empty()) {
        writeStderr("velkarotriage: the output could not be written: " + error + "\n");
        return 1;
    }
    return run.exitCode;
}

}  // namespace velkaro::triage
