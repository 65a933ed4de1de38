#include <gtest/gtest.h>

#include "host/host.h"
#include "test_support.h"

namespace velkaro {
namespace {

TEST(CollectAgentArtifacts, NameNoFileCanHaveCountsAsMissing) {
    // What `-agent-dir "C:\...\Quellbox\"` leaves: the quote becomes part of the value.
    test::TempDir tmp;
    const AgentArtifacts a = collectAgentArtifacts(tmp.path().string() + "\\Quellbox\"");
    EXPECT_EQ(a.Missing.size(), 6u);
    EXPECT_FALSE(a.AllPresent);
    for (const auto& row : a.Required) EXPECT_EQ(row.Error, "") << row.Name;
}

}  // namespace
}  // namespace velkaro
