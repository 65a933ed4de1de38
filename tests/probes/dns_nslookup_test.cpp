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
        const char* name;  // the name asked
        const char* out;   // fixture of standard output
        const char* err;   // fixture of standard error, "" for none
        bool runOK;       // the runner's Success
        const char* runError;
        std::vector<std::string> ips;
        bool success;
        const char* error;
    } cases[] = {
        {"www.google.com", "unknown-server-single-address-querytype-a.txt", "", true, "", {"172.217.24.68"}, true, ""},
        {"wikipedia.org", "unknown-server-addresses-ipv6-ipv4.txt", "", true, "",
         {"2a02:ec80:300:ed1a::1", "185.15.59.224"}, true, ""},
        {"google.com", "success-named-server-dns-google-addresses.txt", "", true, "",
         {"2a00:1450:4017:800::200e", "216.58.212.14"}, true, ""},
        {"canary.example.test", "agent-answer-loopback.txt", "", true, "", {"192.0.2.10"}, true, ""},
        {"www.example.test", "addresses-aliases-duplicates.txt", "", true, "",
         {"2001:db8::10", "192.0.2.10", "192.0.2.11"}, true, ""},
        // Other display languages: translated labels, English "Address(es):".
        {"mail.google.com", "../localized/es-nslookup-nonauthoritative-success.txt", "", true, "",
         {"2607:f8b0:4012:821::2005", "192.178.52.165"}, true, ""},
        {"www.google.at", "../localized/de-nslookup-nonauthoritative-english-timeouts.txt", "", true, "",
         {"2a00:1450:400d:808::2003", "172.217.20.3"}, true, ""},
        // The agent did not answer: exit status 0, but no answer at all.
        {"canary.example.test", "nxdomain.stdout.txt", "nxdomain.stderr.txt", true, "", {}, false,
         "*** UnKnown can't find canary.example.test: Non-existent domain"},
        {"canary.example.test", "timeout.stdout.txt", "timeout.stderr.txt", true, "", {}, false,
         "*** Request to UnKnown timed-out"},
        {"canary.example.test", "server-unreachable.stdout.txt", "server-unreachable.stderr.txt", true, "", {}, false,
         "*** Can't find server name for address 127.0.0.1: Timed out; "
         "*** Request to UnKnown timed-out"},
        {"canary.example.test", "nxdomain.stdout.txt", "", true, "", {}, false, "no answer"},
        // A failed run keeps what it printed, and its own error text.
        {"canary.example.test", "agent-answer-loopback.txt", "", false, "exit status 1", {"192.0.2.10"}, false,
         "exit status 1"},
        {"canary.example.test", "nxdomain.stdout.txt", "nxdomain.stderr.txt", false, "exit status 0xc000013a", {}, false,
         "exit status 0xc000013a"},
        {"canary.example.test", "", "", false, "exec: \"nslookup\": executable file not found in %PATH%", {}, false,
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
        DNSTestResult r = nslookupResult(c.name, "127.0.0.1", run);
        SCOPED_TRACE(std::string(c.out) + " / " + c.err + " / " + c.runError);
        EXPECT_EQ(r.IPs, c.ips);
        EXPECT_EQ(r.Success, c.success);
        EXPECT_EQ(r.Error, c.error);
        EXPECT_EQ(r.FQDN, c.name);
        EXPECT_EQ(r.Server, "127.0.0.1");
        EXPECT_EQ(r.Resolver, "127.0.0.1");
    }
}

