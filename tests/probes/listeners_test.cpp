// The netstat and tasklist readers of the loopback :53 stage.
#include "probes/listeners.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>

#include "test_support.h"

namespace velkaro {
namespace {

using namespace std::string_literals;
using test::readTestData;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

TEST(IsLoopback53, Table) {
    // clang-format off
    const struct {
        const char* addr;
        bool want;
    } cases[] = {
        {"127.0.0.1:53", true},
        {"127.0.0.2:53", true},
        {"127.255.255.254:53", true},
        {"[::1]:53", true},
        {"[::ffff:127.0.0.1]:53", true},
        {"  127.0.0.1:53\r", true},  // trimmed first
        {"0.0.0.0:53", false},
        {"[::]:53", false},
        {"192.168.1.20:53", false},
        {"128.0.0.1:53", false},
        {"127.0.0.1:5353", false},
        {"127.0.0.1:053", false},
        {"127.0.0.1:", false},
        {"127.0.0.1", false},
        {"::1:53", false},            // colons in the host need brackets
        {"[::1]53", false},
        {"[::1]:53]", false},         // stray bracket after the host
        {"[[::1]]:53", false},
        {"[::1:53", false},
        {"127.0.0.1]:53", false},
        {"[127.0.0.1]:53", true},     // brackets are removed before parsing
        {"*:53", false},
        {"localhost:53", false},
        {"[fe80::1%7]:53", false},    // a zone is not an address
        {"0127.0.0.1:53", false},
        {"", false},
        {":53", false},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(isLoopback53(c.addr), c.want) << c.addr;
    }
}

TEST(ParsePID, Table) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    const struct {
        const char* val;
        int64_t want;
        bool ok;
    } cases[] = {
        {"4321", 4321, true},
        {" 4321\r", 4321, true},
        {"+7", 7, true},
        {"-7", -7, true},
        {"007", 7, true},
        {"0", 0, true},
        {"abc", 0, false},
        {"12ab", 0, false},
        {"", 0, false},
        {"-", 0, false},
        {"+-1", 0, false},
        {"1 2", 0, false},
        {"0x10", 0, false},
        {"9223372036854775807", kMax, true},
        {"9223372036854775808", kMax, false},
        {"99999999999999999999999999999", kMax, false},
        {"-9223372036854775808", kMin, true},
        {"-9223372036854775809", kMin, false},
        {"-99999999999999999999999999999", kMin, false},
        {"99999999999999999999999999999x", 0, false},  // not a number at all
    };
    for (const auto& c : cases) {
        ParsedPID got = parsePID(c.val);
        EXPECT_EQ(got.value, c.want) << c.val;
        EXPECT_EQ(got.ok, c.ok) << c.val;
    }
}

TEST(ParseCSVLine, Table) {
    const struct {
        const char* line;
        std::vector<std::string> want;
    } cases[] = {
        {R"("svchost.exe","1234","Services","0","12,345 K")",
         {"svchost.exe", "1234", "Services", "0", "12,345 K"}},
        {"a,b,c", {"a", "b", "c"}},
        {"", {""}},
        {",", {"", ""}},
        {"a,,", {"a", "", ""}},
        {R"("a""b",c)", {"ab", "c"}},  // a doubled quote is no escape
        {R"("open,quote)", {"open,quote"}},
        {R"(x"y,z"w)", {"xy,zw"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseCSVLine(c.line), c.want) << c.line;
    }
}

// The rows one netstat line gives, one case per rule.
TEST(ParseLoopback53Listeners, LineRules) {
    // clang-format off
    const struct {
        const char* line;
        std::vector<std::tuple<std::string, std::string, std::string, int64_t>> want;
    } cases[] = {
        {"  TCP    127.0.0.1:53   0.0.0.0:0   LISTENING   4321",
         {{"TCP", "127.0.0.1:53", "LISTENING", 4321}}},
        {"  UDP    127.0.0.1:53   *:*   4321", {{"UDP", "127.0.0.1:53", "", 4321}}},
        {"  UDP    [::1]:53   *:*   99", {{"UDP", "[::1]:53", "", 99}}},
        {"  TCP    127.0.0.2:53   0.0.0.0:0   LISTENING   5", {{"TCP", "127.0.0.2:53", "LISTENING", 5}}},
        {"tcp 127.0.0.1:53 0.0.0.0:0 listening 7", {{"TCP", "127.0.0.1:53", "listening", 7}}},
        {"\tTCP\t127.0.0.1:53\t0.0.0.0:0\tLISTENING\t8\r", {{"TCP", "127.0.0.1:53", "LISTENING", 8}}},
        {"  TCP    127.0.0.1:53   0.0.0.0:0   LISTENING   abc", {{"TCP", "127.0.0.1:53", "LISTENING", 0}}},
        {"  TCP    127.0.0.1:53   0.0.0.0:0   LISTENING   99999999999999999999",
         {{"TCP", "127.0.0.1:53", "LISTENING", std::numeric_limits<int64_t>::max()}}},
        // UDP takes the last field as the PID, whatever stands between.
        {"  UDP    127.0.0.1:53   *:*   extra   4321", {{"UDP", "127.0.0.1:53", "", 4321}}},
        {"  TCP    0.0.0.0:53     0.0.0.0:0   LISTENING   1", {}},
        {"  TCP    127.0.0.1:5353 0.0.0.0:0   LISTENING   1", {}},
        {"  TCP    127.0.0.1:53   127.0.0.1:50000   ESTABLISHED   1", {}},
        {"  TCP    127.0.0.1:53   0.0.0.0:0   LISTENING", {}},  // four fields
        {"  UDP    127.0.0.1:53   4321", {}},                   // three fields
        {"  TCPV6  [::1]:53   [::]:0   LISTENING   1", {}},
        {"  Proto  Local Address          Foreign Address        State           PID", {}},
        {"", {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        std::vector<std::tuple<std::string, std::string, std::string, int64_t>> got;
        for (const auto& b : parseLoopback53Listeners(c.line)) {
            got.emplace_back(b.Proto, b.LocalAddress, b.State, b.PID);
            EXPECT_THAT(b.ProcessName, IsEmpty());
            EXPECT_FALSE(b.IsAgentWorker);
        }
        EXPECT_EQ(got, c.want) << c.line;
    }
}

TEST(ParseLoopback53Listeners, TCPTableThenUDPTableInOrder) {
    std::string text = readTestData("netstat/tcp-agent-and-others.txt") + "\n" +
                       readTestData("netstat/udp-agent-and-others.txt");
    std::vector<std::string> got;
    for (const auto& b : parseLoopback53Listeners(text)) {
        got.push_back(b.Proto + " " + b.LocalAddress + " " + b.State + " " + std::to_string(b.PID));
    }
    EXPECT_THAT(got,
                ElementsAre("TCP 127.0.0.1:53 LISTENING 6120", "TCP 127.0.0.2:53 LISTENING 7000",
                            "UDP 127.0.0.1:53  6120", "UDP [::1]:53  6120"));
}

TEST(ParseLoopback53Listeners, RealTables) {
    // A local DNS server on 127.0.0.1 over both protocols; the wildcard rows are not loopback.
    std::vector<std::string> got;
    for (const auto& b : parseLoopback53Listeners(
             readTestData("netstat/filtered-port-53-rows-local-dns-server.txt"))) {
        got.push_back(b.Proto + " " + b.LocalAddress + " " + std::to_string(b.PID));
    }
    EXPECT_THAT(got, ElementsAre("TCP 127.0.0.1:53 36412", "UDP 127.0.0.1:53 36412"));

    // Only 0.0.0.0:53 (Internet Connection Sharing) on this machine.
    EXPECT_THAT(
        parseLoopback53Listeners(readTestData("netstat/win10-ano-hyperv-udp-0.0.0.0-53.txt")),
        IsEmpty());
}

TEST(ParseLoopback53Listeners, BadInputGivesFewerRowsNeverACrash) {
    const std::string row = "  UDP    127.0.0.1:53   *:*   4321";
    std::string binary;
    for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>(i * 131 % 256));
    std::string huge(1 << 20, ' ');  // one enormous line of white space
    huge += row;

    EXPECT_THAT(parseLoopback53Listeners(binary), IsEmpty());
    EXPECT_THAT(parseLoopback53Listeners(binary + "\n" + row), testing::SizeIs(1));
    EXPECT_THAT(parseLoopback53Listeners(huge), testing::SizeIs(1));
    // CR-only line ends: one line whose last field is the last PID.
    auto crOnly = parseLoopback53Listeners(row + "\r" + row + "\r");
    ASSERT_THAT(crOnly, testing::SizeIs(1));
    EXPECT_EQ(crOnly[0].PID, 4321);
    // Cut in the middle of a row.
    EXPECT_THAT(parseLoopback53Listeners(row.substr(0, 20)), IsEmpty());
    EXPECT_THAT(parseLoopback53Listeners("  TCP\0 127.0.0.1:53 x LISTENING 1"s), IsEmpty());
}

TEST(ParsePIDNameMap, CSVTable) {
    PIDNameMap names = parsePIDNameMap(readTestData("tasklist/csv-nh.txt"));
    EXPECT_THAT(names,
                UnorderedElementsAre(Pair(0, "System Idle Process"), Pair(4, "System"),
                                     Pair(1234, "svchost.exe"), Pair(4808, "svchost.exe"),
                                     Pair(6120, "QUELLBOX.EXE"), Pair(7000, "explorer.exe")));
}

TEST(ParsePIDNameMap, RowRules) {
    // clang-format off
    const struct {
        const char* text;
        std::vector<std::pair<int64_t, std::string>> want;
    } cases[] = {
        {"\"a.exe\",\"1\"\r\n\"b.exe\",\"1\"\r\n", {{1, "b.exe"}}},  // the later row wins
        {"   \"a.exe\",\"5\",\"x\"   \r\n", {{5, "a.exe"}}},
        {"\"a.exe\",\" 5\"", {}},                                     // the PID field is not trimmed
        {"\"a.exe\",\"five\"", {}},
        {"\"a.exe\",\"99999999999999999999\"", {}},
        {"\"lonely.exe\"", {}},
        {"\"neg.exe\",\"-3\"", {{-3, "neg.exe"}}},
        {"\"\",\"9\"", {{9, ""}}},
        {"a.exe,2\nb.exe,3", {{2, "a.exe"}, {3, "b.exe"}}},
        {"ERROR: Access denied.\r\n", {}},
        {"", {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        PIDNameMap got = parsePIDNameMap(c.text);
        PIDNameMap want(c.want.begin(), c.want.end());
        EXPECT_EQ(got, want) << c.text;
    }
}

TEST(NameListeners, NamesAndAgentMark) {
    std::vector<PortBinding> listeners(4);
    listeners[0].PID = 6120;
    listeners[1].PID = 7000;
    listeners[2].PID = 31337;  // gone from the process list
    listeners[3].PID = 9;
    PIDNameMap names = {{6120, "QUELLBOX.EXE"}, {7000, "explorer.exe"}, {9, ""}};

    nameListeners(listeners, names, "quellbox.exe");
    EXPECT_EQ(listeners[0].ProcessName, "QUELLBOX.EXE");
    EXPECT_TRUE(listeners[0].IsAgentWorker);
    EXPECT_EQ(listeners[1].ProcessName, "explorer.exe");
    EXPECT_FALSE(listeners[1].IsAgentWorker);
    EXPECT_EQ(listeners[2].ProcessName, "");
    EXPECT_FALSE(listeners[2].IsAgentWorker);
    EXPECT_FALSE(listeners[3].IsAgentWorker);

    // An empty image name is never the agent, even with an empty agent name.
    nameListeners(listeners, names, "");
    EXPECT_FALSE(listeners[3].IsAgentWorker);
    EXPECT_FALSE(listeners[0].IsAgentWorker);
}

TEST(NameListeners, AgentNameComparedIgnoringNonASCIICase) {
    std::vector<PortBinding> listeners(1);
    listeners[0].PID = 1;
    nameListeners(listeners, {{1, "ÄGENT.EXE"}}, "ägent.exe");
    EXPECT_TRUE(listeners[0].IsAgentWorker);
}

TEST(TCPRowListens, StateOrForeignAddress) {
    const struct {
        const char* state;
        const char* foreign;
        bool want;
    } cases[] = {
        {"LISTENING", "0.0.0.0:0", true},
        {"listening", "1.2.3.4:5", true},       // the English word decides alone
        {"ABH\xc3\x96REN", "0.0.0.0:0", true},  // German, decoded from the console
        {"ABH\x99REN", "[::]:0", true},         // German, raw code page 850 bytes
        {"ESCUCHANDO", "[::]:0", true},
        {"HERGESTELLT", "127.0.0.1:49160", false},
        {"ESTABLISHED", "0.0.0.0:0", true},  // netstat prints no other socket so
        {"ABH\xc3\x96REN", "0.0.0.0:00", false},
        {"ABH\xc3\x96REN", "[::]:", false},
        {"ABH\xc3\x96REN", "*:*", false},
        {"ABH\xc3\x96REN", "[::1]:0", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tcpRowListens(c.state, c.foreign), c.want) << c.state << " " << c.foreign;
}

// Every German TCP row that listens is seen as listening, and only those.
TEST(TCPRowListens, GermanAndFrenchNetstat) {
    const struct {
        const char* file;
        std::string_view listening;
        int want;
    } cases[] = {
        {"localized/de-netstat-an.cp850.txt", "ABH\x99REN", 20},
        {"localized/fr-netstat-ano-win10.txt", "LISTENING", 0},
    };
    for (const auto& c : cases) {
        std::istringstream in(readTestData(c.file));
        std::string line;
        int listening = 0, seen = 0;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string proto, local, foreign, state;
            if (!(fields >> proto >> local >> foreign >> state) || proto != "TCP") continue;
            bool listens = tcpRowListens(state, foreign);
            EXPECT_EQ(listens, state == c.listening) << c.file << ": " << line;
            listening += state == c.listening;
            seen += listens;
        }
        EXPECT_EQ(seen, listening) << c.file;
        if (c.want) EXPECT_EQ(listening, c.want) << c.file;
    }
}

TEST(ParseLoopback53Listeners, GermanStatesKeptAsPrinted) {
    const std::string text =
        "\r\nAktive Verbindungen\r\n\r\n"
        "  Proto  Lokale Adresse         Remoteadresse          Status           PID\r\n"
        "  TCP    127.0.0.1:53           0.0.0.0:0              ABH\xc3\x96REN          4321\r\n"
        "  TCP    127.0.0.1:53           127.0.0.1:50000        HERGESTELLT      4321\r\n"
        "  TCP    [::1]:53               [::]:0                 ABH\xc3\x96REN          4321\r\n"
        "  TCP    0.0.0.0:53             0.0.0.0:0              ABH\xc3\x96REN          4\r\n";
    std::vector<std::string> got;
    for (const auto& b : parseLoopback53Listeners(text))
        got.push_back(b.Proto + " " + b.LocalAddress + " " + b.State + " " + std::to_string(b.PID));
    EXPECT_THAT(got, ElementsAre("TCP 127.0.0.1:53 ABH\xc3\x96REN 4321",
                                 "TCP [::1]:53 ABH\xc3\x96REN 4321"));
}

}  // namespace
}  // namespace velkaro
