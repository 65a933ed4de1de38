// The report's YAML keys: for every record, its fields in report order, the
// key of each and whether the key is left out when the value is empty. One
// table, two directions: the writer renders a const record from it, and the
// report reader fills a record through the same table; tests walk them too.
#pragma once

#include <concepts>
#include <string>
#include <type_traits>
#include <vector>

#include "report/records.h"

namespace velkaro::yaml {

/// Whether a key is written when its value is empty.
enum class Omit { Never, WhenEmpty };

/// `R` is the record `T` itself or `const T`: the tables hand out the fields
/// with the record's constness.
template <class R, class T>
concept RecordOf = std::same_as<std::remove_const_t<R>, T>;

// forEachField(record, f) calls f(key, value, omit) once per field, in order.

template <RecordOf<Summary> R, class F>
void forEachField(R& r, F&& f) {
    // The member is passed as an lvalue, so a visitor that takes it by reference can fill a plain
    // record, while a const record gives it only const access. The value type changes from call to
    // call, so `f` must be generic or overloaded for each type in the table.
    f("status", r.Status, Omit::Never);
    // Kept even with no entries, as `positives` is, so an empty list shows as such instead of as a
    // missing key.
    f("issues", r.Issues, Omit::Never);
    f("positives", r.Positives, Omit::Never);
}

template <RecordOf<SystemInfo> R, class F>
void forEachField(R& r, F&& f) {
    f("hostname", r.Hostname, Omit::Never);
    f("os", r.OS, Omit::Never);
    f("arch", r.Arch, Omit::Never);
    f("username", r.Username, Omit::Never);
    f("time_utc", r.TimeUTC, Omit::Never);
    f("local_time", r.LocalTime, Omit::Never);
    f("timezone", r.Timezone, Omit::Never);
}

template <RecordOf<DNSSuffixInfo> R, class F>
void forEachField(R& r, F&& f) {
    f("primary_suffix", r.PrimarySuffix, Omit::WhenEmpty);
    f("connection_suffixes", r.ConnectionSuffixes, Omit::WhenEmpty);
    f("suffix_search_list", r.SuffixSearchList, Omit::WhenEmpty);
    f("dhcp_enabled", r.DHCPEnabled, Omit::WhenEmpty);
    f("dhcp_server", r.DHCPServer, Omit::WhenEmpty);
    // Never holds only once the record itself is written. This field also counts in isEmptyValue:
    // with only `source` set the record is not empty, so a parent key marked WhenEmpty stays and
    // holds just this one key. With `source` empty too, such a parent key goes, and this one with
    // it.
    f("source", r.Source, Omit::Never);
    f("parse_error", r.ParseError, Omit::WhenEmpty);
}

template <RecordOf<AdapterDNS> R, class F>
void forEachField(R& r, F&& f) {
    f("name", r.Name, Omit::Never);
    f("dns_servers", r.DNSServers, Omit::Never);
    f("different_from_primary", r.DifferentFromPrimary, Omit::WhenEmpty);
    f("source", r.Source, Omit::Never);
}

template <RecordOf<RegistryDNS> R, class F>
void forEachField(R& r, F&& f) {
    f("interface", r.Interface, Omit::Never);
    f("name_server", r.NameServer, Omit::WhenEmpty);
    f("dhcp_name_server", r.DhcpNameServer, Omit::WhenEmpty);
    f("parse_error", r.ParseError, Omit::WhenEmpty);
    f("registry_subpath", r.RegistrySubpath, Omit::WhenEmpty);
}

template <RecordOf<CommandResult> R, class F>
void forEachField(R& r, F&& f) {
    f("command", r.Command, Omit::Never);
    f("success", r.Success, Omit::Never);
    f("exit_code", r.ExitCode, Omit::Never);
    f("error", r.Error, Omit::Never);
    // The spacing step recognises "stdout: |" as the start of a literal block because the key has
    // only ASCII letters, digits and underscores. A key such as "std-out" would fail its isKeyName
    // test, and the block's lines would then be spaced like ordinary lines, with empty lines added
    // or dropped inside the text.
    f("stdout", r.Stdout, Omit::Never);
    f("stderr", r.Stderr, Omit::Never);
}

template <RecordOf<PortBinding> R, class F>
void forEachField(R& r, F&& f) {
    f("proto", r.Proto, Omit::Never);
    f("local_address", r.LocalAddress, Omit::Never);
    f("state", r.State, Omit::WhenEmpty);
    f("pid", r.PID, Omit::Never);
    f("process_name", r.ProcessName, Omit::WhenEmpty);
    // The key and the member name differ here. The report carries the string, so renaming the
    // member leaves the format alone, while changing the string changes it for both the writer and
    // the reader.
    f("is_agent_process", r.IsAgentWorker, Omit::WhenEmpty);
}

template <RecordOf<AdapterInfo> R, class F>
void forEachField(R& r, F&& f) {
    f("name", r.Name, Omit::Never);
    f("description", r.Description, Omit::Never);
    f("ipv4", r.IPv4, Omit::WhenEmpty);
    f("active", r.Active, Omit::Never);
}

template <RecordOf<NetworkDiagnostics> R, class F>
void forEachField(R& r, F&& f) {
    f("ipconfig_raw", r.IPConfigRaw, Omit::Never);
    f("ipconfig_lines", r.IPConfigLines, Omit::WhenEmpty);
    f("dns_suffixes", r.DNSSuffixes, Omit::WhenEmpty);
    f("adapters_dns", r.Adapters, Omit::WhenEmpty);
    f("registry_dns", r.RegistryDNS, Omit::WhenEmpty);
    f("default_gateway", r.DefaultGateway, Omit::Never);
    f("gateway_ping", r.GatewayPing, Omit::Never);
    f("internet_host", r.InternetHost, Omit::Never);
    f("internet_ping", r.InternetPing, Omit::Never);
    f("loopback53_listeners", r.Loopback53, Omit::WhenEmpty);
    f("vpn_like_adapters", r.VPNLikeAdapters, Omit::WhenEmpty);
    f("virtualization_adapters", r.VirtualizationAdapters, Omit::WhenEmpty);
}

template <RecordOf<DNSTestResult> R, class F>
void forEachField(R& r, F&& f) {
    f("fqdn", r.FQDN, Omit::Never);
    f("server", r.Server, Omit::WhenEmpty);
    f("success", r.Success, Omit::Never);
    f("ips", r.IPs, Omit::Never);
    f("error", r.Error, Omit::Never);
    f("resolver", r.Resolver, Omit::Never);
}

template <RecordOf<DNSSummary> R, class F>
void forEachField(R& r, F&& f) {
    f("canary_fqdn", r.CanaryFQDN, Omit::Never);
    f("system_lookup", r.SystemLookup, Omit::Never);
    f("loopback_lookup", r.LoopbackLookup, Omit::Never);
    f("upstream_lookup", r.UpstreamLookup, Omit::Never);
    f("canary_lookup", r.CanaryLookup, Omit::Never);
}

template <RecordOf<AgentConfig> R, class F>
void forEachField(R& r, F&& f) {
    f("listen_address", r.ListenAddress, Omit::Never);
    f("upstream_resolvers", r.UpstreamResolvers, Omit::Never);
}

template <RecordOf<AgentStatus> R, class F>
void forEachField(R& r, F&& f) {
    f("process_name", r.ProcessName, Omit::Never);
    f("process_running", r.ProcessRunning, Omit::Never);
    f("version", r.Version, Omit::Never);
    // A nested record under Never: its own keys are marked Never as well, so they appear even when
    // nothing in it was filled.
    f("config", r.Config, Omit::Never);
}

template <RecordOf<TLSConnectivity> R, class F>
void forEachField(R& r, F&& f) {
    f("address", r.Address, Omit::Never);
    f("server_name", r.ServerName, Omit::Never);
    f("port", r.Port, Omit::Never);
    f("success", r.Success, Omit::Never);
    f("error", r.Error, Omit::Never);
    f("handshake_ms", r.HandshakeMS, Omit::Never);
}

template <RecordOf<APIReachability> R, class F>
void forEachField(R& r, F&& f) {
    f("host", r.Host, Omit::Never);
    f("ips", r.IPs, Omit::Never);
    // Absent when there is no error text, unlike `error` in the command, DNS and TLS records,
    // which keeps its key. Code that reads the report must take a missing key here as empty text.
    f("lookup_error", r.LookupError, Omit::WhenEmpty);
    f("tls_tests", r.TLS, Omit::Never);
}

template <RecordOf<ProxyWinHTTP> R, class F>
void forEachField(R& r, F&& f) {
    f("source", r.Source, Omit::Never);
    f("proxy", r.Proxy, Omit::Never);
}

template <RecordOf<ProxyWinINET> R, class F>
void forEachField(R& r, F&& f) {
    f("source", r.Source, Omit::Never);
    f("proxy_enable", r.ProxyEnable, Omit::Never);
    f("proxy_server", r.ProxyServer, Omit::Never);
    f("auto_config_url", r.AutoConfigURL, Omit::Never);
    f("auto_detect", r.AutoDetect, Omit::Never);
    f("raw_output", r.RawOutput, Omit::WhenEmpty);
}

template <RecordOf<ProxyEnv> R, class F>
void forEachField(R& r, F&& f) {
    f("http_proxy", r.HTTP, Omit::WhenEmpty);
    f("https_proxy", r.HTTPS, Omit::WhenEmpty);
    f("no_proxy", r.NoProxy, Omit::WhenEmpty);
}

template <RecordOf<ProxyInfo> R, class F>
void forEachField(R& r, F&& f) {
    f("winhttp", r.WinHTTP, Omit::Never);
    f("wininet", r.WinINET, Omit::Never);
    // Left out only when all the fields of the record are empty. With just `https_proxy` set,
    // `env` is written and holds that single key, since the other two are dropped by their own
    // marks.
    f("env", r.Env, Omit::WhenEmpty);
}

template <RecordOf<RequiredFileStatus> R, class F>
void forEachField(R& r, F&& f) {
    f("name", r.Name, Omit::Never);
    f("exists", r.Exists, Omit::Never);
    // A size of 0 counts as empty and drops the key, so its absence alone does not tell a missing
    // file from a zero-length one; `exists` is written in both cases. The hosts file's
    // `size_bytes` is marked Never and shows the 0.
    f("size_bytes", r.SizeBytes, Omit::WhenEmpty);
    f("error", r.Error, Omit::WhenEmpty);
}

template <RecordOf<AgentArtifacts> R, class F>
void forEachField(R& r, F&& f) {
    f("install_path", r.InstallPath, Omit::Never);
    f("required_files", r.Required, Omit::Never);
    f("missing_files", r.Missing, Omit::WhenEmpty);
    f("all_present", r.AllPresent, Omit::Never);
    f("config_json", r.ConfigJSON, Omit::WhenEmpty);
    f("agent_config_json", r.AgentConfigJSON, Omit::WhenEmpty);
    f("collector_version", r.CollectorVersion, Omit::WhenEmpty);
}

template <RecordOf<HostsFileInfo> R, class F>
void forEachField(R& r, F&& f) {
    f("path", r.Path, Omit::Never);
    f("size_bytes", r.SizeBytes, Omit::Never);
    f("entries_preview", r.EntriesPreview, Omit::WhenEmpty);
}

template <RecordOf<Diagnostics> R, class F>
void forEachField(R& r, F&& f) {
    f("version", r.Version, Omit::Never);
    f("timestamp", r.Timestamp, Omit::Never);
    // The order here is report order, not filling order: collectSummary needs the other sections
    // filled before it can judge them, yet its result is placed ahead of them.
    f("summary", r.Summary, Omit::Never);
    f("system", r.System, Omit::Never);
    f("network", r.Network, Omit::Never);
    f("dns", r.DNS, Omit::Never);
    // The spacing step compares top-level keys with the literal "agent" and adds no empty lines
    // before the keys nested under it. Renaming this key means changing that comparison too.
    // `agent_artifacts` is not an exact match, so its nested keys are spaced as usual.
    f("agent", r.Agent, Omit::Never);
    f("apis", r.APIs, Omit::WhenEmpty);
    f("resolver_tls", r.Resolvers, Omit::WhenEmpty);
    f("proxy", r.Proxy, Omit::Never);
    f("agent_artifacts", r.Artifacts, Omit::Never);
    f("hosts_file", r.HostsFile, Omit::Never);
}

/// A record type: one with a field table above (`const` or not).
template <class T>
concept Record = requires(T& r) {
    // Only overload resolution is tested: the tables return void, so no table body has to be
    // instantiated for the check. A std::string satisfies no RecordOf constraint and so is not a
    // Record.
    forEachField(r, [](const char*, auto&, Omit) {});
};

inline bool isEmptyValue(const std::string& v) { return v.empty(); }
// A plain `int` would convert equally well to int64_t and to bool, making the call ambiguous, so
// integer fields need the exact type.
inline bool isEmptyValue(int64_t v) { return v == 0; }
// A `const char*` would also land here, because its built-in conversion to bool beats the one to
// std::string; text fields must be real strings.
inline bool isEmptyValue(bool v) { return !v; }
// As a consequence, a record with a TimePoint field is never empty, whatever its other fields
// hold.
inline bool isEmptyValue(const TimePoint&) { return false; }  // never marked; always written
inline bool isEmptyValue(const LineList& v) { return v.empty(); }
template <class T>
bool isEmptyValue(const std::vector<T>& v) {
    // Only the number of entries matters: a list with one blank record in it is not empty, and its
    // key is written.
    return v.empty();
}

/// A record is empty when every field is, marked or not.
template <Record R>
bool isEmptyValue(const R& r) {
    bool empty = true;
    // Nested records recurse through this same template. Once a filled field is found, `&&` skips
    // the remaining checks, though the walk still visits each field. Overloads for built-in and
    // standard types must be declared above this point, since argument-dependent lookup does not
    // search this namespace for them.
    forEachField(r, [&](const char*, const auto& v, Omit) { empty = empty && isEmptyValue(v); });
    return empty;
}

}  // namespace velkaro::yaml
