// Reading nslookup output: only the answer's addresses count, and a run that
// printed no answer is a failure whatever the exit status.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "probes/nslookup.h"
#include "test_support.h"

namespace velkaro {
namespace {

using test::readTestData;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string fixture(const char* name) {
    return name[0] ? readTestData(std::string("nslookup/") + name) : "";
}

TEST(NslookupResult, FixtureTable) {
    // clang-format off
    const struct {
        const char* out;  // fixture of standard output
        const char* err;  // fixture of standard error, "" for none
        bool runOK;       // the runner's Success
        const char* runError;
        std::vector<std::string> ips;
        bool success;
        const char* error;
    } cases[] = {
        {"unknown-server-single-address-querytype-a.txt", "", true, "", {"172.217.24.68"}, true, ""},
        {"unknown-server-addresses-ipv6-ipv4.txt", "", true, "",
         {"2a02:ec80:300:ed1a::1", "185.15.59.224"}, true, ""},
        {"success-named-server-dns-google-addresses.txt", "", true, "",
         {"2a00:1450:4017:800::200e", "216.58.212.14"}, true, ""},
        {"agent-answer-loopback.txt", "", true, "", {"192.0.2.10"}, true, ""},
        {"addresses-aliases-duplicates.txt", "", true, "",
         {"2001:db8::10", "192.0.2.10", "192.0.2.11"}, true, ""},
        // The agent did not answer: exit status 0, but no answer at all.
        {"nxdomain.stdout.txt", "nxdomain.stderr.txt", true, "", {}, false,
         "*** UnKnown can't find canary.example.test: Non-existent domain"},
        {"timeout.stdout.txt", "timeout.stderr.txt", true, "", {}, false,
         "*** Request to UnKnown timed-out"},
        {"server-unreachable.stdout.txt", "server-unreachable.stderr.txt", true, "", {}, false,
         "*** Can't find server name for address 127.0.0.1: Timed out; "
         "*** Request to UnKnown timed-out"},
        {"nxdomain.stdout.txt", "", true, "", {}, false, "no answer"},
        // A failed run keeps what it printed, and its own error text.
        {"agent-answer-loopback.txt", "", false, "exit status 1", {"192.0.2.10"}, false,
         "exit status 1"},
        {"nxdomain.stdout.txt", "nxdomain.stderr.txt", false, "exit status 0xc000013a", {}, false,
         "exit status 0xc000013a"},
        {"", "", false, "exec: \"nslookup\": executable file not found in %PATH%", {}, false,
         "exec: \"nslookup\": executable file not found in %PATH%"},
    };
    // clang-format on
    for (const auto& c : cases) {
        CommandResult run;
        run.Success = c.runOK;
        run.ExitCode = c.runOK ? 0 : 1;
        run.Error = c.runError;
        run.Stdout = fixture(c.out);
        run.Stderr = fixture(c.err);
        DNSTestResult r = nslookupResult("canary.example.test", "127.0.0.1", run);
        SCOPED_TRACE(std::string(c.out) + " / " + c.err + " / " + c.runError);
        EXPECT_EQ(r.IPs, c.ips);
        EXPECT_EQ(r.Success, c.success);
        EXPECT_EQ(r.Error, c.error);
        EXPECT_EQ(r.FQDN, "canary.example.test");
        EXPECT_EQ(r.Server, "127.0.0.1");
        EXPECT_EQ(r.Resolver, "127.0.0.1");
    }
}

TEST(ParseIPsFromNslookup, AnswerRules) {
    const struct {
        const char* out;
        std::vector<std::string> want;
    } cases[] = {
        // The server block never counts, even without an answer after it.
        {"Address: 127.0.0.1\nName: example.test\nAddress: 192.0.2.10\n", {"192.0.2.10"}},
        {"Server:  UnKnown\r\nAddress:  127.0.0.1\r\n\r\n", {}},
        {"Name: a\nAddress: 192.0.2.1\nAddress: 192.0.2.1\n", {"192.0.2.1"}},
        {"Name: a\nAddress:  2001:db8::5\n", {"2001:db8::5"}},
        {"Name: a\nAddress:  ::ffff:192.0.2.7\n", {"192.0.2.7"}},
        {"Name: a\nAddresses:  192.0.2.10\n          192.0.2.11\n", {"192.0.2.10", "192.0.2.11"}},
        // A continuation must be indented and be only an address.
        {"Name: a\nAddresses:  192.0.2.10\n192.0.2.11\n", {"192.0.2.10"}},
        {"Name: a\nAddresses:  192.0.2.10\n   192.0.2.11 extra\n   192.0.2.12\n", {"192.0.2.10"}},
        {"Name: a\nAddresses:  192.0.2.10\n\n          192.0.2.11\n", {"192.0.2.10"}},
        // An unreadable value still opens the run.
        {"Name: a\nAddresses:  bogus\n   192.0.2.12\n", {"192.0.2.12"}},
        // Several answer blocks (as other nslookup builds print them).
        {"Name:\ta\nAddress: 192.0.2.1\nName:\ta\nAddress: 2001:db8::1\n",
         {"192.0.2.1", "2001:db8::1"}},
        // Markers are matched as written, at the start of the trimmed line.
        {"name: a\nAddress: 192.0.2.1\n", {}},
        {"Name: a\naddress: 192.0.2.1\n", {}},
        {"Name: a\nIP Address: 192.0.2.1\n", {}},
        {"   Name: a\n   Address: 192.0.2.1\n", {"192.0.2.1"}},
        // Zones and port suffixes are not addresses.
        {"Name: a\nAddress: fe80::1%12\nAddress: 192.0.2.1#53\n", {}},
        {"Name: a\nAddress: [2001:db8::1]\n", {"2001:db8::1"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseIPsFromNslookup(c.out), c.want) << c.out;
    }
}

TEST(ParseIPsFromNslookup, BadInputGivesFewerAddressesNeverACrash) {
    std::string binary;
    for (int i = 0; i < 8192; ++i) binary.push_back(static_cast<char>(i * 37 % 256));
    EXPECT_THAT(parseIPsFromNslookup(binary), IsEmpty());
    EXPECT_THAT(parseIPsFromNslookup(binary + "\nName: a\nAddress: 192.0.2.1\n"),
                ElementsAre("192.0.2.1"));
    // CR-only line ends make one line that starts with the server block.
    EXPECT_THAT(
        parseIPsFromNslookup("Server: x\rAddress: 127.0.0.1\rName: a\rAddress: 192.0.2.1\r"),
        IsEmpty());
    // Cut off in the middle of the address.
    EXPECT_THAT(parseIPsFromNslookup("Name: a\nAddress: 192.0.2"), IsEmpty());
    std::string enormous = "Name: a\nAddresses: 192.0.2.1\n";
    for (int i = 0; i < 100000; ++i) enormous += "   192.0.2." + std::to_string(i % 256) + "\n";
    EXPECT_EQ(parseIPsFromNslookup(enormous).size(), 256u);
}

TEST(NslookupFailureText, JoinsStarLinesOfBothStreams) {
    const struct {
        const char* out;
        const char* err;
        const char* want;
    } cases[] = {
        {"", "", "no answer"},
        {"Server: x\r\n", "", "no answer"},
        {"*** a\r\n", "  *** b  \r\n*** c\r\n", "*** a; *** b; *** c"},
        {"** two stars only\n", "", "no answer"},
        {"x *** not at the start\n", "", "no answer"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nslookupFailureText(c.out, c.err), c.want) << c.out << "|" << c.err;
    }
}

}  // namespace
}  // namespace velkaro
