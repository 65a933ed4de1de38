// The records of one diagnostics run. Field order is the key order of the
// report; the YAML keys and the left-out-when-empty marks live with the
// writer (report/yaml_fields.h), next to the code that renders them.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "util/command_result.h"
#include "util/line_list.h"

namespace velkaro {

/// A point in time held in UTC with nanosecond precision.
using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

struct Summary {
    std::string Status;
    std::vector<std::string> Issues;
    std::vector<std::string> Positives;
};

struct SystemInfo {
    std::string Hostname;
    std::string OS;
    std::string Arch;
    std::string Username;
    std::string TimeUTC;
    std::string LocalTime;
    std::string Timezone;
};

struct DNSSuffixInfo {
    std::string PrimarySuffix;
    std::vector<std::string> ConnectionSuffixes;
    std::vector<std::string> SuffixSearchList;
    bool DHCPEnabled = false;
    std::string DHCPServer;
    std::string Source;
    std::string ParseError;
};

struct AdapterDNS {
    std::string Name;
    std::vector<std::string> DNSServers;
    bool DifferentFromPrimary = false;
    std::string Source;
};

struct RegistryDNS {
    std::string Interface;
    std::vector<std::string> NameServer;
    std::vector<std::string> DhcpNameServer;
    std::string ParseError;
    std::string RegistrySubpath;
};

struct PortBinding {
    std::string Proto;
    std::string LocalAddress;
    std::string State;
    int64_t PID = 0;
    std::string ProcessName;
    bool IsAgentWorker = false;
};

struct AdapterInfo {
    std::string Name;
    std::string Description;
    std::string IPv4;
    bool Active = false;
};

struct NetworkDiagnostics {
    std::string IPConfigRaw;
    LineList IPConfigLines;
    DNSSuffixInfo DNSSuffixes;
    std::vector<AdapterDNS> Adapters;
    std::vector<velkaro::RegistryDNS> RegistryDNS;
    std::string DefaultGateway;
    CommandResult GatewayPing;
    std::string InternetHost;
    CommandResult InternetPing;
    std::vector<PortBinding> Loopback53;
    std::vector<AdapterInfo> VPNLikeAdapters;
    std::vector<AdapterInfo> VirtualizationAdapters;
};

struct DNSTestResult {
    std::string FQDN;
    std::string Server;
    bool Success = false;
    std::vector<std::string> IPs;
    std::string Error;
    std::string Resolver;
};

struct DNSSummary {
    std::string CanaryFQDN;
    DNSTestResult SystemLookup;
    DNSTestResult LoopbackLookup;
    DNSTestResult UpstreamLookup;
    DNSTestResult CanaryLookup;
};

struct AgentConfig {
    std::string ListenAddress;
    std::vector<std::string> UpstreamResolvers;
};

struct AgentStatus {
    std::string ProcessName;
    bool ProcessRunning = false;
    std::string Version;
    AgentConfig Config;
};

struct TLSConnectivity {
    std::string Address;
    std::string ServerName;
    int64_t Port = 0;
    bool Success = false;
    std::string Error;
    int64_t HandshakeMS = 0;
};

struct APIReachability {
    std::string Host;
    std::vector<std::string> IPs;
    std::string LookupError;
    std::vector<TLSConnectivity> TLS;
};

struct ProxyWinHTTP {
    std::string Source;
    std::string Proxy;
};

struct ProxyWinINET {
    std::string Source;
    int64_t ProxyEnable = 0;
    std::string ProxyServer;
    std::string AutoConfigURL;
    bool AutoDetect = false;
    std::string RawOutput;
};

struct ProxyEnv {
    std::string HTTP;
    std::string HTTPS;
    std::string NoProxy;
};

struct ProxyInfo {
    ProxyWinHTTP WinHTTP;
    ProxyWinINET WinINET;
    ProxyEnv Env;
};

struct RequiredFileStatus {
    std::string Name;
    bool Exists = false;
    int64_t SizeBytes = 0;
    std::string Error;
};

struct AgentArtifacts {
    std::string InstallPath;
    std::vector<RequiredFileStatus> Required;
    std::vector<std::string> Missing;
    bool AllPresent = false;
    std::string ConfigJSON;
    std::string AgentConfigJSON;
    std::string CollectorVersion;
};

struct HostsFileInfo {
    std::string Path;
    int64_t SizeBytes = 0;
    std::vector<std::string> EntriesPreview;
};

struct Diagnostics {
    std::string Version;
    TimePoint Timestamp{};
    velkaro::Summary Summary;
    SystemInfo System;
    NetworkDiagnostics Network;
    DNSSummary DNS;
    AgentStatus Agent;
    std::vector<APIReachability> APIs;
    std::vector<TLSConnectivity> Resolvers;
    ProxyInfo Proxy;
    AgentArtifacts Artifacts;
    HostsFileInfo HostsFile;
};

/// An address and the TLS server name to verify, parsed from the
/// resolver-targets option. Lives only in memory; never written out.
struct resolverTarget {
    std::string Address;
    std::string ServerName;
};

/// The upstream resolver when no resolver target names one.
inline constexpr const char* kDefaultUpstream = "8.8.8.8";

}  // namespace velkaro
