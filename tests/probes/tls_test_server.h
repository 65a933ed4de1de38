// A loopback TLS server and a test PKI made at test time, for the TLS probe
// tests. Built on OpenSSL, so native only; the wine tests reach the same server
// as a separate native program (tests/tools/tls_test_server.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velkaro::test {

/// A certificate (PEM, leaf only) and its private key (PEM).
struct Credentials {
    std::string certPem;
    std::string keyPem;
};

/// A test CA and server certificates issued for the probe cases.
struct TestPKI {
    std::string caPem;      ///< the CA to trust (SSL_CERT_FILE)
    std::string caDer;      ///< the same, DER (for the Windows root store)
    Credentials valid;      ///< localhost, 127.0.0.1, ::1
    Credentials wrongName;  ///< other.test only
    Credentials untrusted;  ///< localhost etc., issued by a CA nobody trusts
    Credentials expired;    ///< localhost etc., expired yesterday
    Credentials weak;       ///< localhost etc., RSA 768, SHA-1 signed, negative serial

    // The CA nobody trusts is "Test Inspection CA", as a TLS-inspecting proxy's
    // would be; `untrusted` is its localhost certificate. A test may trust it
    // to see the other reasons its certificates fail for.
    std::string inspectionCaPem;
    std::string inspectionCaDer;
    Credentials inspectedExpired;   ///< localhost etc., expired yesterday
    Credentials inspectedNoCN;      ///< no common name; DNS no-cn.test, then localhost
    Credentials inspectedOddName;   ///< common name kOddName
    Credentials inspectedLongName;  ///< common name kLongName
};

/// A common name with a double quote, a line feed and bytes that are not UTF-8.
inline const std::string kOddName = "Web \"Shield\"\nProxy \xFF\xFE";
/// A 300-byte common name: 196 bytes, a euro sign across byte 197, more.
inline const std::string kLongName = std::string(196, 'n') + "\xE2\x82\xAC" + std::string(101, 'm');

/// Makes a fresh PKI: RSA 2048 CAs, EC P-256 server keys except `weak`.
TestPKI makeTestPKI();

struct ServerOptions {
    Credentials credentials;
    bool ipv6 = false;       ///< listen on [::1] instead of 127.0.0.1
    bool silent = false;     ///< accept TCP, then never answer
    std::string cipherList;  ///< TLS 1.2 suites; empty for OpenSSL's default
    std::string sigalgs;     ///< signature algorithms; empty for the default
    bool maxTLS12 = false;   ///< refuse TLS 1.3
    bool maxTLS11 = false;   ///< only TLS 1.0/1.1
    /// Ask for a client certificate, but go on without one (SSL_VERIFY_PEER
    /// without SSL_VERIFY_FAIL_IF_NO_PEER_CERT).
    bool requestClientCert = false;
    int port = 0;  ///< the port to listen on; 0 for any free one
};

/// What the server saw over all connections so far.
struct ServerSeen {
    int connections = 0;    ///< connections handled to the end
    int handshakes = 0;     ///< handshakes that completed
    long appDataBytes = 0;  ///< application data received
    int closeAlerts = 0;    ///< close alerts received
    std::string lastSNI;    ///< server name sent by the last client ("" for none)
    int resumed = 0;        ///< handshakes that resumed an earlier session
    // From the last ClientHello:
    std::vector<int> offeredSuites;      ///< cipher suite ids, in order
    std::vector<int> offeredExtensions;  ///< extension types
};

/// Serves one connection at a time on an ephemeral loopback port until destroyed.
class TLSTestServer {
  public:
    explicit TLSTestServer(ServerOptions options);
    ~TLSTestServer();
    TLSTestServer(const TLSTestServer&) = delete;
    TLSTestServer& operator=(const TLSTestServer&) = delete;

    int port() const { return port_; }
    /// Empty when the server is running; else why it could not start.
    const std::string& startError() const { return startError_; }

    /// Waits (up to `timeout`) until `n` connections have been handled.
    ServerSeen waitForConnections(int n, std::chrono::milliseconds timeout);

  private:
    void run();

    struct State;
    ServerOptions options_;
    std::shared_ptr<State> state_;
    void* ctx_ = nullptr;  // SSL_CTX
    int listenFd_ = -1;
    int port_ = 0;
    std::string startError_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

/// A loopback port on which nothing listens.
int closedPort(bool ipv6 = false);

}  // namespace velkaro::test
