#include "host/proxy.h"

#include <gtest/gtest.h>

#include "host_test_util.h"
#include "scoped_env.h"
#include "test_support.h"

namespace velkaro {
namespace {

using test::ran;
using test::readTestData;
using test::ScopedEnv;

CommandResult failed(std::string error, std::string out = "", std::string err = "") {
    CommandResult r;
    r.ExitCode = 1;
    r.Error = std::move(error);
    r.Stdout = std::move(out);
    r.Stderr = std::move(err);
    return r;
}

TEST(ReadWinHTTPProxy, Outputs) {
    const struct {
        const char* name;
        CommandResult run;
        std::string want;
    } cases[] = {
        {"proxy set", ran(readTestData("netsh/proxy-set-bypass-none.txt")), "10.0.0.1:8080"},
        // "proxy server" inside the direct-access line does not count: it does not begin it.
        {"direct access", ran(readTestData("netsh/direct-access.txt")), "direct"},
        {"other display language", ran(readTestData("netsh/german-direct-access.txt")), "direct"},
        {"legacy code page bytes", ran(readTestData("netsh/french-cp850-direct.txt")), "direct"},
        {"per-scheme servers", ran(readTestData("netsh/per-scheme-bypass-list.txt")),
         "http=proxy.corp.example:80;https=proxy.corp.example:443"},
        {"nothing after the colon", ran(readTestData("netsh/proxy-server-empty.txt")), ""},
        {"standard error when standard output is empty",
         ran("", readTestData("netsh/proxy-set-bypass-none.txt")), "10.0.0.1:8080"},
        {"standard error ignored when standard output has text",
         ran(readTestData("netsh/direct-access.txt"), "    Proxy Server(s) :  1.2.3.4:80\r\n"),
         "direct"},
        {"label without colon changes nothing", ran("Proxy Server(s) 10.0.0.1\r\n"), "direct"},
        {"later line wins", ran("Proxy Server(s) :  a:1\r\nDirect access (no proxy server).\r\n"),
         "direct"},
        {"label in upper case", ran("PROXY SERVER(S) : Host.Example:8080 \r\n"),
         "Host.Example:8080"},
        {"empty output", ran(""), "direct"},
        {"tool failed", failed("exit status 1", readTestData("netsh/proxy-set-bypass-none.txt")),
         "error: exit status 1"},
        {"tool missing", failed("exec: \"netsh\": executable file not found in %PATH%"),
         "error: exec: \"netsh\": executable file not found in %PATH%"},
    };
    for (const auto& c : cases) {
        const ProxyWinHTTP got = readWinHTTPProxy(c.run);
        EXPECT_EQ(got.Proxy, c.want) << c.name;
        EXPECT_EQ(got.Source, "netsh winhttp show proxy") << c.name;
    }
}

struct WinINETWant {
    int64_t enable;
    std::string server;
    std::string pac;
    bool autoDetect;
};

TEST(ReadWinINETProxy, Fixtures) {
    const struct {
        const char* file;
        WinINETWant want;
    } cases[] = {
        {"reg/enabled-server-then-override.txt",
         {1, "proxy.corp.example:8080 (override: <local>;*.corp.example;10.*)", "", false}},
        {"reg/override-before-server.txt", {1, "proxy.corp.example:8080", "", false}},
        {"reg/disabled-pac-autodetect.txt", {0, "", "http://wpad.corp.example/proxy.pac", true}},
        {"reg/proxyenable-not-dword.txt", {0, "proxy.corp.example:8080", "", false}},
        // Runs of spaces inside a value shrink to one; 0x10 reads as on by its first characters.
        {"reg/autodetect-0x10-spaced-server.txt",
         {1, "http=proxy.corp.example:80; https=proxy.corp.example:443", "", true}},
    };
    for (const auto& c : cases) {
        const std::string text = readTestData(c.file);
        const ProxyWinINET got = readWinINETProxy(ran(text));
        EXPECT_EQ(
            got.Source,
            "reg query HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
        EXPECT_EQ(got.ProxyEnable, c.want.enable) << c.file;
        EXPECT_EQ(got.ProxyServer, c.want.server) << c.file;
        EXPECT_EQ(got.AutoConfigURL, c.want.pac) << c.file;
        EXPECT_EQ(got.AutoDetect, c.want.autoDetect) << c.file;
        EXPECT_EQ(got.RawOutput, text) << c.file;
    }
}

TEST(ReadWinINETProxy, ValueLines) {
    const struct {
        const char* name;
        std::string lines;
        WinINETWant want;
    } cases[] = {
        {"autodetect 0x1", "    AutoDetect    REG_DWORD    0x1\r\n", {0, "", "", true}},
        {"autodetect 0x0", "    AutoDetect    REG_DWORD    0x0\r\n", {0, "", "", false}},
        {"autodetect 1 as text", "    AutoDetect    REG_SZ    1\r\n", {0, "", "", true}},
        {"autodetect 0x01", "    AutoDetect    REG_DWORD    0x01\r\n", {0, "", "", false}},
        {"names and types in any case",
         "    PROXYENABLE    reg_dword    0X1\r\n    proxyserver    REG_SZ    p:1\r\n",
         {1, "p:1", "", false}},
        {"a later line replaces",
         "ProxyServer REG_SZ a:1\nProxyServer REG_SZ b:2\n",
         {0, "b:2", "", false}},
        {"override twice appends twice",
         "ProxyServer REG_SZ a:1\nProxyOverride REG_SZ x\nProxyOverride REG_SZ y\n",
         {0, "a:1 (override: x) (override: y)", "", false}},
        {"a two-field line is skipped", "    ProxyServer    REG_SZ\r\n", {0, "", "", false}},
        {"tabs separate fields", "\tProxyEnable\tREG_DWORD\t0x1\r\n", {1, "", "", false}},
        {"LF line ends",
         "ProxyEnable REG_DWORD 0x1\nProxyServer REG_SZ p:8080\n",
         {1, "p:8080", "", false}},
        {"no final line end", "ProxyEnable REG_DWORD 0x1", {1, "", "", false}},
        {"odd bytes",
         "\xff\xfe ProxyServer REG_SZ x\r\nProxyServer REG_SZ h\xe9:1\r\n",
         {0, "h\xe9:1", "", false}},
    };
    for (const auto& c : cases) {
        const ProxyWinINET got = readWinINETProxy(ran(c.lines));
        EXPECT_EQ(got.ProxyEnable, c.want.enable) << c.name;
        EXPECT_EQ(got.ProxyServer, c.want.server) << c.name;
        EXPECT_EQ(got.AutoConfigURL, c.want.pac) << c.name;
        EXPECT_EQ(got.AutoDetect, c.want.autoDetect) << c.name;
    }
}

TEST(ReadWinINETProxy, KeyMissing) {
    const ProxyWinINET got =
        readWinINETProxy(failed("exit status 1", "", readTestData("reg/key-missing-stderr.txt")));
    EXPECT_EQ(got.RawOutput, "error: exit status 1");
    EXPECT_EQ(got.ProxyEnable, 0);
    EXPECT_EQ(got.ProxyServer, "");
    EXPECT_EQ(got.AutoConfigURL, "");
    EXPECT_FALSE(got.AutoDetect);
    EXPECT_EQ(got.Source,
              "reg query HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
}

TEST(ReadWinINETProxy, StandardErrorWhenStandardOutputIsEmpty) {
    const ProxyWinINET got = readWinINETProxy(ran("", "ProxyEnable REG_DWORD 0x1\r\n"));
    EXPECT_EQ(got.ProxyEnable, 1);
    EXPECT_EQ(got.RawOutput, "ProxyEnable REG_DWORD 0x1\r\n");
}

TEST(ParseProxyEnable, HexThenDecimal) {
    const struct {
        const char* in;
        int64_t want;
    } cases[] = {
        {"0x1", 1},
        {"0x0", 0},
        {"0X1", 1},
        {"0xa", 10},
        {"0xFFFFFFFF", 4294967295},
        {"1", 1},
        {"10", 16},  // hexadecimal is tried first
        {"ff", 255},
        {"-1", -1},
        {"+0x2", 0},  // the prefix is removed only at the very start
        {"0x", 0},
        {"", 0},
        {"yes", 0},
        {"0x1 0x2", 0},
        {"0x8000000000000000", 0},  // beyond 64 bits signed
        {"0x7fffffffffffffff", INT64_MAX},
        {"-8000000000000000", INT64_MIN},
        {"0x-1", -1},
        {" 0x1", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(parseProxyEnable(c.in), c.want) << c.in;
}

TEST(FirstEnvValue, UpperCaseFirstAndTrimmed) {
    const struct {
        const char* name;
        std::optional<std::string> upper, lower;
        std::string want;
    } cases[] = {
        {"upper wins", "http://a:1", "http://b:2", "http://a:1"},
        {"spaces only fall through", "   ", "  http://proxy:3128 ", "http://proxy:3128"},
        {"empty falls through", "", "http://b:2", "http://b:2"},
        {"lower alone", std::nullopt, "http://b:2", "http://b:2"},
        {"none", std::nullopt, std::nullopt, ""},
        {"both blank", " \t", "\r\n", ""},
    };
    for (const auto& c : cases) {
        ScopedEnv u("VELKARO_TEST_PROXY_A", c.upper);
        ScopedEnv l("VELKARO_TEST_PROXY_B", c.lower);
        EXPECT_EQ(firstEnvValue({"VELKARO_TEST_PROXY_A", "VELKARO_TEST_PROXY_B"}), c.want)
            << c.name;
    }
}

TEST(CollectProxyEnv, ReadsTheSixVariables) {
    // Set in an order that gives the same values where names ignore case (Windows).
    ScopedEnv a("HTTP_PROXY", "   ");
    ScopedEnv b("http_proxy", " http://proxy.corp.example:3128 ");
    ScopedEnv d("https_proxy", std::nullopt);
    ScopedEnv c("HTTPS_PROXY", "http://user:hunter2@proxy.corp.example:3128");
    ScopedEnv e("NO_PROXY", std::nullopt);
    ScopedEnv f("no_proxy", "localhost,.corp.example");
    const ProxyEnv env = collectProxyEnv();
    EXPECT_EQ(env.HTTP, "http://proxy.corp.example:3128");
    EXPECT_EQ(env.HTTPS, "http://user:****@proxy.corp.example:3128");
    EXPECT_EQ(env.NoProxy, "localhost,.corp.example");
}

TEST(CollectProxyEnv, NoneSet) {
    ScopedEnv a("HTTP_PROXY", std::nullopt);
    ScopedEnv b("http_proxy", std::nullopt);
    ScopedEnv c("HTTPS_PROXY", std::nullopt);
    ScopedEnv d("https_proxy", std::nullopt);
    ScopedEnv e("NO_PROXY", std::nullopt);
    ScopedEnv f("no_proxy", std::nullopt);
    const ProxyEnv env = collectProxyEnv();
    EXPECT_EQ(env.HTTP, "");
    EXPECT_EQ(env.HTTPS, "");
    EXPECT_EQ(env.NoProxy, "");
}

TEST(ReadWinHTTPProxy, SystemSettingWhenNetshPrintsNeitherPhrase) {
    const WinHTTPDefaultProxy none{};
    const WinHTTPDefaultProxy named{true, " 1.2.3.4:5678 ", ""};
    const WinHTTPDefaultProxy failing{false, "", "The handle is invalid."};
    const struct {
        const char* name;
        CommandResult run;
        std::optional<WinHTTPDefaultProxy> setting;
        std::string want;
        bool asked;
    } cases[] = {
        {"localized direct, none set", ran(readTestData("localized/ja-netsh-winhttp-direct.txt")),
         none, "direct", true},
        {"localized proxy", ran(readTestData("localized/ja-netsh-winhttp-proxy.txt")), named,
         "1.2.3.4:5678", true},
        {"German text", ran(readTestData("netsh/german-direct-access.txt")), named, "1.2.3.4:5678",
         true},
        {"system cannot say", ran(readTestData("localized/ja-netsh-winhttp-proxy.txt")), failing,
         "error: The handle is invalid.", true},
        {"no system setting (native build)",
         ran(readTestData("localized/ja-netsh-winhttp-proxy.txt")), std::nullopt, "direct", true},
        {"empty output", ran(""), named, "1.2.3.4:5678", true},
        // The English text answers by itself.
        {"English direct", ran(readTestData("netsh/direct-access.txt")), named, "direct", false},
        {"English proxy", ran(readTestData("netsh/proxy-set-bypass-none.txt")), none,
         "10.0.0.1:8080", false},
        {"English proxy with nothing after the colon",
         ran(readTestData("netsh/proxy-server-empty.txt")), named, "", false},
        {"tool failed", failed("exit status 1"), named, "error: exit status 1", false},
    };
    for (const auto& c : cases) {
        bool asked = false;
        const ProxyWinHTTP got = readWinHTTPProxy(c.run, [&] {
            asked = true;
            return c.setting;
        });
        EXPECT_EQ(got.Proxy, c.want) << c.name;
        EXPECT_EQ(asked, c.asked) << c.name;
        EXPECT_EQ(got.Source, "netsh winhttp show proxy") << c.name;
    }
}

}  // namespace
}  // namespace velkaro