// Windows appends each search-list suffix to a name without a final dot and
// prints the answer for whichever name found one: only an answer for the name
// asked (or reached from it as an alias) is one.
TEST(NslookupResult, AnswersOnlyForTheNameAsked) {
    const std::string server = "Server:  UnKnown\r\nAddress:  127.0.0.1\r\n\r\n";
    const std::string other = "the answer is for another name: ";
    // clang-format off
    const struct {
        const char* label;
        std::string asked;
        std::string out;
        std::vector<std::string> ips;
        std::string error;
    } cases[] = {
        {"search suffix appended", "canary.example.net",
         server + "Non-authoritative answer:\r\nName:    canary.example.net.corp.example\r\n"
                  "Address:  192.0.2.66\r\n\r\n",
         {}, other + "canary.example.net.corp.example"},
        {"letter case and a final dot", "canary.example.net",
         server + "Name:    CANARY.Example.NET.\r\nAddress:  192.0.2.10\r\n", {"192.0.2.10"}, ""},
        {"asked with a final dot", "canary.example.net.",
         server + "Name:    canary.example.net\r\nAddress:  192.0.2.10\r\n", {"192.0.2.10"}, ""},
        {"a longer name is another name", "example.net",
         server + "Name:    www.example.net\r\nAddress:  192.0.2.10\r\n", {},
         other + "www.example.net"},
        {"a shorter name is another name", "www.example.net",
         server + "Name:    example.net\r\nAddress:  192.0.2.10\r\n", {}, other + "example.net"},
        {"reached through an alias", "www.example.test",
         test::readTestData("nslookup/addresses-aliases-duplicates.txt"),
         {"2001:db8::10", "192.0.2.10", "192.0.2.11"}, ""},
        {"the alias list's continuation counts too", "cdn.example.test",
         server + "Name:    edge.example.test\r\nAddress:  192.0.2.10\r\n"
                  "Aliases:  www.example.test\r\n          cdn.example.test\r\n",
         {"192.0.2.10"}, ""},
        {"neither the name nor an alias", "other.example.test",
         test::readTestData("nslookup/addresses-aliases-duplicates.txt"), {},
         other + "edge.example.test"},
        {"an address no name line leads", "canary.example.net",
         server + "Non-authoritative answer:\r\nAddress:  192.0.2.10\r\n", {},
         "the answer names no host"},
        {"only the answer for the name counts", "canary.example.net",
         server + "Name:    canary.example.net.corp.example\r\nAddress:  192.0.2.66\r\n"
                  "Name:    canary.example.net\r\nAddress:  192.0.2.10\r\n",
         {"192.0.2.10"}, ""},
        // A blank line before the server block: the server's address is no
        // answer, and the error is the tool's own.
        {"blank line before the server block", "canary.example.net",
         "DNS request timed out.\r\n    timeout was 2 seconds.\r\n\r\n" + server +
             "*** UnKnown can't find canary.example.net: Non-existent domain\r\n",
         {}, "*** UnKnown can't find canary.example.net: Non-existent domain"},
        // Localized labels, from the Spanish and German outputs.
        {"Spanish, the name asked", "mail.google.com",
         test::readTestData("localized/es-nslookup-nonauthoritative-success.txt"),
         {"2607:f8b0:4012:821::2005", "192.178.52.165"}, ""},
        {"Spanish, a suffix appended", "mail.google",
         test::readTestData("localized/es-nslookup-nonauthoritative-success.txt"), {},
         other + "mail.google.com"},
        {"German, another name", "www.google.de",
         test::readTestData("localized/de-nslookup-nonauthoritative-english-timeouts.txt"), {},
         other + "www.google.at"},
        {"French label with a space before its colon", "canary.example.net",
         "Serveur :   UnKnown\r\nAddress:  127.0.0.1\r\n\r\nR\xC3\xA9ponse ne faisant pas "
         "autorit\xC3\xA9 :\r\nNom :    canary.example.net.corp.example\r\nAddress:  192.0.2.66\r\n",
         {}, other + "canary.example.net.corp.example"},
        {"Japanese label", "canary.example.net",
         server + "\xE5\x90\x8D\xE5\x89\x8D:    canary.example.net\r\nAddress:  192.0.2.10\r\n",
         {"192.0.2.10"}, ""},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CommandResult run;
        run.Success = true;
        run.Stdout = c.out;
        const DNSTestResult r = nslookupResult(c.asked, "127.0.0.1", run);
        EXPECT_EQ(r.IPs, c.ips);
        EXPECT_EQ(r.Success, !c.ips.empty());
        EXPECT_EQ(r.Error, c.error);
    }
}

// The answer part is found by the shape of the output: the block that holds
// the first address line, up to the next empty line, is the server's; the
// labels of the answer's name and heading play no part.
TEST(ParseIPsFromNslookup, ServerBlockEndsAtTheFirstEmptyLine) {
    const struct {
        const char* out;
        std::vector<std::string> want;
    } cases[] = {
        {"Server:  UnKnown\r\nAddress:  127.0.0.1\r\n\r\n", {}},
        {"Server:  UnKnown\r\nAddress:  127.0.0.1\r\n", {}},
        {"Server: x\nAddress: 127.0.0.1\n\nName: a\nAddress: 192.0.2.10\n", {"192.0.2.10"}},
        // Without the empty line everything is the server block.
        {"Address: 127.0.0.1\nName: example.test\nAddress: 192.0.2.10\n", {}},
        // Empty lines before the block, or inside it before its address, do not
        // end it; one of blanks after it does.
        {"\r\n\r\nServer: x\r\nAddress: 127.0.0.1\r\n  \t\r\nName: a\r\nAddress: 192.0.2.10\r\n",
         {"192.0.2.10"}},
        // Time-outs before the server block belong to it; after it, to the answer part.
        {"DNS request timed out.\n    timeout was 2 seconds.\nServer: x\nAddress: 127.0.0.1\n\n"
         "Name: a\nAddress: 192.0.2.10\n",
         {"192.0.2.10"}},
        {"Server: x\nAddress: 127.0.0.1\n\nDNS request timed out.\n    timeout was 2 seconds.\n"
         "Name: a\nAddress: 192.0.2.10\n",
         {"192.0.2.10"}},
        // The server's address is never an answer, also when it is the same.
        {"Server: x\nAddress: 192.0.2.10\n\nName: a\nAddress: 192.0.2.10\n", {"192.0.2.10"}},
        // The answer's own labels in other languages (written after the real
        // Spanish and German outputs): none of them is needed.
        {"Servidor:  UnKnown\nAddress:  192.168.0.1\n\nRespuesta no autoritativa:\n"
         "Nombre:  a\nAddress:  192.0.2.1\n",
         {"192.0.2.1"}},
        {"Servidor:  UnKnown\nAddress:  192.168.0.1\n\nResposta n\xC3\xA3o autoritativa:\n"
         "Nome:    a\nAddresses:  2001:db8::1\n          192.0.2.1\n",
         {"2001:db8::1", "192.0.2.1"}},
        {"Serveur :   UnKnown\nAddress:  192.168.0.1\n\nR\xC3\xA9ponse ne faisant pas "
         "autorit\xC3\xA9 :\n"
         "Nom :    a\nAddress:  192.0.2.1\nAliases:  www.example\n",
         {"192.0.2.1"}},
        {"Server:  UnKnown\nAddress:  "
         "192.168.0.1\n\n\xE6\xA8\xA9\xE9\x99\x90\xE3\x81\xAE\xE3\x81\xAA"
         "\xE3\x81\x84\xE5\x9B\x9E\xE7\xAD\x94:\n\xE5\x90\x8D\xE5\x89\x8D:    a\n"
         "Address:  192.0.2.1\n",
         {"192.0.2.1"}},
        {"Server: x\n\nAddress: 127.0.0.1\n\nName: a\nAddress: 192.0.2.10\n", {"192.0.2.10"}},
        // Lines and an empty line before the server block: its address is
        // still the server's, never an answer.
        {"DNS request timed out.\n    timeout was 2 seconds.\n\nServer:  UnKnown\n"
         "Address:  127.0.0.1\n\n",
         {}},
        {"\r\nDNS request timed out.\r\n\r\nServer:  UnKnown\r\nAddress:  127.0.0.1\r\n\r\n"
         "Name: a\r\nAddress: 192.0.2.10\r\n",
         {"192.0.2.10"}},
        // An address that no line names a host for answers nothing.
        {"Server: x\nAddress: 127.0.0.1\n\nAddress: 192.0.2.1\n", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseIPsFromNslookup(c.out, "a"), c.want) << c.out;
    }
}

