// Shell stand-ins that report exactly which arguments reached them and write
// to standard error, which the canned fake tool cannot do.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fake_tools_posix.h"
#include "netconfig/netconfig.h"
#include "scoped_env.h"
#include "test_support.h"

namespace velkaro {
namespace {

using test::ScopedSearchPath;
using test::shQuote;
using test::writeShellScript;

/// A script that prints its argument count and each argument in brackets to
/// standard output, then `err` to standard error.
void writeScript(const std::filesystem::path& dir, const std::string& name,
                 const std::string& err) {
    std::string body = "printf '%s\\n' \"$#\"\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n";
    if (!err.empty()) body += "printf '%s' " + shQuote(err) + " >&2\n";
    writeShellScript(dir / name, body);
}

/// A script that writes `err` to standard error only and fails.
void writeStderrOnlyScript(const std::filesystem::path& dir, const std::string& name,
                           const std::string& err) {
    writeShellScript(dir / name, "printf '%s' " + shQuote(err) + " >&2\nexit 1\n");
}

TEST(CollectorArgumentsPosixTest, EachToolGetsItsArgumentsAsSeparateWords) {
    test::TempDir dir;
    writeScript(dir.path(), "ping", "");
    writeScript(dir.path(), "ipconfig", "");
    ScopedSearchPath path(dir.path());

    struct Case {
        std::string target;
        std::string command;
        std::string stdoutText;
    };
    const Case cases[] = {
        {"127.0.0.1", "ping -n 3 127.0.0.1", "3\n[-n]\n[3]\n[127.0.0.1]\n"},
        {"", "ping -n 3 ", "3\n[-n]\n[3]\n[]\n"},
        {"local host", "ping -n 3 local host", "3\n[-n]\n[3]\n[local host]\n"},
    };
    for (const auto& c : cases) {
        CommandResult r = pingHost(c.target);
        EXPECT_EQ(r.Command, c.command);
        EXPECT_EQ(r.Stdout, c.stdoutText);
        EXPECT_TRUE(r.Success);
    }

    NetworkDiagnostics net;
    collectIPConfig(net);
    EXPECT_EQ(net.IPConfigRaw, "1\n[/all]\n");
}

TEST(CollectorArgumentsPosixTest, RegistryQueryIsRecursiveOverTheInterfacesKey) {
    test::TempDir dir;
    ScopedSearchPath path(dir.path());
    // Prints one entry only when the arguments are exactly the expected ones.
    std::string body =
        "[ \"$#\" = 3 ] && [ \"$1\" = query ] && [ \"$3\" = /s ] && "
        "[ \"$2\" = 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces' ] "
        "|| exit 0\n"
        "printf 'HKEY_LOCAL_MACHINE\\\\x\\\\{ok}\\r\\n    NameServer    REG_SZ    "
        "10.0.0.1\\r\\n'\n";
    writeShellScript(dir.path() / "reg", body);
    auto entries = collectRegistryDNS();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Interface, "{ok}");
}

TEST(CollectorErrorOutputPosixTest, StandardErrorIsReadWhenStandardOutputIsEmpty) {
    test::TempDir dir;
    writeStderrOnlyScript(dir.path(), "ipconfig", "Default Gateway . . : 10.0.0.1\r\n");
    writeStderrOnlyScript(
        dir.path(), "reg",
        "HKEY_LOCAL_MACHINE\\x\\{e}\r\n    DhcpNameServer    REG_SZ    10.0.0.2\r\n");
    ScopedSearchPath path(dir.path());

    NetworkDiagnostics net;
    collectIPConfig(net);
    EXPECT_EQ(net.IPConfigRaw, "Default Gateway . . : 10.0.0.1\r\n");
    EXPECT_EQ(parseDefaultGateway(net.IPConfigRaw), "10.0.0.1");

    auto entries = collectRegistryDNS();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].DhcpNameServer, std::vector<std::string>{"10.0.0.2"});

    writeStderrOnlyScript(
        dir.path(), "reg",
        "ERROR: The system was unable to find the specified registry key or value.\r\n");
    EXPECT_TRUE(collectRegistryDNS().empty());
}

}  // namespace
}  // namespace velkaro
