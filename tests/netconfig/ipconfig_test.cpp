/*
 * Checks the step from a finished ipconfig run to the diagnostics record, without starting a
 * process. applyIPConfigResult chooses the text, standard output first and standard error if that
 * is empty, then fills the raw text, the lines, the suffixes and the adapter lists from it. With
 * no text at all it leaves those fields untouched.
 */
#include "netconfig/ipconfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace velkaro {
namespace {

using Strings = std::vector<std::string>;

TEST(IPConfigLinesTest, SplitsAfterCRLFBecameLF) {
    struct Case {
        std::string raw;
        Strings lines;
    };
    // Only a carriage return directly before a line feed is dropped, so "a\r\r\nb" keeps one on
    // its first line. A final line end yields a last empty line: the text is split at line feeds,
    // not terminated by them.
    const Case cases[] = {
        {"a\r\nb\r\n", {"a", "b", ""}},
        {"a\r\nb", {"a", "b"}},
        {"a\nb\n\n", {"a", "b", "", ""}},
        {"a\rb\r\n", {"a\rb", ""}},
        {"a\r\r\nb", {"a\r", "b"}},
        {"\r\n", {"", ""}},
        {"\r", {"\r"}},
        {"x", {"x"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(splitIPConfigLines(c.raw), c.lines) << testing::PrintToString(c.raw);
    }
}

// Success and ExitCode keep their defaults, so these tests depend on the two output texts alone.
CommandResult ranWith(std::string out, std::string err) {
    CommandResult r;
    r.Command = "ipconfig /all";
    r.Stdout = std::move(out);
    r.Stderr = std::move(err);
    return r;
}

TEST(ApplyIPConfigResultTest, FillsEveryFieldFromTheOutput) {
    std::string raw = test::readTestData("ipconfig/domain-laptop-multiline-search-list-vpn.txt");
    NetworkDiagnostics net;
    // "ignored" must not show up in IPConfigRaw: the two streams are never joined.
    applyIPConfigResult(net, ranWith(raw, "ignored"));
    EXPECT_EQ(net.IPConfigRaw, raw);
    EXPECT_EQ(net.IPConfigLines, splitIPConfigLines(raw));
    EXPECT_EQ(net.DNSSuffixes.PrimarySuffix, "corp.example.com");
    EXPECT_EQ(net.DNSSuffixes.SuffixSearchList,
              (Strings{"corp.example.com", "lab.corp.example.com", "example.com"}));
    ASSERT_EQ(net.Adapters.size(), 2u);
    EXPECT_FALSE(net.Adapters[0].DifferentFromPrimary);
    EXPECT_TRUE(net.Adapters[1].DifferentFromPrimary);
    ASSERT_EQ(net.VPNLikeAdapters.size(), 1u);
    EXPECT_EQ(net.VPNLikeAdapters[0].Name, "Unknown adapter Corp VPN");
    EXPECT_TRUE(net.VirtualizationAdapters.empty());
    // Later stages own these.
    EXPECT_EQ(net.DefaultGateway, "");
    EXPECT_TRUE(net.RegistryDNS.empty());
}

TEST(ApplyIPConfigResultTest, ErrorOutputIsReadWhenStandardOutputIsEmpty) {
    NetworkDiagnostics net;
    // The label does not start this line, so no primary suffix is expected; Source alone shows
    // that the suffix parser ran.
    applyIPConfigResult(net, ranWith("", "Error: Primary Dns Suffix : from-stderr\r\n"));
    EXPECT_EQ(net.IPConfigRaw, "Error: Primary Dns Suffix : from-stderr\r\n");
    EXPECT_EQ(net.IPConfigLines, (Strings{"Error: Primary Dns Suffix : from-stderr", ""}));
    EXPECT_EQ(net.DNSSuffixes.Source, "ipconfig");
}

TEST(ApplyIPConfigResultTest, NoOutputLeavesEverythingEmpty) {
    NetworkDiagnostics net;
    applyIPConfigResult(net, ranWith("", ""));
    EXPECT_EQ(net.IPConfigRaw, "");
    EXPECT_TRUE(net.IPConfigLines.empty());
    EXPECT_EQ(net.DNSSuffixes.Source, "");
    EXPECT_TRUE(net.Adapters.empty());
    EXPECT_TRUE(net.VPNLikeAdapters.empty());
    EXPECT_TRUE(net.VirtualizationAdapters.empty());
}

}  // namespace
}  // namespace velkaro
