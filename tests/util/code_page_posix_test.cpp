// The native build stores tool output as the tool wrote it.
#include <gtest/gtest.h>

#include "test_support.h"
#include "util/code_page.h"

namespace velkaro {
namespace {

TEST(ToolOutputTextNative, BytesUnchanged) {
    const std::string raw = test::readTestData("localized/es-ipconfig-all.cp850.txt");
    OutputBudget budget(kRunOutputBudget);
    OutputBuffer kept;
    kept.append(raw);
    EXPECT_EQ(toolOutputText(kept, budget), raw);
    EXPECT_EQ(budget.left(), kRunOutputBudget);
    EXPECT_EQ(decodeCodePage(raw, 850), std::nullopt);
}

}  // namespace
}  // namespace velkaro
