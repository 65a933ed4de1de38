// The OpenSSL backend against a loopback test server with a PKI made at test
// time. The test CA is the whole trust store (SSL_CERT_FILE).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <string_view>
#include <thread>

#include "probes/tls.h"
#include "scoped_env.h"
#include "test_support.h"
#include "tls_test_server.h"
#include "util/sys.h"

namespace velkaro {
namespace {

using namespace std::chrono_literals;
using test::ServerOptions;
using test::ServerSeen;
using test::TLSTestServer;

class TLSProbeTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        pki_ = new test::TestPKI(test::makeTestPKI());
        dir_ = new test::TempDir();
        test::writeFileBytes(dir_->path() / "ca.pem", pki_->caPem);
        std::filesystem::create_directories(dir_->path() / "certs");
        oldFile_ = sys::getEnv("SSL_CERT_FILE");
        oldDir_ = sys::getEnv("SSL_CERT_DIR");
        sys::setEnv("SSL_CERT_FILE", (dir_->path() / "ca.pem").string());
        sys::setEnv("SSL_CERT_DIR", (dir_->path() / "certs").string());
        test::writeFileBytes(inspectionCaFile(), pki_->inspectionCaPem);
    }
    /// A trust store that holds only the inspection CA.
    static std::filesystem::path inspectionCaFile() { return dir_->path() / "inspection.pem"; }
    static void TearDownTestSuite() {
        sys::setEnv("SSL_CERT_FILE", oldFile_);
        sys::setEnv("SSL_CERT_DIR", oldDir_);
        delete dir_;
        delete pki_;
    }

    static test::TestPKI* pki_;
    static test::TempDir* dir_;
    static std::optional<std::string> oldFile_, oldDir_;
};

test::TestPKI* TLSProbeTest::pki_ = nullptr;
test::TempDir* TLSProbeTest::dir_ = nullptr;
std::optional<std::string> TLSProbeTest::oldFile_;
std::optional<std::string> TLSProbeTest::oldDir_;

HostAddresses noLookup(const std::string& host) {
    ADD_FAILURE() << "unexpected lookup of " << host;
    return {{}, "lookup " + host + ": not expected"};
}

TEST_F(TLSProbeTest, HandshakeOutcomes) {
    enum Cert { Valid, WrongName, Untrusted, Expired, Weak };
    struct Case {
        const char* label;
        Cert cert;
        bool ipv6;
        const char* address;
        const char* serverName;
        const char* expectedSNI;
        const char* errorEnd;  // nullptr: success
    };
    const Case cases[] = {
        {"by name", Valid, false, "127.0.0.1", "localhost", "localhost", nullptr},
        {"by IPv4 literal, no SNI", Valid, false, "127.0.0.1", "127.0.0.1", "", nullptr},
        {"IPv6 address and literal", Valid, true, "::1", "::1", "", nullptr},
        {"IPv6 address by name", Valid, true, "::1", "localhost", "localhost", nullptr},
        {"mapped IPv4 address", Valid, false, "::ffff:127.0.0.1", "localhost", "localhost",
         nullptr},
        {"weak RSA key, SHA-1, negative serial", Weak, false, "127.0.0.1", "localhost", "localhost",
         nullptr},
        {"certificate for another name", WrongName, false, "127.0.0.1", "localhost", "localhost",
         "certificate verification failed: hostname mismatch; presented \"other.test\" issued by "
         "\"Velkaro Test CA\""},
        {"server name not on the certificate", Valid, false, "127.0.0.1", "other.test",
         "other.test",
         "certificate verification failed: hostname mismatch; presented \"localhost\" issued by "
         "\"Velkaro Test CA\""},
        {"IP literal not on the certificate", Valid, false, "127.0.0.1", "127.0.0.2", "",
         "certificate verification failed: IP address mismatch; presented \"localhost\" issued "
         "by \"Velkaro Test CA\""},
        {"untrusted CA", Untrusted, false, "127.0.0.1", "localhost", "localhost",
         "certificate verification failed: unable to get local issuer certificate; presented "
         "\"localhost\" issued by \"Test Inspection CA\""},
        {"expired", Expired, false, "127.0.0.1", "localhost", "localhost",
         "certificate verification failed: certificate has expired; presented \"localhost\" "
         "issued by \"Velkaro Test CA\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const test::Credentials* creds[] = {&pki_->valid, &pki_->wrongName, &pki_->untrusted,
                                            &pki_->expired, &pki_->weak};
        ServerOptions opts;
        opts.credentials = *creds[c.cert];
        opts.ipv6 = c.ipv6;
        TLSTestServer server(opts);
        ASSERT_EQ(server.startError(), "");

        TLSConnectivity r = testTLSPort(c.address, c.serverName, server.port(), 5000ms, noLookup);
        ServerSeen seen = server.waitForConnections(1, 3s);

        EXPECT_EQ(r.Address, c.address);
        EXPECT_EQ(r.ServerName, c.serverName);
        EXPECT_EQ(r.Port, server.port());
        EXPECT_EQ(seen.connections, 1);
        EXPECT_EQ(seen.lastSNI, c.expectedSNI);
        EXPECT_EQ(seen.appDataBytes, 0);
        if (c.errorEnd == nullptr) {
            EXPECT_TRUE(r.Success) << r.Error;
            EXPECT_EQ(r.Error, "");
            EXPECT_GE(r.HandshakeMS, 0);
            EXPECT_LT(r.HandshakeMS, 5000);
            EXPECT_EQ(seen.handshakes, 1);
            EXPECT_EQ(seen.closeAlerts, 1) << "no close alert after the handshake";
        } else {
            EXPECT_FALSE(r.Success);
            EXPECT_EQ(r.HandshakeMS, 0);
            EXPECT_EQ(r.Error, "TLS handshake with " + tlsHostPort(c.address, server.port()) +
                                   ": " + c.errorEnd);
        }
    }
}

