// Issue codes come from the summary's own texts: each rule's issue, made by
// the summary rules themselves, gets its code; near misses are "other".
#include "triage/issue_codes.h"

#include <gtest/gtest.h>

#include <set>

#include "report/summary.h"

namespace velkaro::triage {
namespace {

// A record on which every rule passes.
Diagnostics healthy() {
    Diagnostics d;
    d.Agent.ProcessRunning = true;
    d.Network.GatewayPing.Success = true;
    d.Network.InternetPing.Success = true;
    d.DNS.SystemLookup.Success = true;
    return d;
}

TEST(IssueCodes, EachRuleOfTheSummaryHasItsCode) {
    struct Case {
        const char* code;
        void (*breakIt)(Diagnostics&);
    };
    const Case cases[] = {
        {"agent-not-running", [](Diagnostics& d) { d.Agent.ProcessRunning = false; }},
        {"gateway-unreachable", [](Diagnostics& d) { d.Network.GatewayPing.Success = false; }},
        {"internet-unreachable", [](Diagnostics& d) { d.Network.InternetPing.Success = false; }},
        {"canary-lookup-failed",
         [](Diagnostics& d) {
             d.DNS.SystemLookup.Success = false;
             d.DNS.SystemLookup.Error = "no such host";
         }},
        {"registry-dns-zero",
         [](Diagnostics& d) {
             d.Network.RegistryDNS.push_back({"{A}", {"0.0.0.0", "8.8.8.8"}, {"192.168.1.1"}});
         }},
        {"registry-dns-public",
         [](Diagnostics& d) {
             d.Network.RegistryDNS.push_back({"{B}", {"8.8.8.8"}, {"192.168.1.1"}});
         }},
        {"api-tls-failed",
         [](Diagnostics& d) {
             d.APIs.push_back({"api.example.net",
                               {"203.0.113.5"},
                               "",
                               {{"203.0.113.5", "api.example.net", 443, false,
                                 "connect to 203.0.113.5:443: timed out", 5000}}});
         }},
        {"proxy-detection-error",
         [](Diagnostics& d) { d.Proxy.WinHTTP.Proxy = "error: netsh failed"; }},
        {"agent-files-missing",
         [](Diagnostics& d) {
             d.Artifacts.Missing = {"a", "b"};
         }},
    };
    std::set<std::string> seen;
    for (const Case& c : cases) {
        Diagnostics d = healthy();
        c.breakIt(d);
        const Summary s = collectSummary(d);
        ASSERT_EQ(s.Issues.size(), 1u) << c.code;
        EXPECT_EQ(issueCode(s.Issues[0]), c.code) << s.Issues[0];
        seen.insert(c.code);
    }
    for (std::string_view code : kIssueCodes) {
        if (code != "other") {
            EXPECT_TRUE(seen.count(std::string(code))) << code;
        }
    }
}

TEST(IssueCodes, NearMissesAreOther) {
    const char* texts[] = {
        "",
        "Quellbox process not running!",
        "quellbox process not running",
        "Gateway ping failed: timeout",
        "Canary lookup failed",  // without the ": " the rule writes
        "TLS to host failed: x",
        "TLS to host (1.2.3.4) failed",
        "Registry DNS override uses",
        "Missing agent files:",
        "Something new in a later version",
    };
    for (const char* t : texts) EXPECT_EQ(issueCode(t), "other") << t;
}

TEST(IssueCodes, APITLSIssueParts) {
    const auto p =
        splitAPITLSIssue("TLS to api (x) (10.0.0.1) failed: connect (10.0.0.1) failed: refused");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->host, "api (x)");
    EXPECT_EQ(p->address, "10.0.0.1");
    EXPECT_EQ(p->error, "connect (10.0.0.1) failed: refused");
}

TEST(IssueCodes, PresentedCertificate) {
    struct Case {
        std::string error;
        bool named;
        std::string reason, subject, issuer;
    };
    const Case cases[] = {
        {"handshake: verify failed; presented \"localhost\" issued by \"Test Inspection CA\"", true,
         "handshake: verify failed", "localhost", "Test Inspection CA"},
        // Escapes as the probes write them: quotes, backslashes, control
        // characters, bytes that are not UTF-8, characters by code point.
        {R"(x; presented "a\"b\\c" issued by "Corp \x01\xff \u00e9\U0001F600 \t")", true, "x",
         "a\"b\\c", "Corp \x01\xff \xC3\xA9\xF0\x9F\x98\x80 \t"},
        // The tail's words inside the subject.
        {R"(x; presented "; presented " issued by "I")", true, "x", "; presented ", "I"},
        // The reason may hold the words too.
        {R"(a; presented "b" issued by "c"; presented "s" issued by "i")", true,
         R"(a; presented "b" issued by "c")", "s", "i"},
        {"x; presented \"s\" issued by \"i\" and more", false, "", "", ""},
        {"x; presented \"s\" issued by \"i", false, "", "", ""},
        {"x; presented \"s\\q\" issued by \"i\"", false, "", "", ""},
        {"connect to 1.2.3.4:443: connection refused", false, "", "", ""},
    };
    for (const Case& c : cases) {
        const auto p = splitPresented(c.error);
        ASSERT_EQ(p.has_value(), c.named) << c.error;
        if (!p) continue;
        EXPECT_EQ(p->reason, c.reason) << c.error;
        EXPECT_EQ(p->subject, c.subject) << c.error;
        EXPECT_EQ(p->issuer, c.issuer) << c.error;
    }
}

TEST(IssueCodes, InterceptorOnlyFromAFailedAPIProbe) {
    EXPECT_EQ(interceptorOf("TLS to api (1.2.3.4) failed: verify; presented \"api\" issued by "
                            "\"Inspect CA\""),
              "Inspect CA");
    EXPECT_EQ(interceptorOf("TLS to api (1.2.3.4) failed: connection refused"), "");
    EXPECT_EQ(interceptorOf("Proxy detection error: x; presented \"a\" issued by \"b\""), "");
}

}  // namespace
}  // namespace velkaro::triage
