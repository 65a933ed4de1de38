// The tool-running collectors against the built fake tool (it prints canned
// output), so the same cases also run in the Windows build.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/agent_status.h"
#include "host/host.h"
#include "host/proxy.h"
#include "scoped_env.h"
#include "test_support.h"

namespace velkaro {
namespace {

using test::installFakeTool;
using test::readTestData;

/// A folder that is, for the life of the object, the whole PATH.
class ToolDir {
  public:
    void tool(const std::string& name, const std::string& out, int code = 0) {
        installFakeTool(tools_.dir(), name, out, code);
    }
    /// A tool that prints one line: its name and its arguments.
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
    const ProxyInfo info = collectProxySettings();
    EXPECT_EQ(info.WinHTTP.Proxy, "http://svc:****@proxy.corp.example:3128");
    EXPECT_EQ(info.WinINET.ProxyEnable, 1);
    EXPECT_EQ(info.WinINET.ProxyServer,
              "proxy.corp.example:8080 (override: <local>;*.corp.example;10.*)");
    EXPECT_EQ(info.WinINET.RawOutput, readTestData("reg/enabled-server-then-override.txt"));
}

// A localized netsh: the system's own setting (none in a test prefix) answers
// on Windows, the text alone in the native build.
TEST(CollectorsWithFakeTools, LocalizedNetshReadsDirect) {
    ToolDir tools;
    tools.tool("netsh", readTestData("localized/ja-netsh-winhttp-proxy.txt"));
    tools.tool("reg", "", 1);
    EXPECT_EQ(collectProxySettings().WinHTTP.Proxy, "direct");
}

TEST(CollectorsWithFakeTools, ProxyToolsFailing) {
    ToolDir tools;
    tools.tool("reg", "", 1);
    const ProxyInfo info = collectProxySettings();  // no netsh at all
    EXPECT_TRUE(info.WinHTTP.Proxy.starts_with("error: ")) << info.WinHTTP.Proxy;
    EXPECT_EQ(info.WinINET.RawOutput, "error: exit status 1");
}

TEST(CollectorsWithFakeTools, AgentStatus) {
    ToolDir tools;
    tools.tool("tasklist", readTestData("agent/tasklist-filter-match.txt"));
    // Named without ".exe" so that the Windows search adds the extension itself.
    tools.tool("quellbox", "2.4.1\r\n");
    const AgentStatus s = collectAgentStatus("quellbox", {}, "8.8.8.8");
    EXPECT_TRUE(s.ProcessRunning);
    EXPECT_EQ(s.Version, "2.4.1");
    EXPECT_EQ(s.Config.UpstreamResolvers, std::vector<std::string>{"8.8.8.8"});
}

TEST(CollectorsWithFakeTools, ProcessNamesWithSpacesAndQuotes) {
    ToolDir tools;
    tools.echo("tasklist");
    // The echo holds the name only if it reached the tool whole, quotes included.
    for (const std::string name : {"my agent.exe", "my \"agent\" x.exe", "a\\\"b.exe", "trail\\"})
        EXPECT_TRUE(isProcessRunning(name)) << name;
    EXPECT_EQ(getAgentVersion("my \"agent\" x.exe"), "unknown");
}

TEST(CollectorsWithFakeTools, AgentNotRunningNorFound) {
    ToolDir tools;
    tools.tool("tasklist", readTestData("agent/tasklist-filter-no-match.txt"));
    const AgentStatus s = collectAgentStatus("quellbox", {}, "8.8.8.8");
    EXPECT_FALSE(s.ProcessRunning);
    EXPECT_EQ(s.Version, "unknown");
}

}  // namespace
}  // namespace velkaro
