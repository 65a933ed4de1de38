#include "app/console_win32.h"

#include <gtest/gtest.h>

namespace velkaro {
namespace {

// The tests run without a console of their own (output to a pipe, started by
// the test driver), as a user: no waiting, whatever else the facts say.
TEST(ConsoleFacts, ATestRunIsNotAttended) {
    const ConsoleFacts facts = readConsoleFacts();
    EXPECT_FALSE(facts.localSystem);
    EXPECT_NE(facts.sessionId, 0u);
    EXPECT_FALSE(facts.consoleProcesses == 1 && facts.inputIsConsole);
    EXPECT_FALSE(isAttendedConsole(facts));
}

}  // namespace
}  // namespace velkaro
