// The tool-running collectors against the built fake tool (it prints canned
// output), so the same cases also run in the Windows build.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/agent_status.h"
#include "host/host.h"
#include "host/proxy.h"
#include "report/yaml_writer.h"
#include "scoped_env.h"
#include "test_support.h"
#include "util/process.h"

namespace velkaro {
namespace {

using test::installFakeTool;
using test::readTestData;

/// A folder that is, for the life of the object, the whole PATH.
class ToolDir {
  public:
    const std::filesystem::path& dir() const { return tools_.dir(); }
    void tool(const std::string& name, const std::string& out, int code = 0) {
        installFakeTool(tools_.dir(), name, out, code);
    }
    /// A tool that prints a line naming itself, then each argument on a line of its own.
    void echo(const std::string& name) {
        installFakeTool(tools_.dir(), name, "");
        std::filesystem::remove(tools_.dir() / (name + ".out"));
    }

  private:
    test::ToolPathDir tools_;
};

TEST(CollectorsWithFakeTools, ProxySettings) {
    ToolDir tools;
    tools.tool("netsh", readTestData("netsh/proxy-with-credentials.txt"));
    tools.tool("reg", readTestData("reg/enabled-server-then-override.txt"));
    EXPECT_EQ(collectWinHTTPProxy().Proxy, "http://svc:****@proxy.corp.example:3128");
    const ProxyWinINET winINET = collectWinINETProxy();
    EXPECT_EQ(winINET.ProxyEnable, 1);
    EXPECT_EQ(winINET.ProxyServer,
              "proxy.corp.example:8080 (override: <local>;*.corp.example;10.*)");
    EXPECT_EQ(winINET.RawOutput, readTestData("reg/enabled-server-then-override.txt"));
}

// Every place a proxy value is stored, with passwords that hold the characters
// a naive reader splits at: the masked form is exact and the password is
// nowhere in the report.
TEST(CollectorsWithFakeTools, ProxyPasswordsNeverReachTheReport) {
    const char* passwords[] = {"s3cr/et",
                               "pa,ss",
                               "pa;ss",
                               "p@ss",
                               "pa:ss",
                               "100%25sure",
                               "pa ss w",
                               "p\xc3\xa4ssw\xc3\xb6rd",
                               "\xd0\xbf\xd0\xb0\xd1\x80\xd0\xbe\xd0\xbb\xd1\x8c"};
    for (const std::string pw : passwords) {
        SCOPED_TRACE(pw);
        ToolDir tools;
        const std::string server = "http://bob:" + pw + "@proxy.corp:3128";
        const std::string script = "https://bob:" + pw + "@wpad.corp/proxy.pac";
        tools.tool("netsh", "\r\nCurrent WinHTTP proxy settings:\r\n\r\n    Proxy Server(s) :  " +
                                server + "\r\n    Bypass List     :  (none)\r\n\r\n");
        const std::string raw =
            "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet "
            "Settings\r\n    ProxyEnable    REG_DWORD    0x1\r\n    ProxyServer    REG_SZ    " +
            server + "\r\n    AutoConfigURL    REG_SZ    " + script + "\r\n\r\n";
        tools.tool("reg", raw);
        test::ScopedEnv http("HTTP_PROXY", server);
        test::ScopedEnv https("HTTPS_PROXY", "socks5h://bob:" + pw + "@10.0.0.1:1080");

        Diagnostics diag;
        diag.Proxy.WinHTTP = collectWinHTTPProxy();
        diag.Proxy.WinINET = collectWinINETProxy();
        diag.Proxy.Env = collectProxyEnv();
        const std::string masked = "http://bob:****@proxy.corp:3128";
        EXPECT_EQ(diag.Proxy.WinHTTP.Proxy, masked);
        EXPECT_EQ(diag.Proxy.WinINET.ProxyServer, masked);
        EXPECT_EQ(diag.Proxy.WinINET.AutoConfigURL, "https://bob:****@wpad.corp/proxy.pac");
        std::string rawMasked = raw;
        rawMasked.replace(rawMasked.find(server), server.size(), masked);
        rawMasked.replace(rawMasked.find(script), script.size(),
                          "https://bob:****@wpad.corp/proxy.pac");
        EXPECT_EQ(diag.Proxy.WinINET.RawOutput, rawMasked);
        EXPECT_EQ(diag.Proxy.Env.HTTP, masked);
        EXPECT_EQ(diag.Proxy.Env.HTTPS, "socks5h://bob:****@10.0.0.1:1080");
        const std::string report = renderYAML(diag);
        EXPECT_EQ(report.find(pw), std::string::npos) << report;
    }
}

// The reg output is masked value by value before it is read: an "@" in a
// PAC address's query or in the bypass list leaves them as they are, and a
// password across a line feed leaves no part of itself in any field.
TEST(CollectorsWithFakeTools, WinINETValuesMaskedOneByOne) {
    const std::string key =
        "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet "
        "Settings\r\n    ProxyEnable    REG_DWORD    0x1\r\n";
    {
        ToolDir tools;
        const std::string raw =
            key +
            "    ProxyServer    REG_SZ    proxy.corp.example:8080\r\n"
            "    ProxyOverride    REG_SZ    <local>;*.corp.example;it@corp.example\r\n"
            "    AutoConfigURL    REG_SZ    "
            "http://pac.corp.example:8080/proxy.pac?owner=it@corp.example\r\n\r\n";
        tools.tool("reg", raw);
        const ProxyWinINET w = collectWinINETProxy();
        EXPECT_EQ(w.ProxyServer,
                  "proxy.corp.example:8080 (override: <local>;*.corp.example;it@corp.example)");
        EXPECT_EQ(w.AutoConfigURL, "http://pac.corp.example:8080/proxy.pac?owner=it@corp.example");
        EXPECT_EQ(w.RawOutput, raw);
    }
    {
        ToolDir tools;
        tools.tool("reg",
                   key +
                       "    ProxyServer    REG_SZ    http://bob:first\nsecond@proxy.corp:3128\r\n"
                       "    ProxyOverride    REG_SZ    <local>\r\n\r\n");
        const ProxyWinINET w = collectWinINETProxy();
        EXPECT_EQ(w.ProxyServer, "http://bob:**** (override: <local>)");
        EXPECT_EQ(w.RawOutput,
                  key +
                      "    ProxyServer    REG_SZ    http://bob:****\n****@proxy.corp:3128\r\n"
                      "    ProxyOverride    REG_SZ    <local>\r\n\r\n");
    }
}

// A localized netsh: the system's own setting (none in a test prefix) answers
// on Windows, the text alone in the native build.
TEST(CollectorsWithFakeTools, LocalizedNetshReadsDirect) {
    ToolDir tools;
    tools.tool("netsh", readTestData("localized/ja-netsh-winhttp-proxy.txt"));
    tools.tool("reg", "", 1);
    EXPECT_EQ(collectWinHTTPProxy().Proxy, "direct");
}

TEST(CollectorsWithFakeTools, ProxyToolsFailing) {
    ToolDir tools;
    tools.tool("reg", "", 1);
    const ProxyWinHTTP winHTTP = collectWinHTTPProxy();  // no netsh at all
    EXPECT_TRUE(winHTTP.Proxy.starts_with("error: ")) << winHTTP.Proxy;
    EXPECT_EQ(collectWinINETProxy().RawOutput, "error: exit status 1");
}

TEST(CollectorsWithFakeTools, ProcessNamesWithSpacesAndQuotes) {
    ToolDir tools;
    tools.echo("tasklist");
    // The filter must reach the tool as one argument, quotes and backslashes
    // included: the echo prints each argument on a line of its own.
    for (const std::string name : {"my agent.exe", "my \"agent\" x.exe", "a\\\"b.exe", "trail\\"}) {
        EXPECT_TRUE(isProcessRunning(name)) << name;
        EXPECT_EQ(runCommand("tasklist", {"/FI", "IMAGENAME eq " + name}).Stdout,
                  "fake tasklist\n/FI\nIMAGENAME eq " + name + "\n");
    }
    EXPECT_EQ(getAgentVersion("my \"agent\" x.exe", tools.dir().string()), "unknown");
}

}  // namespace
}  // namespace velkaro
