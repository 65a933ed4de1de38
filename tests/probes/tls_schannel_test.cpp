// The Schannel backend against the native loopback TLS servers that
// tests/e2e/wine-tls-test.sh starts (tests/tools/tls_test_server.cpp). The script
// runs this program twice in a throwaway wine prefix: first with the test CA
// untrusted (VELKARO_TLS_PHASE=untrusted), then trusted (=trusted). Without
// the script the tests are skipped.
#include "probes/tls_schannel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "probes/tls.h"
#include "tls_test_server.h"
#include "util/sys.h"
#include "util/win32_support.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;

struct Seen {
    int connections = 0, handshakes = 0;
    long appData = 0;
    int closeAlerts = 0;
};

class SchannelProbeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto dir = sys::getEnv("VELKARO_TLS_SERVER_DIR");
        auto phase = sys::getEnv("VELKARO_TLS_PHASE");
        if (!dir || !phase) GTEST_SKIP() << "needs the servers of tests/e2e/wine-tls-test.sh";
        dir_ = *dir;
        phase_ = *phase;
        trusted_ = *phase != "untrusted";
        std::ifstream in(dir_ + "\\servers.txt");
        std::string name;
        int port = 0;
        while (in >> name >> port) ports_[name] = port;
        ASSERT_FALSE(ports_.empty()) << "no servers.txt in " << dir_;
    }

    Seen seen(const std::string& name) {
        Seen s;
        std::ifstream in(dir_ + "\\seen-" + name + ".txt");
        in >> s.connections >> s.handshakes >> s.appData >> s.closeAlerts;
        return s;
    }

    /// What the server saw once it has handled one more connection than `before`.
    Seen seenAfter(const std::string& name, const Seen& before) {
        for (int i = 0; i < 150; ++i) {
            Seen s = seen(name);
            if (s.connections > before.connections) return s;
            std::this_thread::sleep_for(20ms);
        }
        return seen(name);
    }

    std::string dir_;
    std::string phase_;
    bool trusted_ = false;
    std::map<std::string, int> ports_;
};

tls_detail::HandshakeRequest loopRequest(std::chrono::milliseconds limit) {
    tls_detail::HandshakeRequest req;
    req.ip = "127.0.0.1";
    req.port = 443;
    req.hostPort = "127.0.0.1:443";
    req.serverName = "localhost";
    req.limit = limit;
    req.deadline = std::chrono::steady_clock::now() + limit;
    return req;
}

// Schannel asking again and again for the client certificate the probe does
// not have: one more step without it, then a clear failure.
TEST(SchannelHandshakeLoop, IncompleteCredentialsAreRetriedOnce) {
    int calls = 0;
    auto step = [&](SecBufferDesc*, SecBufferDesc*) -> SECURITY_STATUS {
        ++calls;
        return SEC_I_INCOMPLETE_CREDENTIALS;
    };
    std::string err = tls_detail::handshakeLoop(INVALID_SOCKET, step, loopRequest(5000ms));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(err,
              "TLS handshake with 127.0.0.1:443: the server asks for a client certificate, and "
              "the probe has none");
}

/// A connected loopback pair: `client` non-blocking, with `bytes` from the
/// server side waiting in it.
struct LoopbackPair {
    SOCKET listener = INVALID_SOCKET, client = INVALID_SOCKET, server = INVALID_SOCKET;
    explicit LoopbackPair(const std::string& bytes) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof addr;
        bind(listener, reinterpret_cast<sockaddr*>(&addr), len);
        listen(listener, 1);
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        connect(client, reinterpret_cast<sockaddr*>(&addr), len);
        server = accept(listener, nullptr, nullptr);
        send(server, bytes.data(), static_cast<int>(bytes.size()), 0);
        u_long nonBlocking = 1;
        ioctlsocket(client, FIONBIO, &nonBlocking);
    }
    ~LoopbackPair() {
        for (SOCKET s : {client, server, listener})
            if (s != INVALID_SOCKET) closesocket(s);
    }
};

