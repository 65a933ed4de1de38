/*
 * Runs one TLS connectivity probe: checks the request, turns the address into IP literals and has
 * handshakeWith try them in turn. testTLSPort wraps probe, which does this work and reports a
 * failure as text in the result. One deadline, fixed when probe starts, covers the lookup, the
 * connects and the handshake, so time spent in an early step is lost to the later ones. The error
 * builders and remainingMS sit in tls_detail because the backend uses them too, which keeps the
 * wording in one place.
 */
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "probes/dns.h"
#include "probes/tls.h"
#include "probes/tls_certificate.h"
#include "util/text.h"

namespace velkaro {

namespace tls_detail {

// The figure is the whole limit of the probe, not the time this step took. It also serves a lookup
// that overran: with a limit of 5000 the text ends in "timed out after 5000 ms".
std::string connectTimeoutError(const std::string& hostPort, std::chrono::milliseconds limit) {
    return "connect to " + hostPort + ": timed out after " + std::to_string(limit.count()) + " ms";
}

std::string handshakeTimeoutError(const std::string& hostPort, std::chrono::milliseconds limit) {
    return "TLS handshake with " + hostPort + ": timed out after " + std::to_string(limit.count()) +
           " ms";
}

std::string connectError(const std::string& hostPort, const std::string& reason) {
    return "connect to " + hostPort + ": " + reason;
}

std::string refusedError(const std::string& hostPort) {
    return connectError(hostPort, "connection refused");
}

std::string handshakeError(const std::string& hostPort, const std::string& reason) {
    return "TLS handshake with " + hostPort + ": " + reason;
}

// When no names can be read from leafDer, the text simply ends after the reason.
std::string verifyError(const std::string& hostPort, const std::string& reason,
                        std::string_view leafDer) {
    std::string text = handshakeError(hostPort, "certificate verification failed: " + reason);
    if (auto names = readPresentedNames(leafDer)) text += presentedText(*names);
    return text;
}

// Rounds down and stops at zero, so 0.9 ms left already counts as expired. The OpenSSL backend
// hands this value to poll, where a negative timeout would mean waiting forever.
int64_t remainingMS(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? left.count() : 0;
}

}  // namespace tls_detail

namespace {

using tls_detail::Clock;

constexpr size_t kMaxHostName = 253;
constexpr size_t kMaxLabel = 63;

bool isIPLiteral(const std::string& text) {
    // parseIP also accepts bracketed text; a bracketed name is not a literal here.
    return text.find_first_of("[]") == std::string::npos && !parseIP(text).empty();
}

/// Why `name` is not a host name that may be looked up or verified; empty when
/// it is one. ASCII letters, digits, '-' and '_' in dot-separated labels; a
/// final dot is allowed. An all-digit last label is refused: resolvers would
/// read "1.2.3" as an abbreviated IPv4 address.
std::string hostNameProblem(const std::string& name) {
    // Must come first: the back() calls below need a non-empty name.
    if (name.empty()) return "empty";
    // Read as unsigned, since where char is signed a byte from 0x80 up would be negative and pass
    // the test.
    for (unsigned char c : name) {
        if (c >= 0x80) return "not an ASCII name";
    }
    // The label check would refuse these characters as well; testing them here gives a more
    // telling reason.
    if (name.find('%') != std::string::npos) return "zone identifiers are not supported";
    if (name.find_first_of("[]") != std::string::npos) return "unexpected square bracket";
    if (name.find(':') != std::string::npos) return "not a valid IP address";
    // The limit leaves out a final dot: 254 characters pass only when the last is a dot, 255 never
    // do.
    if (name.size() > kMaxHostName + 1 || (name.size() > kMaxHostName && name.back() != '.')) {
        return "name longer than 253 characters";
    }
    std::string_view rest(name);
    // A name of just "." becomes empty here and is refused below as an empty label.
    if (rest.back() == '.') rest.remove_suffix(1);
    std::string_view last;
    while (true) {
        size_t dot = rest.find('.');
        // Without a further dot, substr(0, npos) yields all that is left, so the last label passes
        // the same checks before the loop ends.
        std::string_view label = rest.substr(0, dot);
        if (label.empty()) return "empty label in name";
        if (label.size() > kMaxLabel) return "label longer than 63 characters";
        for (char c : label) {
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
            if (!ok) return "invalid character in name";
        }
        last = label;
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    // Only the last label counts: "1.example" passes, "example.1" does not.
    if (last.find_first_not_of("0123456789") == std::string_view::npos) {
        return "not a valid IP address or host name";
    }
    return {};
}

/// Why `address` cannot be connected to; empty when it can.
std::string addressProblem(const std::string& address) {
    if (address.empty()) return "empty host";
    // Literals must be accepted before the host name rules, which refuse the colons of IPv6 and
    // the all-digit last label of IPv4.
    if (isIPLiteral(address)) return {};
    if (address.find(':') != std::string::npos && address.find('%') != std::string::npos) {
        return "zone identifiers are not supported";
    }
    return hostNameProblem(address);
}

// A failure needs a non-empty error, because probe takes an empty one to mean the lookup
// succeeded.
HostAddresses systemResolve(const std::string& host) {
    DNSTestResult r = doDNSLookup(host);
    HostAddresses out;
    if (r.Success) {
        out.ips = r.IPs;
    } else {
        out.error = r.Error.empty() ? "lookup " + host + ": failed" : r.Error;
    }
    return out;
}

/// Runs the lookup on its own thread so that a slow resolver cannot hold the
/// probe past its deadline; a late lookup finishes unobserved.
std::optional<HostAddresses> resolveBefore(const HostResolver& resolve, const std::string& host,
                                           Clock::time_point deadline) {
    // Held through a shared_ptr, with resolve and host copied into the lambda, because the
    // detached thread may outlive this call.
    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        HostAddresses result;
    };
    auto shared = std::make_shared<Shared>();
    auto work = [shared, resolve, host] {
        HostAddresses r;
        // An exception leaving a thread's function would terminate the process, so it becomes an
        // error text.
        try {
            r = resolve(host);
        } catch (const std::exception& e) {
            r.error = "lookup " + host + ": " + e.what();
        }
        // Locked only after the lookup has returned. The waiting caller must retake this mutex to
        // time out, and would be held up if it were kept during resolve.
        std::lock_guard lock(shared->m);
        shared->result = std::move(r);
        shared->done = true;
        shared->cv.notify_all();
    };
    try {
        std::thread(work).detach();
    } catch (const std::exception&) {
        // Runs before the lock below is taken, since work locks the same mutex. The result is used
        // even past the deadline, because wait_until tests done first.
        work();  // no thread to be had: wait for the lookup itself
    }
    std::unique_lock lock(shared->m);
    if (!shared->cv.wait_until(lock, deadline, [&] { return shared->done; })) return std::nullopt;
    return std::move(shared->result);
}

TLSConnectivity probe(const std::string& address, const std::string& serverName, int64_t port,
                      std::chrono::milliseconds limit, const HostResolver& resolve) {
    // Also the starting point of HandshakeMS, which therefore includes the lookup and any
    // addresses that failed before.
    const auto start = Clock::now();
    const auto deadline = start + limit;

    TLSConnectivity r;
    r.Address = address;
    r.ServerName = serverName;
    r.Port = port;

    const std::string hostPort = tlsHostPort(address, port);
    if (port < 1 || port > 65535) {
        r.Error = "invalid address " + hostPort + ": port out of range";
        return r;
    }
    if (std::string why = addressProblem(address); !why.empty()) {
        r.Error = "invalid address " + hostPort + ": " + why;
        return r;
    }
    tls_detail::HandshakeRequest req;
    req.port = static_cast<int>(port);
    req.hostPort = hostPort;
    req.deadline = deadline;
    req.limit = limit;
    // Decides how the backend verifies: an IP is matched against the certificate's addresses and
    // no SNI is sent, while a host name is used for both.
    req.serverNameIsIP = isIPLiteral(serverName);
    if (req.serverNameIsIP) {
        req.serverName = parseIP(serverName);
    } else if (std::string why = hostNameProblem(serverName); !why.empty()) {
        r.Error = "invalid server name \"" + serverName + "\": " + why;
        return r;
    } else {
        req.serverName = serverName;
    }

    std::vector<std::string> ips;
    if (isIPLiteral(address)) {
        ips.push_back(parseIP(address));
    } else {
        auto found = resolveBefore(resolve, address, deadline);
        if (!found) {
            r.Error = tls_detail::connectTimeoutError(hostPort, limit);
            return r;
        }
        if (!found->error.empty()) {
            r.Error = found->error;
            return r;
        }
        // Entries parseIP cannot read are dropped, as the backend takes numeric addresses only. If
        // none remain, the lookup counts as having found nothing.
        for (const auto& ip : found->ips) {
            std::string canonical = parseIP(ip);
            if (!canonical.empty()) ips.push_back(canonical);
        }
        if (ips.empty()) {
            r.Error = "lookup " + address + ": no addresses found";
            return r;
        }
    }

    // Addresses are tried in order until one connects; the first failure is
    // the one reported. Once connected, the handshake's outcome is final.
    std::string firstError;
    for (const auto& ip : ips) {
        // If the lookup used up the time, no address has been tried and a connect timeout is
        // reported. If an earlier address did, its own error stands.
        if (tls_detail::remainingMS(deadline) <= 0) {
            if (firstError.empty()) firstError = tls_detail::connectTimeoutError(hostPort, limit);
            break;
        }
        req.ip = ip;
        tls_detail::HandshakeOutcome out = tls_detail::handshakeWith(req);
        if (out.ok) {
            r.Success = true;
            // The backend stamps finished before it sends the close alert, so closing adds nothing
            // to the time.
            r.HandshakeMS =
                std::chrono::duration_cast<std::chrono::milliseconds>(out.finished - start).count();
            return r;
        }
        if (out.connected) {
            r.Error = out.error;
            return r;
        }
        // With two addresses, the first refused and the second timing out, the refusal is
        // reported.
        if (firstError.empty()) firstError = out.error;
    }
    r.Error = firstError;
    return r;
}

}  // namespace

// Brackets keep the port apart from an IPv6 address: "::1" and 443 give "[::1]:443".
std::string tlsHostPort(std::string_view address, int64_t port) {
    std::string host(address);
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return host + ":" + std::to_string(port);
}

TLSConnectivity testTLSPort(const std::string& address, const std::string& serverName, int64_t port,
                            std::chrono::milliseconds limit, const HostResolver& resolve) {
    try {
        return probe(address, serverName, port, limit, resolve);
    } catch (const std::exception& e) {
        // What probe had filled in is lost with the exception, so the request is copied into a new
        // result.
        TLSConnectivity r;
        r.Address = address;
        r.ServerName = serverName;
        r.Port = port;
        r.Error = std::string("TLS probe failed: ") + e.what();
        return r;
    }
}

TLSConnectivity testTLSPort(const std::string& address, const std::string& serverName, int64_t port,
                            std::chrono::milliseconds limit) {
    return testTLSPort(address, serverName, port, limit, systemResolve);
}

}  // namespace velkaro