TEST(ParseIPsFromNslookup, AnswerRules) {
    const std::string server = "Server:  UnKnown\r\nAddress:  192.0.2.53\r\n\r\n";
    const struct {
        const char* answer;  // after the server block
        std::vector<std::string> want;
    } cases[] = {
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
        // An alias list's continuation is no address of the answer.
        {"Name: a\nAddress: 192.0.2.1\nAliases:  www.a\n          192.0.2.99\n", {"192.0.2.1"}},
        // Several answer blocks (as other nslookup builds print them).
        {"Name:\ta\nAddress: 192.0.2.1\nName:\ta\nAddress: 2001:db8::1\n",
         {"192.0.2.1", "2001:db8::1"}},
        // The address labels are matched as written, at the start of the trimmed line.
        {"name: a\nAddress: 192.0.2.1\n", {"192.0.2.1"}},
        {"Name: a\naddress: 192.0.2.1\n", {}},
        {"Name: a\nIP Address: 192.0.2.1\n", {}},
        {"   Name: a\n   Address: 192.0.2.1\n", {"192.0.2.1"}},
        // Zones and port suffixes are not addresses.
        {"Name: a\nAddress: fe80::1%12\nAddress: 192.0.2.1#53\n", {}},
        {"Name: a\nAddress: [2001:db8::1]\n", {"2001:db8::1"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseIPsFromNslookup(server + c.answer, "a"), c.want) << c.answer;
    }
}

TEST(ParseIPsFromNslookup, BadInputGivesFewerAddressesNeverACrash) {
    const std::string server = "Server: x\r\nAddress: 127.0.0.1\r\n\r\n";
    std::string binary;
    for (int i = 0; i < 8192; ++i) binary.push_back(static_cast<char>(i * 37 % 256));
    EXPECT_THAT(parseIPsFromNslookup(binary, "a"), IsEmpty());
    EXPECT_THAT(parseIPsFromNslookup(server + binary, "a"), IsEmpty());
    EXPECT_THAT(parseIPsFromNslookup(binary + "\n" + server + "Name: a\nAddress: 192.0.2.1\n", "a"),
                ElementsAre("192.0.2.1"));
    // Without a server block before it, the first block with an address is
    // taken for the server's.
    EXPECT_THAT(parseIPsFromNslookup(binary + "\n\nName: a\nAddress: 192.0.2.1\n", "a"), IsEmpty());
    // CR-only line ends make one line, the server block.
    EXPECT_THAT(
        parseIPsFromNslookup("Server: x\rAddress: 127.0.0.1\r\rName: a\rAddress: 192.0.2.1\r", "a"),
        IsEmpty());
    // Cut off in the middle of the address.
    EXPECT_THAT(parseIPsFromNslookup(server + "Name: a\nAddress: 192.0.2", "a"), IsEmpty());
    std::string enormous = server + "Name: a\nAddresses: 192.0.2.1\n";
    for (int i = 0; i < 100000; ++i) enormous += "   192.0.2." + std::to_string(i % 256) + "\n";
    EXPECT_EQ(parseIPsFromNslookup(enormous, "a").size(), 256u);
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