// A certificate from a CA the client does not trust, as a TLS-inspecting
// proxy presents: the error names who presented it and who issued it, also
// when the CA is trusted and the certificate fails for another reason.
TEST_F(TLSProbeTest, FailedVerificationNamesThePresentedCertificate) {
    const std::string untrusted = "unable to get local issuer certificate";
    const std::string byInspectionCA = " issued by \"Test Inspection CA\"";
    struct Case {
        const char* label;
        const test::Credentials* cert;
        const char* serverName;
        bool trustInspectionCA;
        std::string errorEnd;
    };
    const Case cases[] = {
        {"untrusted issuer", &pki_->untrusted, "localhost", false,
         untrusted + "; presented \"localhost\"" + byInspectionCA},
        {"wrong name", &pki_->untrusted, "other.test", true,
         "hostname mismatch; presented \"localhost\"" + byInspectionCA},
        {"expired", &pki_->inspectedExpired, "localhost", true,
         "certificate has expired; presented \"localhost\"" + byInspectionCA},
        {"no common name: the first DNS name", &pki_->inspectedNoCN, "localhost", false,
         untrusted + "; presented \"no-cn.test\"" + byInspectionCA},
        // A TeletexString of Latin-1 bytes, as certificate authorities write it.
        {"quote, line feed and Latin-1 bytes", &pki_->inspectedOddName, "localhost", false,
         untrusted + "; presented \"Web \\\"Shield\\\"\\nProxy \xC3\xBF\xC3\xBE\"" +
             byInspectionCA},
        {"300-byte name", &pki_->inspectedLongName, "localhost", false,
         untrusted + "; presented \"" + std::string(196, 'n') + "...\"" + byInspectionCA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::optional<test::ScopedEnv> trust;
        if (c.trustInspectionCA) trust.emplace("SSL_CERT_FILE", inspectionCaFile().string());
        ServerOptions opts;
        opts.credentials = *c.cert;
        TLSTestServer server(opts);
        ASSERT_EQ(server.startError(), "");
        TLSConnectivity r = testTLSPort("127.0.0.1", c.serverName, server.port(), 5000ms, noLookup);
        EXPECT_FALSE(r.Success);
        EXPECT_EQ(r.HandshakeMS, 0);
        EXPECT_EQ(r.Error, "TLS handshake with 127.0.0.1:" + std::to_string(server.port()) +
                               ": certificate verification failed: " + c.errorEnd);
    }
}

// Failures that are not about the certificate say nothing of one.
TEST_F(TLSProbeTest, OtherFailuresNameNoCertificate) {
    ServerOptions opts;
    opts.credentials = pki_->untrusted;
    opts.maxTLS11 = true;
    TLSTestServer server(opts);
    ASSERT_EQ(server.startError(), "");
    TLSConnectivity r = testTLSPort("127.0.0.1", "localhost", server.port(), 5000ms, noLookup);
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.Error.find("presented"), std::string::npos) << r.Error;
}

