// TLS handshake probes: one TCP connection, one verified TLS 1.2/1.3
// handshake, a close alert, and never any application data.
//
// The portable part (tls_common.cpp) checks the input, forms the host:port
// text, resolves a host-name address, keeps the one deadline and fills the
// record. A backend (tls_openssl.cpp on POSIX, tls_schannel.cpp on Windows)
// connects to one address and makes the handshake.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "report/records.h"

namespace velkaro {

/// The one limit over name lookup, connection and handshake of a probe.
inline constexpr std::chrono::milliseconds kTLSTimeLimit{5000};

/// The port both stages probe.
inline constexpr int64_t kTLSPort = 443;

/// The addresses a host name resolved to (canonical text, resolver order), or
/// the resolver's failure text.
struct HostAddresses {
    std::vector<std::string> ips;
    std::string error;
};

/// Resolves one host name; must be safe to call from another thread.
using HostResolver = std::function<HostAddresses(const std::string& host)>;

/// Connects to `address` (an IP literal or a host name) on `port`, makes a
/// verified TLS handshake for `serverName` and closes the connection with a
/// close alert. Never throws; every failure is text in `Error`.
TLSConnectivity testTLSPort(const std::string& address, const std::string& serverName, int64_t port,
                            std::chrono::milliseconds limit = kTLSTimeLimit);

/// As above, with the name lookup of a host-name address replaced.
TLSConnectivity testTLSPort(const std::string& address, const std::string& serverName, int64_t port,
                            std::chrono::milliseconds limit, const HostResolver& resolve);

/// "address:port", the address in square brackets when it holds a colon.
std::string tlsHostPort(std::string_view address, int64_t port);

using DNSLookupFunction = std::function<DNSTestResult(const std::string& fqdn)>;
using TLSProbeFunction = std::function<TLSConnectivity(
    const std::string& address, const std::string& serverName, int64_t port)>;

/// One API host's entry before its probes: the host, its addresses, and the
/// lookup error when the lookup failed (then it gets no probe).
APIReachability lookupAPIHost(const std::string& host, const DNSLookupFunction& lookup);

/// An API host's entry when its lookup never ran or its result was lost.
APIReachability apiHostNotLookedUp(const std::string& host, const std::string& failure);

/// A handshake on the TLS port that never ran or whose result was lost.
TLSConnectivity tlsProbeNotRun(const std::string& address, const std::string& serverName,
                               const std::string& failure);

namespace tls_detail {

using Clock = std::chrono::steady_clock;

/// What the backend gets for one address: everything already checked.
struct HandshakeRequest {
    std::string ip;  ///< canonical IP text to connect to
    int port = 0;
    std::string hostPort;         ///< the host:port text, for messages
    std::string serverName;       ///< the name (or IP literal) to verify
    bool serverNameIsIP = false;  ///< then verify the IP address and send no SNI
    Clock::time_point deadline;
    std::chrono::milliseconds limit{0};  ///< for the time-out text
};

struct HandshakeOutcome {
    bool connected = false;      ///< the TCP connection was made
    bool ok = false;             ///< the handshake completed and verified
    Clock::time_point finished;  ///< when the handshake completed
    std::string error;
};

/// The backend: one address, one handshake, close alert, socket closed.
HandshakeOutcome handshakeWith(const HandshakeRequest& request);

/// The texts both backends use, so the report reads the same on every platform.
std::string lookupTimeoutError(const std::string& host, std::chrono::milliseconds limit);
std::string connectTimeoutError(const std::string& hostPort, std::chrono::milliseconds limit);
std::string handshakeTimeoutError(const std::string& hostPort, std::chrono::milliseconds limit);
std::string connectError(const std::string& hostPort, const std::string& reason);
std::string refusedError(const std::string& hostPort);
std::string handshakeError(const std::string& hostPort, const std::string& reason);
/// A failed verification; with the DER of the leaf certificate the server
/// presented, the text ends with who presented it and who issued it.
std::string verifyError(const std::string& hostPort, const std::string& reason,
                        std::string_view leafDer = {});

/// Milliseconds left before `deadline`, at least 0.
int64_t remainingMS(Clock::time_point deadline);

}  // namespace tls_detail

}  // namespace velkaro
