/*
 * Checks how the output of a registry query becomes one DNS entry per interface. A key line opens
 * an interface, and the value lines below it fill its static and DHCP server lists until the next
 * key line. An interface for which no server was found yields no entry, so the result may be
 * shorter than the list of keys. The expected entries are compared in order, through one helper
 * shared by the tests.
 */
#include "netconfig/registry_dns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace velkaro {
namespace {

using Strings = std::vector<std::string>;

constexpr const char* kKey =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";

// Field order matters: the cases fill this by position, with the static servers before the DHCP
// ones.
struct Expected {
    std::string interface;
    Strings nameServer;
    Strings dhcpNameServer;
    std::string subpath;
};

// Compares entry by entry, so the order of the result is part of the check; `what` names the
// failing input.
void expectEntries(const std::vector<RegistryDNS>& got, const std::vector<Expected>& want,
                   const std::string& what) {
    // A fatal assertion leaves only this helper, so the loop never indexes past a short result,
    // while the calling test goes on to its next case.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].Interface, want[i].interface) << what << " #" << i;
        EXPECT_EQ(got[i].NameServer, want[i].nameServer) << what << " #" << i;
        EXPECT_EQ(got[i].DhcpNameServer, want[i].dhcpNameServer) << what << " #" << i;
        EXPECT_EQ(got[i].RegistrySubpath, want[i].subpath) << what << " #" << i;
        EXPECT_EQ(got[i].ParseError, "");
    }
}

TEST(RegistryDNSTest, QueryOutput) {
    // RegistrySubpath is expected to be the full key line, not only the part below a common root,
    // so the expected values are built from the whole key.
    std::string key = kKey;
    expectEntries(parseRegistryDNS(test::readTestData("registry/interfaces-query.txt")),
                  {
                      {"{0c4a6b1e-7d2f-4e58-9a31-5b7c2d8e9f10}",
                       {"10.0.0.1", "10.0.0.2"},
                       {"192.168.1.1"},
                       key + "\\{0c4a6b1e-7d2f-4e58-9a31-5b7c2d8e9f10}"},
                      {"{1d5b7c2f-8e3a-4f69-ab42-6c8d3e9fa021}",
                       {},
                       {"192.168.1.1"},
                       key + "\\{1d5b7c2f-8e3a-4f69-ab42-6c8d3e9fa021}"},
                      // Upper-case value names and a lower-case type count; REG_EXPAND_SZ does
                      // not; the lower-case key line opens nothing, so its value lands here.
                      {"{3f7d9e4b-a05c-4b8b-cd64-8eaf5abc2243}",
                       {"1.1.1.1"},
                       {"10.9.9.9"},
                       key + "\\{3f7d9e4b-a05c-4b8b-cd64-8eaf5abc2243}"},
                      // A multi-string joined by \0 stays one item; a later line replaces the list.
                      {"{5b9fb06d-c27e-4dad-ef86-a0c17cde4465}",
                       {"10.1.1.1\\010.1.1.2"},
                       {"9.9.9.9"},
                       key + "\\{5b9fb06d-c27e-4dad-ef86-a0c17cde4465}"},
                  },
                  "interfaces-query.txt");
}

TEST(RegistryDNSTest, LineShapes) {
    // The interface name is what follows the last backslash, here "{abc}". A key without a
    // backslash is its own name, as the HKEY_LOCAL_MACHINE case shows.
    std::string k = std::string(kKey) + "\\{abc}";
    struct Case {
        std::string text;
        std::vector<Expected> entries;
    };
    const Case cases[] = {
        {k + "\r\n    NameServer    REG_SZ    10.0.0.1,10.0.0.2\r\n",
         {{"{abc}", {"10.0.0.1", "10.0.0.2"}, {}, k}}},
        {k + "\r\n\tDhcpNameServer\tREG_SZ\t10.0.0.1 10.0.0.1 10.0.0.3\r\n",
         {{"{abc}", {}, {"10.0.0.1", "10.0.0.3"}, k}}},
        {k + "\r\n    NameServer    REG_SZ    \r\n    DhcpNameServer    REG_SZ    10.0.0.9\r\n",
         {{"{abc}", {}, {"10.0.0.9"}, k}}},
        {k + "\r\n    NameServer    REG_SZ    \r\n    DhcpNameServer    REG_SZ\r\n", {}},
        {k + "\r\n    NameServer    REG_DWORD    0x1\r\n", {}},
        {k + "\r\n    nameserver    REG_MULTI_SZ    10.0.0.1\r\n",
         {{"{abc}", {"10.0.0.1"}, {}, k}}},
        {k + "\r\n    NameServers    REG_SZ    10.0.0.1\r\n", {}},
        // The type is compared upper-cased: LONG S upper-cases to S.
        {k + "\r\n    NameServer    reg_multi_sz    10.0.0.1\r\n",
         {{"{abc}", {"10.0.0.1"}, {}, k}}},
        {k + "\r\n    NameServer    REG_\xC5\xBFZ    10.0.0.1\r\n",
         {{"{abc}", {"10.0.0.1"}, {}, k}}},
        {k + "\r\n    NameServer    REG_SZX    10.0.0.1\r\n", {}},
        {k + "\r\n    NameServer    REG_SZ    10.0.0.1\r\n    NameServer    REG_SZ    10.0.0.2\r\n",
         {{"{abc}", {"10.0.0.2"}, {}, k}}},
        // Values before the first key line belong to no interface.
        {"    NameServer    REG_SZ    10.0.0.1\r\n" + k + "\r\n", {}},
        // A key line is recognised with case; it is trimmed.
        {"   " + k + "   \r\n    NameServer    REG_SZ    10.0.0.1\r\n",
         {{"{abc}", {"10.0.0.1"}, {}, k}}},
        {"HKEY_LOCAL_MACHINE\r\n    NameServer    REG_SZ    10.0.0.1\r\n",
         {{"HKEY_LOCAL_MACHINE", {"10.0.0.1"}, {}, "HKEY_LOCAL_MACHINE"}}},
        {"\r\n   \r\n", {}},
        {"", {}},
    };
    for (const auto& c : cases) expectEntries(parseRegistryDNS(c.text), c.entries, c.text);
}

// The collector falls back to standard error, so the tool's own error message can reach this
// parser. It holds no key line and must give an empty list, not a bogus interface.
TEST(RegistryDNSTest, ErrorTextGivesNothing) {
    EXPECT_TRUE(parseRegistryDNS(test::readTestData("registry/key-not-found-stderr.txt")).empty());
}

}  // namespace
}  // namespace velkaro
