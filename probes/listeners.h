// Loopback :53 listeners: who answers DNS on 127.x.y.z:53 or [::1]:53,
// read from the netstat socket tables and named from the tasklist CSV.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "report/records.h"

namespace velkaro {

/// A PID field read as a number. `ok` is false for text that is not a decimal
/// integer (value 0) or lies beyond 64 bits (value saturated at the limit).
struct ParsedPID {
    int64_t value = 0;
    bool ok = false;
};

/// The PID-to-image-name table of one tasklist run.
using PIDNameMap = std::unordered_map<int64_t, std::string>;

/// True when `addr` (a netstat local-address field) is port 53 on a loopback
/// address: 127.0.0.0/8, ::1 or an IPv4-mapped loopback.
bool isLoopback53(std::string_view addr);

/// True when a netstat TCP row listens: its state is LISTENING (letter case
/// ignored), or, in a display language that translates the state (German
/// "ABHÖREN"), its foreign address is 0.0.0.0:0 or [::]:0, which netstat
/// prints only for listening sockets.
bool tcpRowListens(std::string_view state, std::string_view foreignAddress);

/// Trims `val` and reads it as a decimal integer with an optional sign.
ParsedPID parsePID(std::string_view val);

/// Splits one CSV line; double quotes toggle quoting and are dropped.
std::vector<std::string> parseCSVLine(std::string_view line);

/// The loopback :53 sockets of `netstat -ano` tables (TCP rows only when they
/// listen, tcpRowListens), in table order, without process names.
std::vector<PortBinding> parseLoopback53Listeners(std::string_view netstatText);

/// Reads `tasklist /FO CSV /NH` output; a later row for a PID wins.
PIDNameMap parsePIDNameMap(std::string_view tasklistText);

/// Runs `tasklist /FO CSV /NH` and reads its table; empty when it fails.
PIDNameMap buildPIDNameMap();

/// `netstat -ano -p PROTO` ("tcp" or "udp") through the runner.
CommandResult runNetstat(const std::string& proto);

/// The netstat run of `proto` when it never ran or its result was lost.
CommandResult netstatNotRun(const std::string& proto, const std::string& failure);

/// `tasklist /FO CSV /NH` through the runner.
CommandResult runTaskListTable();

/// The tasklist run when it never ran or its result was lost.
CommandResult taskListTableNotRun(const std::string& failure);

/// The listeners in two netstat runs, named from the run that `taskList`
/// gives; it is asked for only when there is a listener to name. Out of
/// memory on absurd tool output keeps whatever was found.
std::vector<PortBinding> loopback53ListenersFrom(const CommandResult& tcp, const CommandResult& udp,
                                                 const std::function<CommandResult()>& taskList,
                                                 std::string_view agentProcess);

/// Fills in each listener's process name from `names` and marks the agent's
/// own process (image names compared ignoring letter case).
void nameListeners(std::vector<PortBinding>& listeners, const PIDNameMap& names,
                   std::string_view agentProcess);

}  // namespace velkaro
