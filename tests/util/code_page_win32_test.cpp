// Code-page decoding with the system's own tables, and the runner using it.
#include <gtest/gtest.h>

#include "scoped_env.h"
#include "test_support.h"
#include "util/code_page.h"
#include "util/process.h"
#include "util/text.h"

namespace velkaro {
namespace {

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(DecodeCodePage, OEMBytesBecomeTheWords) {
    const struct {
        const char* file;
        unsigned codePage;
        std::vector<std::string> words;
    } cases[] = {
        {"localized/es-ipconfig-all.cp850.txt",
         850,
         {"Configuraci\xc3\xb3n IP de Windows", "Direcci\xc3\xb3n f\xc3\xadsica",
          "Puerta de enlace predeterminada"}},
        {"localized/de-netstat-an.cp850.txt", 850, {"ABH\xc3\x96REN", "Remoteadresse"}},
        {"localized/de-ipconfig-all-win11.cp850.txt",
         850,
         {"Prim\xc3\xa4res DNS-Suffix", "Standardgateway",
          "NetBIOS \xc3\xbc"
          "ber TCP/IP"}},
    };
    for (const auto& c : cases) {
        auto text = decodeCodePage(test::readTestData(c.file), c.codePage);
        ASSERT_TRUE(text.has_value()) << c.file;
        EXPECT_TRUE(isValidUTF8(*text)) << c.file;
        for (const auto& w : c.words) EXPECT_TRUE(contains(*text, w)) << c.file << ": " << w;
        // Line endings are kept.
        EXPECT_TRUE(contains(*text, "\r\n")) << c.file;
    }
    // The German text published as UTF-8 is exactly the decoded code page 850 text.
    EXPECT_EQ(decodeCodePage(test::readTestData("localized/de-ipconfig-all-win11.cp850.txt"), 850),
              test::readTestData("localized/de-ipconfig-all-win11.txt"));
}

TEST(DecodeCodePage, CutDoubleByteCharacterIsNotGuessed) {
    // Shift-JIS (932): a lead byte at the very end has no second byte.
    EXPECT_EQ(decodeCodePage("\x82\xa0\x82", 932), std::nullopt);
    EXPECT_EQ(decodeCodePage("\x82\xa0", 932), std::optional<std::string>("\xe3\x81\x82"));
}

TEST(RunCommandCodePage, ToolTextIsStoredAsUTF8) {
    // The OEM code page of an English system is 437, of a German one 850; both
    // give these words.
    const struct {
        std::string printed;
        std::string want;
    } cases[] = {
        {"Prim\x84res DNS-Suffix\r\n", "Prim\xc3\xa4res DNS-Suffix\r\n"},
        {"NetBIOS \x81"
         "ber TCP/IP\r\n",
         "NetBIOS \xc3\xbc"
         "ber TCP/IP\r\n"},
        // Already UTF-8: byte for byte.
        {"Prim\xc3\xa4res \xe7\x8f\xbe\xe5\x9c\xa8\r\n",
         "Prim\xc3\xa4res \xe7\x8f\xbe\xe5\x9c\xa8\r\n"},
        {"plain\r\n", "plain\r\n"},
    };
    for (const auto& c : cases) {
        test::ToolPathDir tools;
        test::installFakeTool(tools.dir(), "ipconfig", c.printed);
        CommandResult r = runCommand("ipconfig", {"/all"});
        ASSERT_TRUE(r.Success) << r.Error;
        EXPECT_EQ(r.Stdout, c.want);
    }
}

}  // namespace
}  // namespace velkaro