TEST_F(TLSProbeTest, ProtocolAndSuiteLimits) {
    struct Case {
        const char* label;
        const char* cipherList;
        const char* sigalgs;
        bool maxTLS12;
        bool maxTLS11;
        bool success;
    };
    const Case cases[] = {
        {"TLS 1.2 only", "", "", true, false, true},
        {"3DES only", "ECDHE-ECDSA-DES-CBC3-SHA", "", true, false, true},
        {"SHA-1 signatures only", "", "ECDSA+SHA1", true, false, true},
        {"RSA key exchange only", "AES128-SHA:AES256-GCM-SHA384", "", true, false, false},
        {"TLS 1.1 and older only", "", "", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ServerOptions opts;
        opts.credentials = pki_->valid;
        opts.cipherList = c.cipherList;
        opts.sigalgs = c.sigalgs;
        opts.maxTLS12 = c.maxTLS12;
        opts.maxTLS11 = c.maxTLS11;
        TLSTestServer server(opts);
        if (!server.startError().empty()) {
            // Distribution builds of OpenSSL may leave out 3DES altogether;
            // then no server can offer it and the case says nothing.
            if (std::string_view(c.cipherList).find("DES-CBC3") != std::string_view::npos) {
                std::cout << "note: " << c.label << " not testable: " << server.startError()
                          << "\n";
            } else {
                ADD_FAILURE() << "server: " << server.startError();
            }
            continue;
        }
        TLSConnectivity r = testTLSPort("127.0.0.1", "localhost", server.port(), 5000ms, noLookup);
        EXPECT_EQ(r.Success, c.success) << r.Error;
        if (!c.success) {
            EXPECT_TRUE(r.Error.starts_with("TLS handshake with 127.0.0.1:")) << r.Error;
            EXPECT_EQ(r.Error.find("verification"), std::string::npos) << r.Error;
        }
        EXPECT_EQ(server.waitForConnections(1, 3s).appDataBytes, 0);
    }
}

// What the client offers, as the server sees it, and that nothing carries
// over from one probe to the next.
TEST_F(TLSProbeTest, ClientHelloAndFreshHandshakes) {
    for (bool tls12 : {false, true}) {
        SCOPED_TRACE(tls12 ? "TLS 1.2 server" : "TLS 1.3 server");
        ServerOptions opts;
        opts.credentials = pki_->valid;
        opts.maxTLS12 = tls12;
        TLSTestServer server(opts);
        ASSERT_EQ(server.startError(), "");
        for (int i = 0; i < 3; ++i) {
            TLSConnectivity r =
                testTLSPort("127.0.0.1", "localhost", server.port(), 5000ms, noLookup);
            EXPECT_TRUE(r.Success) << r.Error;
        }
        ServerSeen seen = server.waitForConnections(3, 3s);
        EXPECT_EQ(seen.handshakes, 3);
        EXPECT_EQ(seen.resumed, 0) << "a probe resumed an earlier session";
        EXPECT_EQ(seen.appDataBytes, 0);

        struct Absent {
            int id;
            const char* what;
        };
        const Absent suites[] = {
            {0x000A, "RSA 3DES"},          {0x002F, "RSA AES128-SHA"},
            {0x0035, "RSA AES256-SHA"},    {0x003C, "RSA AES128-SHA256"},
            {0x003D, "RSA AES256-SHA256"}, {0x009C, "RSA AES128-GCM"},
            {0x009D, "RSA AES256-GCM"},
        };
        for (const Absent& a : suites) {
            EXPECT_EQ(std::count(seen.offeredSuites.begin(), seen.offeredSuites.end(), a.id), 0)
                << a.what << " offered";
        }
        EXPECT_NE(std::count(seen.offeredSuites.begin(), seen.offeredSuites.end(), 0xC02B), 0)
            << "ECDHE-ECDSA-AES128-GCM-SHA256 not offered";
        const Absent extensions[] = {
            {16, "ALPN"},
            {35, "session ticket"},
            {41, "pre-shared key"},
            {13172, "NPN"},
        };
        for (const Absent& a : extensions) {
            EXPECT_EQ(
                std::count(seen.offeredExtensions.begin(), seen.offeredExtensions.end(), a.id), 0)
                << a.what << " extension sent";
        }
    }
}

// A server that asks for a client certificate it does not require: the
// probe sends none, and the handshake completes.
TEST_F(TLSProbeTest, OptionalClientCertificateRequestIsAnsweredWithoutOne) {
    for (bool maxTLS12 : {false, true}) {
        SCOPED_TRACE(maxTLS12 ? "TLS 1.2" : "TLS 1.3");
        ServerOptions opts;
        opts.credentials = pki_->valid;
        opts.requestClientCert = true;
        opts.maxTLS12 = maxTLS12;
        TLSTestServer server(opts);
        ASSERT_EQ(server.startError(), "");
        TLSConnectivity r = testTLSPort("127.0.0.1", "localhost", server.port(), 5000ms, noLookup);
        ServerSeen seen = server.waitForConnections(1, 3s);
        EXPECT_TRUE(r.Success) << r.Error;
        EXPECT_EQ(seen.handshakes, 1);
        EXPECT_EQ(seen.appDataBytes, 0);
    }
}

TEST_F(TLSProbeTest, SilentServerTimesOutWithinTheLimit) {
    ServerOptions opts;
    opts.silent = true;
    TLSTestServer server(opts);
    ASSERT_EQ(server.startError(), "");
    auto start = std::chrono::steady_clock::now();
    TLSConnectivity r = testTLSPort("127.0.0.1", "localhost", server.port(), 300ms, noLookup);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.HandshakeMS, 0);
    EXPECT_EQ(r.Error, "TLS handshake with 127.0.0.1:" + std::to_string(server.port()) +
                           ": timed out after 300 ms");
    EXPECT_LT(took, 3s) << "the limit was not kept";
}

