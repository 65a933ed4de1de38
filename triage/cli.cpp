#include "triage/cli.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>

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
    "  velkarotriage summary [--machines] [--format FORMAT] [--out FILE] PATH...\n"
    "  velkarotriage export [--out FILE] PATH...\n"
    "  velkarotriage rules [--format text|json]\n"
    "  velkarotriage help [show|diff|summary|export|rules]\n"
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
    "Usage: velkarotriage summary [--machines] [--format FORMAT] [--out FILE] PATH...\n"
    "\n"
    "Rolls up the reports of many machines. Each PATH is a report file or a folder,\n"
    "searched with its subfolders for *.yaml and *.yml (links to folders are not\n"
    "followed). The reports are read on every core. Prints how many were read and\n"
    "each file that could not be, with the reason; the machines per status; one row\n"
    "per finding code with its severity, its machines, their share of all machines\n"
    "and the first host names; the issuers of the certificates failed TLS probes were presented\n"
    "(TLS interceptors); the versions of running agents and the machines running\n"
    "none. A machine is its host name: of several reports of one machine the one\n"
    "with the latest timestamp counts, the others are listed as superseded.\n"
    "\n"
    "  --machines       also one row per machine: host, time, status, number of\n"
    "                   issues, agent version, first issue\n"
    "  --format FORMAT  text (the default, aligned columns), markdown, csv (the\n"
    "                   machine rows, RFC 4180), json (\"schema\": 1) or html (one\n"
    "                   self-contained page with a sortable machine table)\n"
    "  --out FILE       write to FILE (created or replaced) instead of standard output\n"
    "\n"
    "While reports are read, a progress line is shown on standard error when it is\n"
    "a terminal. Exit code 1 when files were found but none could be read, or the\n"
    "output could not be written.\n";

const std::string_view kExportHelp =
    "Usage: velkarotriage export [--out FILE] PATH...\n"
    "\n"
    "Writes one JSON object per report on its own line (JSON Lines), superseded\n"
    "runs included: file, hostname, timestamp, status, issues (code and text),\n"
    "findings (code, severity, subject), interceptors, agent_version,\n"
    "agent_running, default_gateway, dns_servers, proxy, loopback_53_processes.\n"
    "PATH is searched as by summary. Files that cannot be read are left out and\n"
    "named on standard error; the exit code is 1 only when none could be read, or\n"
    "the output could not be written.\n"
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
};

const CommandOptions kShowOptions = {{{"text", Format::Text}, {"json", Format::JSON}}};
const CommandOptions kSummaryOptions = {{{"text", Format::Text},
                                         {"markdown", Format::Markdown},
                                         {"csv", Format::CSV},
                                         {"json", Format::JSON},
                                         {"html", Format::HTML}},
                                        true,
                                        true};
const CommandOptions kExportOptions = {{}, false, true};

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
bool readAll(const std::vector<std::string>& files, std::vector<ReportFacts>& facts,
             std::string& err) {
    bool ok = true;
    for (const std::string& file : files) {
        LoadedFacts loaded = loadFacts(file);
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
ReadReports readFleet(const std::vector<std::string>& paths, bool progress) {
    FoundReports found = findReports(paths);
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
    ReadReports read = readFleet(p.operands, progress);
    const size_t unreadable = read.unreadable.size();
    if (command == "summary") {
        const FleetSummary s = summarizeFleet(std::move(read.reports), std::move(read.unreadable));
        if (unreadable > 0)
            run.err += "velkarotriage: " + std::to_string(unreadable) +
                       (unreadable == 1 ? " file" : " files") +
                       " could not be read; the summary names each with the reason\n";
        run.exitCode = s.reports == 0 && unreadable > 0 ? 1 : 0;
        run.out = summaryOutput(s, p.format, p.machines);
    } else {
        for (const Unreadable& u : read.unreadable)
            run.err += "velkarotriage: " + displayText(u.file) + ": " + displayText(u.error) + "\n";
        run.exitCode = read.reports.empty() && unreadable > 0 ? 1 : 0;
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

}  // namespace

TriageRun runTriage(const std::vector<std::string>& args, bool colour, bool progress) {
    if (args.empty())
        return usageError("a command is missing: show, diff, summary, export or rules",
                          kTriageHelp);
    const std::string& command = args[0];
    if (command == "-h" || command == "--help") return helpRun(kTriageHelp);
    const std::pair<std::string_view, std::string_view> helps[] = {{"show", kShowHelp},
                                                                   {"diff", kDiffHelp},
                                                                   {"summary", kSummaryHelp},
                                                                   {"export", kExportHelp},
                                                                   {"rules", kRulesHelp}};
    if (command == "help") {
        if (args.size() == 1) return helpRun(kTriageHelp);
        for (const auto& [name, text] : helps)
            if (args.size() == 2 && args[1] == name) return helpRun(text);
        return usageError("help takes one command name: show, diff, summary, export or rules",
                          kTriageHelp);
    }
    const auto known = std::find_if(std::begin(helps), std::end(helps),
                                    [&](const auto& h) { return h.first == command; });
    if (known == std::end(helps))
        return usageError("unknown command \"" + command + "\"", kTriageHelp);
    const std::string_view help = known->second;

    if (command == "summary" || command == "export") {
        const Parsed p =
            parseOptions(args, command == "summary" ? kSummaryOptions : kExportOptions);
        if (!p.error.empty()) return usageError(p.error, help);
        if (p.help) return helpRun(help);
        if (p.operands.empty())
            return usageError(command + " takes one or more report files or folders", help);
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
    if (!readAll(p.operands, facts, run.err)) {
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
