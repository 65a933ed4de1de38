// Shell stand-ins that report exactly which arguments reached them and write
// to standard error, which the canned fake tool cannot do.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "netconfig/netconfig.h"
#include "test_support.h"
#include "util/sys.h"

namespace velkaro {
namespace {

/// sh single-quoting of arbitrary bytes (no NULs).
std::string shQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

/// A script that prints its argument count and each argument in brackets to
/// standard output, then `err` to standard error.
void writeScript(const std::filesystem::path& dir, const std::string& name,
                 const std::string& err) {
    std::string script =
        "#!/bin/sh\nprintf '%s\\n' \"$#\"\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n";
    if (!err.empty()) script += "printf '%s' " + shQuote(err) + " >&2\n";
    test::writeFileBytes(dir / name, script);
    std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
}

/// A script that writes `err` to standard error only and fails.
void writeStderrOnlyScript(const std::filesystem::path& dir, const std::string& name,
                           const std::string& err) {
    test::writeFileBytes(dir / name, "#!/bin/sh\nprintf '%s' " + shQuote(err) + " >&2\nexit 1\n");
    std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
}

class ScopedSearchPath {
  public:
    explicit ScopedSearchPath(const std::filesystem::path& dir) : saved_(sys::getEnv("PATH")) {
        sys::setEnv("PATH", dir.string());
    }
    ~ScopedSearchPath() { sys::setEnv("PATH", saved_); }
    ScopedSearchPath(const ScopedSearchPath&) = delete;
    ScopedSearchPath& operator=(const ScopedSearchPath&) = delete;

  private:
    std::optional<std::string> saved_;
};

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
    std::string script =
        "#!/bin/sh\n[ \"$#\" = 3 ] && [ \"$1\" = query ] && [ \"$3\" = /s ] && "
        "[ \"$2\" = 'HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces' ] "
        "|| exit 0\n"
        "printf 'HKEY_LOCAL_MACHINE\\\\x\\\\{ok}\\r\\n    NameServer    REG_SZ    "
        "10.0.0.1\\r\\n'\n";
    test::writeFileBytes(dir.path() / "reg", script);
    std::filesystem::permissions(dir.path() / "reg", std::filesystem::perms::owner_all);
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