TEST_F(TLSProbeTest, ClosedPortIsRefused) {
    for (bool ipv6 : {false, true}) {
        int port = test::closedPort(ipv6);
        ASSERT_NE(port, 0);
        const std::string address = ipv6 ? "::1" : "127.0.0.1";
        TLSConnectivity r = testTLSPort(address, "localhost", port, 2000ms, noLookup);
        EXPECT_FALSE(r.Success);
        EXPECT_EQ(r.HandshakeMS, 0);
        EXPECT_EQ(r.Error, "connect to " + tlsHostPort(address, port) + ": connection refused");
    }
}

TEST_F(TLSProbeTest, HostNameAddressTriesEachAddressInOrder) {
    ServerOptions opts;
    opts.credentials = pki_->valid;
    TLSTestServer server(opts);  // 127.0.0.1 only: ::1 on the same port is refused
    ASSERT_EQ(server.startError(), "");
    std::vector<std::string> asked;
    auto resolve = [&](const std::string& host) {
        asked.push_back(host);
        return HostAddresses{{"::1", "127.0.0.1"}, ""};
    };
    TLSConnectivity r = testTLSPort("localhost", "localhost", server.port(), 5000ms, resolve);
    EXPECT_TRUE(r.Success) << r.Error;
    EXPECT_EQ(asked, std::vector<std::string>{"localhost"});
    EXPECT_EQ(r.Address, "localhost");
}

TEST_F(TLSProbeTest, FirstConnectFailureIsReportedWhenNoAddressConnects) {
    int port = test::closedPort();
    auto resolve = [](const std::string&) { return HostAddresses{{"127.0.0.1", "127.0.0.1"}, ""}; };
    TLSConnectivity r = testTLSPort("localhost", "localhost", port, 2000ms, resolve);
    EXPECT_EQ(r.Error, "connect to localhost:" + std::to_string(port) + ": connection refused");
}

TEST_F(TLSProbeTest, LookupFailuresKeepTheirOwnText) {
    auto fails = [](const std::string& host) {
        return HostAddresses{{}, "lookup " + host + ": no such host"};
    };
    TLSConnectivity r = testTLSPort("nowhere.test", "nowhere.test", 443, 2000ms, fails);
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.Error, "lookup nowhere.test: no such host");

    auto nothing = [](const std::string&) { return HostAddresses{{"not-an-ip"}, ""}; };
    r = testTLSPort("nowhere.test", "nowhere.test", 443, 2000ms, nothing);
    EXPECT_EQ(r.Error, "lookup nowhere.test: no addresses found");
}

// A lookup that outlives the probe's time ends the probe with its own text,
// and what it finds later is never used: no connection is made to it.
TEST_F(TLSProbeTest, SlowLookupEndsAtTheLimit) {
    TLSTestServer server(ServerOptions{pki_->valid});
    ASSERT_EQ(server.startError(), "");
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto slow = [finished](const std::string&) {
        std::this_thread::sleep_for(400ms);
        finished->store(true);
        return HostAddresses{{"127.0.0.1"}, ""};
    };
    auto start = std::chrono::steady_clock::now();
    TLSConnectivity r = testTLSPort("slow.test", "localhost", server.port(), 100ms, slow);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 350ms);
    EXPECT_FALSE(r.Success);
    EXPECT_EQ(r.HandshakeMS, 0);
    EXPECT_EQ(r.Error, "lookup slow.test: timed out after 100 ms");
    for (int i = 0; i < 100 && !finished->load(); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(finished->load());
    EXPECT_EQ(server.waitForConnections(1, 300ms).connections, 0);
}

}  // namespace
}  // namespace velkaro