// A step that leaves all its input unread, turn after turn: nothing is read
// or sent, and only the time check ends the loop, at the probe's limit.
TEST(SchannelHandshakeLoop, TurnsWithoutReadingEndAtTheLimit) {
    LoopbackPair pair("0123456789");
    ASSERT_NE(pair.server, INVALID_SOCKET);
    int calls = 0;
    auto step = [&](SecBufferDesc* input, SecBufferDesc*) -> SECURITY_STATUS {
        ++calls;
        if (input != nullptr) {
            input->pBuffers[1].BufferType = SECBUFFER_EXTRA;
            input->pBuffers[1].cbBuffer = input->pBuffers[0].cbBuffer;
        }
        return SEC_I_CONTINUE_NEEDED;
    };
    auto start = std::chrono::steady_clock::now();
    std::string err = tls_detail::handshakeLoop(pair.client, step, loopRequest(300ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_GT(calls, 2);
    EXPECT_EQ(err, "TLS handshake with 127.0.0.1:443: timed out after 300 ms");
}

TEST(SchannelHandshakeLoop, NoStepOncePastTheDeadline) {
    int calls = 0;
    auto step = [&](SecBufferDesc*, SecBufferDesc*) -> SECURITY_STATUS {
        ++calls;
        return SEC_E_OK;
    };
    std::string err = tls_detail::handshakeLoop(INVALID_SOCKET, step, loopRequest(0ms));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(err, "TLS handshake with 127.0.0.1:443: timed out after 0 ms");
}

TEST_F(SchannelProbeTest, VerifiedHandshakes) {
    struct Case {
        const char* server;
        const char* address;
        const char* serverName;
        bool succeedsWhenTrusted;
    };
    const Case cases[] = {
        {"valid", "127.0.0.1", "localhost", true},
        {"valid", "127.0.0.1", "127.0.0.1", true},
        {"valid6", "::1", "localhost", true},
        // IP literals as server names: the certificate must list the address.
        {"valid6", "::1", "::1", true},
        {"valid", "127.0.0.1", "127.0.0.2", false},
        {"valid6", "::1", "::2", false},
        {"valid", "127.0.0.1", "other.test", false},
        {"wrongname", "127.0.0.1", "localhost", false},
        {"expired", "127.0.0.1", "localhost", false},
        {"untrusted", "127.0.0.1", "localhost", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " " + c.address + " " + c.serverName);
        int port = ports_.at(c.server);
        Seen before = seen(c.server);
        TLSConnectivity r = testTLSPort(c.address, c.serverName, port, 5000ms);
        Seen after = seenAfter(c.server, before);
        EXPECT_EQ(after.appData, before.appData) << "application data was sent";
        if (trusted_ && c.succeedsWhenTrusted) {
            EXPECT_TRUE(r.Success) << r.Error;
            EXPECT_EQ(r.Error, "");
            EXPECT_GE(r.HandshakeMS, 0);
            EXPECT_EQ(after.handshakes, before.handshakes + 1);
            EXPECT_EQ(after.closeAlerts, before.closeAlerts + 1) << "no close alert";
        } else {
            EXPECT_FALSE(r.Success);
            EXPECT_EQ(r.HandshakeMS, 0);
            const std::string prefix = "TLS handshake with " + tlsHostPort(c.address, port) +
                                       ": certificate verification failed: ";
            EXPECT_TRUE(r.Error.starts_with(prefix)) << r.Error;
            EXPECT_GT(r.Error.size(), prefix.size()) << "no reason given";
        }
    }
}

// The certificates of "Test Inspection CA", as a TLS-inspecting proxy would
// present them: the error names who presented one and who issued it, also
// once the CA is trusted and a certificate fails for another reason.
TEST_F(SchannelProbeTest, PresentedCertificateIsNamed) {
    const bool inspectionTrusted = phase_ == "inspection";
    struct Case {
        const char* server;
        const char* serverName;
        std::string presented;      // the quoted subject
        HRESULT reasonWhenTrusted;  // 0: succeeds once the CA is trusted
    };
    const Case cases[] = {
        {"untrusted", "localhost", "\"localhost\"", 0},
        {"untrusted", "other.test", "\"localhost\"", CERT_E_CN_NO_MATCH},
        {"inspected-expired", "localhost", "\"localhost\"", CERT_E_EXPIRED},
        {"inspected-nocn", "localhost", "\"no-cn.test\"", 0},
        {"inspected-odd", "localhost", "\"Web \\\"Shield\\\"\\nProxy \xC3\xBF\xC3\xBE\"", 0},
        {"inspected-long", "localhost", "\"" + std::string(196, 'n') + "...\"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server) + " " + c.serverName);
        int port = ports_.at(c.server);
        TLSConnectivity r = testTLSPort("127.0.0.1", c.serverName, port, 5000ms);
        if (inspectionTrusted && c.reasonWhenTrusted == 0) {
            EXPECT_TRUE(r.Success) << r.Error;
            continue;
        }
        EXPECT_FALSE(r.Success);
        const std::string prefix = "TLS handshake with 127.0.0.1:" + std::to_string(port) +
                                   ": certificate verification failed: ";
        const std::string suffix =
            "; presented " + c.presented + " issued by \"Test Inspection CA\"";
        ASSERT_TRUE(r.Error.starts_with(prefix)) << r.Error;
        ASSERT_TRUE(r.Error.ends_with(suffix)) << r.Error;
        ASSERT_GE(r.Error.size(), prefix.size() + suffix.size()) << r.Error;
        std::string reason =
            r.Error.substr(prefix.size(), r.Error.size() - prefix.size() - suffix.size());
        if (inspectionTrusted) {
            EXPECT_EQ(reason, win32::errorMessage(static_cast<DWORD>(c.reasonWhenTrusted)));
        } else {
            EXPECT_NE(reason, "");
        }
    }
}

// Servers that ask for a client certificate they do not require. Schannel
// may finish the handshake without one or give up; either way the probe ends
// within its limit with a verdict, never spinning until the run's end.
TEST_F(SchannelProbeTest, OptionalClientCertificateRequestEndsWithinTheLimit) {
    for (const char* server : {"clientcert", "clientcert12"}) {
        SCOPED_TRACE(server);
        int port = ports_.at(server);
        Seen before = seen(server);
        auto start = std::chrono::steady_clock::now();
        TLSConnectivity r = testTLSPort("127.0.0.1", "localhost", port, 5000ms);
        auto took = std::chrono::steady_clock::now() - start;
        Seen after = seenAfter(server, before);
        EXPECT_LT(took, 6s);
        EXPECT_EQ(after.appData, before.appData) << "application data was sent";
        if (r.Success) {
            EXPECT_TRUE(trusted_) << "verified against an untrusted CA";
            EXPECT_EQ(after.handshakes, before.handshakes + 1);
        } else {
            const std::string prefix =
                "TLS handshake with " + tlsHostPort("127.0.0.1", port) + ": ";
            EXPECT_TRUE(r.Error.starts_with(prefix)) << r.Error;
            EXPECT_GT(r.Error.size(), prefix.size()) << "no reason given";
            // A loop that went round until the limit would end in a time-out.
            EXPECT_EQ(r.Error.find("timed out"), std::string::npos) << r.Error;
        }
        std::cout << "[ note ] " << server << ": "
                  << (r.Success ? std::string("handshake completed") : r.Error) << " after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
    }
}

TEST_F(SchannelProbeTest, ClosedPortIsRefused) {
    int port = ports_.at("closed");
    TLSConnectivity r = testTLSPort("127.0.0.1", "localhost", port, 5000ms);
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.Error, "connect to 127.0.0.1:" + std::to_string(port) + ": connection refused");
}

TEST_F(SchannelProbeTest, SilentServerTimesOut) {
    int port = ports_.at("silent");
    auto start = std::chrono::steady_clock::now();
    TLSConnectivity r = testTLSPort("127.0.0.1", "localhost", port, 500ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.HandshakeMS, 0);
    EXPECT_EQ(r.Error,
              "TLS handshake with 127.0.0.1:" + std::to_string(port) + ": timed out after 500 ms");
}

}  // namespace
}  // namespace velkaro
