#include "triage/cli.h"

#include <optional>
#include <utility>

#include "triage/console.h"
#include "triage/diff.h"
#include "triage/report_facts.h"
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
    "  velkarotriage help [show|diff]\n"
    "\n"
    "Commands:\n"
    "  show   one report: status, each issue with its code and evidence, the facts\n"
    "         support looks at first\n"
    "  diff   two runs, before and after: status, issues resolved, new and\n"
    "         unchanged, every fact that changed\n"
    "\n"
    "Options:\n"
    "  --format text|json   aligned plain text (the default) or JSON (\"schema\": 1)\n"
    "  -h, --help           this help; after a command, the command's help\n"
    "\n"
    "Exit codes: 0 done, 1 a report could not be read or the output not written\n"
    "(the reason on standard error), 2 usage error. Text output is coloured on a\n"
    "terminal, never when NO_COLOR is set.\n";

const std::string_view kShowHelp =
    "Usage: velkarotriage show [--format text|json] REPORT\n"
    "\n"
    "Prints one report as support reads it: host, time, collector version and\n"
    "status; each issue with its code (agent-not-running, gateway-unreachable,\n"
    "internet-unreachable, canary-lookup-failed, registry-dns-zero,\n"
    "registry-dns-public, api-tls-failed, proxy-detection-error,\n"
    "agent-files-missing, other) and the evidence behind it; the positives; then\n"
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
    "status before and after; the issues resolved, new and unchanged (matched by\n"
    "code and text); every fact of `show` whose value changed, with the old and\n"
    "the new value. Reports of different hosts are compared all the same, after\n"
    "a warning line.\n"
    "\n"
    "  --format text|json   aligned plain text (the default) or JSON (\"schema\": 1)\n";

namespace {

enum class Format { Text, JSON };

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

// The options and operands after the command.
struct Parsed {
    Format format = Format::Text;
    bool help = false;
    std::vector<std::string> operands;
    std::string error;
};

Parsed parseOptions(const std::vector<std::string>& args) {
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
        } else if (a == "--format" || a.starts_with("--format=")) {
            std::string value;
            if (a == "--format") {
                if (i + 1 >= args.size()) {
                    p.error = "--format needs a value: text or json";
                    return p;
                }
                value = args[++i];
            } else {
                value = a.substr(9);
            }
            if (value == "text") {
                p.format = Format::Text;
            } else if (value == "json") {
                p.format = Format::JSON;
            } else {
                p.error = "unknown format \"" + value + "\"; use text or json";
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

}  // namespace

TriageRun runTriage(const std::vector<std::string>& args, bool colour) {
    if (args.empty()) return usageError("a command is missing: show or diff", kTriageHelp);
    const std::string& command = args[0];
    if (command == "-h" || command == "--help") return helpRun(kTriageHelp);
    if (command == "help") {
        if (args.size() == 1) return helpRun(kTriageHelp);
        if (args.size() == 2 && args[1] == "show") return helpRun(kShowHelp);
        if (args.size() == 2 && args[1] == "diff") return helpRun(kDiffHelp);
        return usageError("help takes one command name: show or diff", kTriageHelp);
    }
    if (command != "show" && command != "diff")
        return usageError("unknown command \"" + command + "\"", kTriageHelp);

    const bool show = command == "show";
    const std::string_view help = show ? kShowHelp : kDiffHelp;
    const Parsed p = parseOptions(args);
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
    TriageRun run = runTriage(args, colour);
    writeStderr(run.err);
    if (const std::string error = writeStdout(run.out); !error.empty()) {
        writeStderr("velkarotriage: the output could not be written: " + error + "\n");
        return 1;
    }
    return run.exitCode;
}

}  // namespace velkaro::triage
