// The proxy collectors against fake netsh and reg on PATH.
#include <gtest/gtest.h>

#include "fake_tools_posix.h"
#include "host/host.h"
#include "host/proxy.h"
#include "scoped_env.h"

namespace velkaro {
namespace {

using test::FakeTools;
using test::readTestData;
using test::ScopedEnv;

/// A tool that prints `out` only for exactly `args`; otherwise it complains
/// and exits 9, which shows up as "error: exit status 9".
void fakeExpecting(FakeTools& tools, const std::string& name, const std::vector<std::string>& args,
                   const std::string& out) {
    tools.printer(name + ".ok", out);
    std::string test = "[ $# -eq " + std::to_string(args.size()) + " ]";
    for (size_t i = 0; i < args.size(); ++i)
        test += " && [ \"$" + std::to_string(i + 1) + "\" = " + FakeTools::shQuote(args[i]) + " ]";
    tools.script(name, "if " + test + "; then exec " +
                           FakeTools::shQuote(tools.dir().string() + "/" + name + ".ok") +
                           "; fi\necho \"unexpected arguments: $*\" >&2\nexit 9");
}

const std::vector<std::string> kNetshArgs = {"winhttp", "show", "proxy"};
const std::vector<std::string> kRegArgs = {
    "query", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"};

TEST(CollectWinHTTPProxy, ReadsNetshAndMasksThePassword) {
    FakeTools tools;
    fakeExpecting(tools, "netsh", kNetshArgs, readTestData("netsh/proxy-with-credentials.txt"));
    const ProxyWinHTTP p = collectWinHTTPProxy();
    EXPECT_EQ(p.Source, "netsh winhttp show proxy");
    EXPECT_EQ(p.Proxy, "http://svc:****@proxy.corp.example:3128");
}

TEST(CollectWinHTTPProxy, ToolFailures) {
    {
        FakeTools tools;
        const ProxyWinHTTP p = collectWinHTTPProxy();
        EXPECT_EQ(p.Source, "netsh winhttp show proxy");
        EXPECT_TRUE(p.Proxy.starts_with("error: ")) << p.Proxy;
    }
    {
        FakeTools tools;
        tools.printer("netsh", readTestData("netsh/proxy-set-bypass-none.txt"), "", 1);
        EXPECT_EQ(collectWinHTTPProxy().Proxy, "error: exit status 1");
    }
}

TEST(CollectWinINETProxy, ReadsRegAndMasksEveryValue) {
    FakeTools tools;
    fakeExpecting(tools, "reg", kRegArgs, readTestData("reg/credentials.txt"));
    const ProxyWinINET w = collectWinINETProxy();
    EXPECT_EQ(w.ProxyEnable, 1);
    EXPECT_EQ(w.ProxyServer, "http://jdoe:****@proxy.corp.example:3128");
    EXPECT_EQ(w.AutoConfigURL, "https://jdoe:****@wpad.corp.example/proxy.pac");
    EXPECT_EQ(w.RawOutput.find("pa:ss@word"), std::string::npos);
    EXPECT_EQ(w.RawOutput.find("pac-secret"), std::string::npos);
    EXPECT_NE(w.RawOutput.find(
                  "    ProxyServer    REG_SZ    http://jdoe:****@proxy.corp.example:3128\r\n"),
              std::string::npos);
}

TEST(CollectWinINETProxy, KeyMissing) {
    FakeTools tools;
    tools.printer("reg", "", readTestData("reg/key-missing-stderr.txt"), 1);
    const ProxyWinINET w = collectWinINETProxy();
    EXPECT_EQ(w.RawOutput, "error: exit status 1");
    EXPECT_EQ(w.ProxyEnable, 0);
    EXPECT_EQ(w.ProxyServer, "");
    EXPECT_EQ(w.Source,
              "reg query HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
}

TEST(ProxyViews, AllThree) {
    FakeTools tools;
    fakeExpecting(tools, "netsh", kNetshArgs, readTestData("netsh/direct-access.txt"));
    fakeExpecting(tools, "reg", kRegArgs, readTestData("reg/enabled-server-then-override.txt"));
    ScopedEnv a("HTTP_PROXY", "http://ops:t0ps3cret@proxy.corp.example:3128");
    ScopedEnv b("HTTPS_PROXY", std::nullopt);
    ScopedEnv c("https_proxy", std::nullopt);
    ScopedEnv d("NO_PROXY", std::nullopt);
    ScopedEnv e("no_proxy", std::nullopt);
    ProxyInfo info;
    info.WinHTTP = collectWinHTTPProxy();
    info.WinINET = collectWinINETProxy();
    info.Env = collectProxyEnv();
    EXPECT_EQ(info.WinHTTP.Proxy, "direct");
    EXPECT_EQ(info.WinINET.ProxyServer,
              "proxy.corp.example:8080 (override: <local>;*.corp.example;10.*)");
    EXPECT_EQ(info.WinINET.RawOutput, readTestData("reg/enabled-server-then-override.txt"));
    EXPECT_EQ(info.Env.HTTP, "http://ops:****@proxy.corp.example:3128");
    EXPECT_EQ(info.Env.HTTPS, "");
    EXPECT_EQ(info.Env.NoProxy, "");
}

}  // namespace
}  // namespace velkaro
