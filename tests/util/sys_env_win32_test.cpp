// Environment reads while another thread changes the variable.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "scoped_env.h"
#include "util/sys.h"

namespace velkaro {
namespace {

// The value may grow between the size query and the read: the result is one
// of the values the variable had, never one padded with NULs or cut short.
TEST(GetEnvWin32, VariableChangedWhileRead) {
    const std::string name = "VELKARO_TEST_CHANGING";
    const std::string shortValue = "s";
    const std::string longValue(3000, 'L');
    test::ScopedEnv var(name, shortValue);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (bool grow = true; !stop.load(); grow = !grow)
            sys::setEnv(name, grow ? longValue : shortValue);
    });
    int wrong = 0;
    for (int i = 0; i < 100000; ++i) {
        auto value = sys::getEnv(name);
        if (!value || (*value != shortValue && *value != longValue)) ++wrong;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace velkaro
