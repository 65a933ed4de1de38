/*
 * Finds what is bound to port 53 on a loopback address by joining two tool tables on the process
 * ID. Rows of netstat text are filtered by protocol, listening state and local address into
 * PortBinding records, and tasklist CSV becomes a map from ID to image name.
 * loopback53ListenersFrom takes finished netstat results, parses them first, and only then fetches
 * the task list to name the listeners. Rows that do not have the expected shape are skipped, so
 * the parsers report no errors.
 */
#include "probes/listeners.h"

#include <exception>
#include <limits>

#include "probes/probes.h"
#include "util/lines.h"
#include "util/process.h"
#include "util/text.h"

namespace velkaro {

namespace {

/// A decimal integer with an optional sign, nothing else; saturates at the
/// 64-bit limits with ok = false.
ParsedPID parseDecimal(std::string_view s) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    if (i == s.size()) return {};
    // The negative side reaches one further: 9223372036854775808 is allowed after a minus sign,
    // 9223372036854775807 otherwise.
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t magnitude = 0;
    bool overflow = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c < '0' || c > '9') return {};
        auto digit = static_cast<uint64_t>(c - '0');
        // After an overflow the loop goes on only to check the remaining characters, so a stray
        // letter still gives the default result instead of a saturated one.
        if (overflow) continue;
        // Tests before multiplying, so the unsigned value cannot wrap. With magnitude
        // 922337203685477580 and no minus sign, a digit 7 still fits, while 8 lowers the quotient
        // to 922337203685477579 and counts as overflow.
        if (magnitude > (limit - digit) / 10) {
            overflow = true;
            continue;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (overflow) {
        return {
            negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max(),
            false};
    }
    if (negative) {
        // -(2^63) has no positive counterpart; go through the unsigned value.
        return {static_cast<int64_t>(~magnitude + 1), true};
    }
    return {static_cast<int64_t>(magnitude), true};
}

}  // namespace

bool isLoopback53(std::string_view addr) {
    std::string text = trimSpace(addr);
    std::string_view hp = text;

    // host:port; a host holding colons must be in brackets, and no other
    // bracket may appear.
    size_t lastColon = hp.rfind(':');
    // This also turns away empty text, on which front() below would be undefined.
    if (lastColon == std::string_view::npos) return false;
    std::string_view host;
    if (hp.front() == '[') {
        size_t close = hp.find(']');
        // The port's colon must directly follow the bracket: in "[::1]:53" the bracket is at 4 and
        // the last colon at 5, which leaves "::1" as the host.
        if (close == std::string_view::npos || close + 1 != lastColon) return false;
        if (hp.find('[', 1) != std::string_view::npos) return false;
        if (hp.find(']', close + 1) != std::string_view::npos) return false;
        host = hp.substr(1, close - 1);
    } else {
        host = hp.substr(0, lastColon);
        if (host.find(':') != std::string_view::npos) return false;
        if (hp.find_first_of("[]") != std::string_view::npos) return false;
    }
    if (hp.substr(lastColon + 1) != "53") return false;

    std::string ip = parseIP(host);
    if (ip.empty()) return false;
    return ipCategory(ip).isLoopback;
}

// The state word depends on the display language of Windows, so an all-zero foreign address with
// port 0 also marks a listening row.
bool tcpRowListens(std::string_view state, std::string_view foreignAddress) {
    return equalsIgnoringASCIICase(state, "LISTENING") || foreignAddress == "0.0.0.0:0" ||
           foreignAddress == "[::]:0";
}

ParsedPID parsePID(std::string_view val) { return parseDecimal(trimSpace(val)); }

// Commas split only outside quotes, and the quotes themselves are dropped: "a,b","12" gives a,b
// and 12. An empty line gives one empty field.
std::vector<std::string> parseCSVLine(std::string_view line) {
    std::vector<std::string> fields;
    std::string current;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.push_back(std::move(current));
            // A moved-from string has unspecified contents, so it is cleared before the next
            // field.
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    fields.push_back(std::move(current));
    return fields;
}

