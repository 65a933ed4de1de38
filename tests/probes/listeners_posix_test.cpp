// The loopback :53 stage's pieces with fake netstat and tasklist, put
// together as the run does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_tools_posix.h"
#include "probes/listeners.h"
#include "test_support.h"

namespace velkaro {
namespace {

using test::FakeTools;
using test::readTestData;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

/// The two netstat runs and the tasklist run, as the run's stage reads them.
std::vector<PortBinding> listenersFromTools(const std::string& agentProcess) {
    const CommandResult tcp = runNetstat("tcp");
    const CommandResult udp = runNetstat("udp");
    return loopback53ListenersFrom(tcp, udp, runTaskListTable, agentProcess);
}

std::string describe(const PortBinding& b) {
    return b.Proto + " " + b.LocalAddress + " " + b.State + " " + std::to_string(b.PID) + " " +
           b.ProcessName + (b.IsAgentWorker ? " agent" : "");
}

TEST(Loopback53Pieces, NamesListenersAndMarksTheAgent) {
    FakeTools tools;
    tools.addFor("netstat", "-ano -p tcp", readTestData("netstat/tcp-agent-and-others.txt"));
    tools.addFor("netstat", "-ano -p udp", readTestData("netstat/udp-agent-and-others.txt"));
    tools.add("tasklist", readTestData("tasklist/csv-nh.txt"));
    std::vector<std::string> got;
    for (const auto& b : listenersFromTools("quellbox.exe")) got.push_back(describe(b));

    EXPECT_THAT(tools.calls(), ElementsAre("netstat [-ano] [-p] [tcp]", "netstat [-ano] [-p] [udp]",
                                           "tasklist [/FO] [CSV] [/NH]"));
    EXPECT_THAT(got, ElementsAre("TCP 127.0.0.1:53 LISTENING 6120 QUELLBOX.EXE agent",
                                 "TCP 127.0.0.2:53 LISTENING 7000 explorer.exe",
                                 "UDP 127.0.0.1:53  6120 QUELLBOX.EXE agent",
                                 "UDP [::1]:53  6120 QUELLBOX.EXE agent"));
}

TEST(Loopback53Pieces, NoListenerMeansNoTasklist) {
    FakeTools tools;
    tools.add("netstat", readTestData("netstat/win10-ano-hyperv-udp-0.0.0.0-53.txt"));
    tools.add("tasklist", readTestData("tasklist/csv-nh.txt"));
    EXPECT_THAT(listenersFromTools("quellbox.exe"), IsEmpty());
    EXPECT_THAT(tools.calls(),
                ElementsAre("netstat [-ano] [-p] [tcp]", "netstat [-ano] [-p] [udp]"));
}

TEST(Loopback53Pieces, FailingToolsStillGiveWhatTheyPrinted) {
    FakeTools tools;
    tools.add("netstat", readTestData("netstat/filtered-port-53-rows-local-dns-server.txt"),
              "The requested operation requires elevation.\r\n", 1);
    tools.add("tasklist", "", "ERROR: Access denied.\r\n", 1);
    std::vector<std::string> got;
    for (const auto& b : listenersFromTools("quellbox.exe")) got.push_back(describe(b));
    // No names from a tasklist that failed.
    EXPECT_THAT(got, ElementsAre("TCP 127.0.0.1:53 LISTENING 36412 ", "UDP 127.0.0.1:53  36412 ",
                                 "TCP 127.0.0.1:53 LISTENING 36412 ", "UDP 127.0.0.1:53  36412 "));
}

TEST(Loopback53Pieces, MissingTools) {
    FakeTools tools;
    EXPECT_THAT(listenersFromTools("quellbox.exe"), IsEmpty());

    tools.add("netstat", readTestData("netstat/filtered-port-53-rows-local-dns-server.txt"));
    auto listeners = listenersFromTools("quellbox.exe");
    ASSERT_THAT(listeners, testing::SizeIs(4));
    EXPECT_EQ(listeners[0].ProcessName, "");
    EXPECT_FALSE(listeners[0].IsAgentWorker);
}

}  // namespace
}  // namespace velkaro
