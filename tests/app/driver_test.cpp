#include "app/driver.h"

#include <gtest/gtest.h>

#include <sstream>

namespace velkaro {
namespace {

TEST(LogStep, PrintsOnlyWhenEnabled) {
    std::ostringstream out;
    logStep(out, false, "Testing DNS lookups...");
    EXPECT_EQ(out.str(), "");
    logStep(out, true, "Testing DNS lookups...");
    EXPECT_EQ(out.str(), "Testing DNS lookups...\n");
}

}  // namespace
}  // namespace velkaro