std::vector<PortBinding> parseLoopback53Listeners(std::string_view netstatText) {
    std::vector<PortBinding> out;
    std::vector<std::string_view> f;
    forEachLine(netstatText, [&](std::string_view line) {
        splitAtBlanks(line, f);
        // Four fields are the least a UDP row has: protocol, local address, foreign address and
        // process ID. A TCP row has the state as well, hence five.
        if (f.size() < 4) return;
        bool tcp = equalsIgnoringASCIICase(f[0], "TCP");
        if (!tcp && !equalsIgnoringASCIICase(f[0], "UDP")) return;
        std::string_view state;
        std::string_view pid;
        if (tcp) {
            if (f.size() < 5) return;
            state = f[3];
            if (!tcpRowListens(state, f[2])) return;
            pid = f[4];
        } else {
            // UDP rows have no state column, so the ID is taken from the end and the state stays
            // empty.
            pid = f.back();
        }
        if (!isLoopback53(f[1])) return;
        PortBinding b;
        b.Proto = tcp ? "TCP" : "UDP";
        b.LocalAddress = std::string(f[1]);
        b.State = std::string(state);
        b.PID = parsePID(pid).value;
        out.push_back(std::move(b));
    });
    return out;
}

PIDNameMap parsePIDNameMap(std::string_view tasklistText) {
    PIDNameMap names;
    forEachLine(tasklistText, [&](std::string_view raw) {
        std::string line = trimSpace(raw);
        if (line.empty()) return;
        auto fields = parseCSVLine(line);
        if (fields.size() < 2) return;
        // The name is the first column and the ID the second; a row whose second column is no
        // plain number, such as a header, is skipped.
        ParsedPID pid = parseDecimal(fields[1]);
        if (!pid.ok) return;
        // If an ID occurs twice, the later row wins.
        names[pid.value] = std::move(fields[0]);
    });
    return names;
}

namespace {

// Used for the run and for its not-run record, so the two show the same command.
std::vector<std::string> netstatArgs(const std::string& proto) { return {"-ano", "-p", proto}; }

const std::vector<std::string> kTaskListTableArgs = {"/FO", "CSV", "/NH"};

}  // namespace

CommandResult runNetstat(const std::string& proto) {
    return runCommand("netstat", netstatArgs(proto));
}

CommandResult netstatNotRun(const std::string& proto, const std::string& failure) {
    return commandNotRun("netstat", netstatArgs(proto), failure);
}

CommandResult runTaskListTable() { return runCommand("tasklist", kTaskListTableArgs); }

CommandResult taskListTableNotRun(const std::string& failure) {
    return commandNotRun("tasklist", kTaskListTableArgs, failure);
}

PIDNameMap buildPIDNameMap() {
    CommandResult r = runTaskListTable();
    return parsePIDNameMap(toolText(r));
}

void nameListeners(std::vector<PortBinding>& listeners, const PIDNameMap& names,
                   std::string_view agentProcess) {
    std::string agent = toLower(agentProcess);
    for (auto& b : listeners) {
        auto it = names.find(b.PID);
        // A listener whose ID is not in the table keeps its name and agent flag as they were.
        if (it == names.end()) continue;
        b.ProcessName = it->second;
        // An image name that is empty names no process, so it cannot be the agent.
        b.IsAgentWorker = !b.ProcessName.empty() && toLower(b.ProcessName) == agent;
    }
}

// The line feed put between the two outputs keeps the last TCP row and the first UDP row apart
// when the TCP text does not end in one. TCP listeners therefore come first in the result.
std::vector<PortBinding> loopback53ListenersFrom(const CommandResult& tcp, const CommandResult& udp,
                                                 const std::function<CommandResult()>& taskList,
                                                 std::string_view agentProcess) {
    std::vector<PortBinding> listeners;
    try {
        // Only the tables matter: a netstat that fails just contributes no rows.
        listeners = parseLoopback53Listeners(tcp.Stdout + "\n" + udp.Stdout);
        // Without listeners there is nothing to name, so the task list callback is not called.
        if (listeners.empty()) return listeners;
        CommandResult names = taskList();
        nameListeners(listeners,
                      parsePIDNameMap(names.Stdout.empty() ? names.Stderr : names.Stdout),
                      agentProcess);
    } catch (const std::exception&) {
        // Out of memory on absurd tool output: keep whatever was found.
    }
    // After an exception while fetching or matching names, the listeners already found are still
    // returned, some perhaps without a process name.
    return listeners;
}

}  // namespace velkaro
