#include "probes/nslookup.h"

#include <optional>

#include "util/lines.h"
#include "util/text.h"

namespace velkaro {

namespace {

void appendFailureLines(std::string_view text, std::string& joined) {
    forEachLine(text, [&](std::string_view raw) {
        std::string line = trimSpace(raw);
        if (!line.starts_with("***")) return;
        if (!joined.empty()) joined += "; ";
        joined += line;
    });
}

}  // namespace

namespace {

bool isAddressLine(std::string_view line) {
    return line.starts_with("Address:") || line.starts_with("Addresses:");
}

std::string_view valueAfterColon(std::string_view line) {
    const size_t colon = line.find(':');
    return colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
}

// One answer: the name it is for, its addresses and aliases.
struct Answer {
    std::optional<std::string> name;
    std::vector<std::string> ips;
    std::vector<std::string> aliases;
};

}  // namespace

bool sameHostName(std::string_view a, std::string_view b) {
    if (a.ends_with('.')) a.remove_suffix(1);
    if (b.ends_with('.')) b.remove_suffix(1);
    return equalsIgnoringASCIICase(a, b);
}

std::string otherNameAnsweredText(const std::string& answered) {
    if (answered.empty()) return "the answer names no host";
    return "the answer is for another name: " + answered;
}

NslookupAnswer parseNslookupAnswer(std::string_view out, std::string_view fqdn) {
    // Found by the output's shape, not by its labels: "Name:" and the answer's
    // heading are translated ("Nombre:", "Nom :"), while "Address:",
    // "Addresses:" and "Aliases:" stay English in every display language. The
    // block (up to an empty line) that holds the first address line names the
    // server: its address is the server's own, whatever comes before it.
    enum class Part { beforeServer, server, answers } part = Part::beforeServer;
    std::vector<Answer> answers;
    std::optional<std::string> nameLine;  // the value of the last "label: value" line
    enum class Run { none, addresses, aliases } run = Run::none;
    forEachLine(out, [&](std::string_view raw) {
        std::string line = trimSpace(raw);
        if (part != Part::answers) {
            if (part == Part::beforeServer && isAddressLine(line)) part = Part::server;
            if (part == Part::server && line.empty()) part = Part::answers;
            return;
        }
        if (line.empty()) {
            nameLine.reset();
            run = Run::none;
            return;
        }
        if (isAddressLine(line)) {
            // A new answer, unless this continues the addresses of the last.
            if (run != Run::addresses) answers.push_back(Answer{nameLine, {}, {}});
            nameLine.reset();
            std::string ip = parseIP(trimSpace(valueAfterColon(line)));
            if (!ip.empty()) answers.back().ips.push_back(std::move(ip));
            run = Run::addresses;
            return;
        }
        if (line.starts_with("Aliases:") && !answers.empty()) {
            std::string alias = trimSpace(valueAfterColon(line));
            if (!alias.empty()) answers.back().aliases.push_back(std::move(alias));
            run = Run::aliases;
            return;
        }
        if (run != Run::none && startsWithBlank(raw)) {
            if (run == Run::addresses) {
                std::string ip = parseIP(line);
                if (!ip.empty()) {
                    answers.back().ips.push_back(std::move(ip));
                    return;
                }
            } else if (line.find_first_of(" \t") == std::string::npos) {
                answers.back().aliases.push_back(line);
                return;
            }
        }
        run = Run::none;
        // A line naming the host of the answer that follows: "Name:    x",
        // "Nombre:  x", "Nom :    x". A heading ("Non-authoritative
        // answer:") has nothing after its colon.
        std::string value = trimSpace(valueAfterColon(line));
        if (value.empty() || value.find_first_of(" \t") != std::string::npos)
            nameLine.reset();
        else
            nameLine = std::move(value);
    });

    NslookupAnswer result;
    std::vector<std::string> ips;
    for (const Answer& a : answers) {
        bool forFqdn = a.name && sameHostName(*a.name, fqdn);
        for (const std::string& alias : a.aliases) forFqdn = forFqdn || sameHostName(alias, fqdn);
        if (forFqdn) {
            ips.insert(ips.end(), a.ips.begin(), a.ips.end());
        } else if (!result.answeredOtherName) {
            result.answeredOtherName = true;
            result.otherName = a.name.value_or("");
        }
    }
    result.ips = dedupeStrings(ips);
    if (!result.ips.empty()) {
        result.answeredOtherName = false;
        result.otherName.clear();
    }
    return result;
}

std::vector<std::string> parseIPsFromNslookup(std::string_view out, std::string_view fqdn) {
    return parseNslookupAnswer(out, fqdn).ips;
}

std::string nslookupFailureText(std::string_view out, std::string_view err) {
    std::string joined;
    appendFailureLines(out, joined);
    appendFailureLines(err, joined);
    return joined.empty() ? "no answer" : joined;
}

DNSTestResult nslookupResult(const std::string& fqdn, const std::string& server,
                             const CommandResult& run) {
    DNSTestResult r;
    r.FQDN = fqdn;
    r.Server = server;
    r.Resolver = server;
    const NslookupAnswer answer = parseNslookupAnswer(run.Stdout, fqdn);
    r.IPs = answer.ips;
    r.Success = run.Success && !r.IPs.empty();
    if (r.Success) return r;
    if (!run.Success && !run.Error.empty()) {
        r.Error = run.Error;
    } else if (answer.answeredOtherName) {
        r.Error = otherNameAnsweredText(answer.otherName);
    } else {
        r.Error = nslookupFailureText(run.Stdout, run.Stderr);
    }
    return r;
}

}  // namespace velkaro
