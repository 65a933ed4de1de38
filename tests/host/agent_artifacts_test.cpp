#include "host/agent_artifacts.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "host/host.h"
#include "test_support.h"

namespace velkaro {
namespace {

using test::TempDir;
using test::writeFileBytes;
using Names = std::vector<std::string>;

const Names kLabels = {"quellbox.exe",           "settings.json", "policy.json",
                       "VelkaroRootCertificate", "service.log",   "upgrade.log"};

/// An install folder holding `files` (name and content).
void populate(const std::filesystem::path& dir,
              const std::vector<std::pair<std::string, std::string>>& files) {
    std::filesystem::create_directories(dir);
    for (const auto& [name, content] : files) writeFileBytes(dir / name, content);
}

TEST(CollectAgentArtifacts, DirectoryAbsent) {
    TempDir tmp;
    const std::string dir = (tmp.path() / "Velkaro" / "Quellbox").string();
    const AgentArtifacts a = collectAgentArtifacts(dir);
    EXPECT_EQ(a.InstallPath, dir);
    ASSERT_EQ(a.Required.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(a.Required[i].Name, kLabels[i]);
        EXPECT_FALSE(a.Required[i].Exists);
        EXPECT_EQ(a.Required[i].SizeBytes, 0);
        EXPECT_EQ(a.Required[i].Error, "");
    }
    EXPECT_EQ(a.Missing, kLabels);
    EXPECT_FALSE(a.AllPresent);
    EXPECT_TRUE(a.ConfigJSON.starts_with("error: ")) << a.ConfigJSON;
    EXPECT_TRUE(a.AgentConfigJSON.starts_with("error: ")) << a.AgentConfigJSON;
    EXPECT_EQ(a.CollectorVersion, "");
}

TEST(CollectAgentArtifacts, CompleteInstall) {
    TempDir tmp;
    populate(tmp.path(), {{"quellbox.exe", "MZ"},
                          {"settings.json", "{\"listen\": \"127.0.0.1:53\"}\r\n"},
                          {"policy.json", "{}"},
                          {"VelkaroRootCertificate", "cert"},
                          {"service.log", "started\n"},
                          {"upgrade.log", ""}});
    // A trailing separator on the folder changes nothing.
    const std::string dir = tmp.path().string() + "/";
    const AgentArtifacts a = collectAgentArtifacts(dir);
    EXPECT_EQ(a.InstallPath, dir);
    ASSERT_EQ(a.Required.size(), 6u);
    const int64_t sizes[] = {2, 28, 2, 4, 8, 0};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(a.Required[i].Name, kLabels[i]);
        EXPECT_TRUE(a.Required[i].Exists) << kLabels[i];
        EXPECT_EQ(a.Required[i].SizeBytes, sizes[i]) << kLabels[i];
        EXPECT_EQ(a.Required[i].Error, "");
    }
    EXPECT_TRUE(a.Missing.empty());
    EXPECT_TRUE(a.AllPresent);
    EXPECT_EQ(a.ConfigJSON, "{\"listen\": \"127.0.0.1:53\"}\r\n");
    EXPECT_EQ(a.AgentConfigJSON, "{}");
}

TEST(CollectAgentArtifacts, CertificateNames) {
    const struct {
        Names present;
        std::string wantName;
        bool wantExists;
    } cases[] = {
        {{"VelkaroRootCertificate.pem"}, "VelkaroRootCertificate.pem", true},
        {{"VelkaroRootCertificate.crt", "VelkaroRootCertificate.cer"},
         "VelkaroRootCertificate.crt",
         true},
        {{"VelkaroRootCertificate.ct"}, "VelkaroRootCertificate.ct", true},
        {{"VelkaroRootCertificate.ct", "VelkaroRootCertificate"}, "VelkaroRootCertificate", true},
        {{"VelkaroRootCertificate.der", "velkaro.crt"}, "VelkaroRootCertificate", false},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto& n : c.present) files.emplace_back(n, "-----BEGIN CERTIFICATE-----\n");
        populate(tmp.path(), files);
        const AgentArtifacts a = collectAgentArtifacts(tmp.path().string());
        const RequiredFileStatus& row = a.Required.at(3);
        EXPECT_EQ(row.Name, c.wantName);
        EXPECT_EQ(row.Exists, c.wantExists) << c.wantName;
        EXPECT_EQ(row.SizeBytes, c.wantExists ? 28 : 0);
        const bool listedMissing = std::find(a.Missing.begin(), a.Missing.end(),
                                             "VelkaroRootCertificate") != a.Missing.end();
        EXPECT_EQ(listedMissing, !c.wantExists);
    }
}

TEST(CollectAgentArtifacts, AFolderOfThatNameCounts) {
    TempDir tmp;
    std::filesystem::create_directories(tmp.path() / "VelkaroRootCertificate.cer");
    std::filesystem::create_directories(tmp.path() / "settings.json");
    const AgentArtifacts a = collectAgentArtifacts(tmp.path().string());
    EXPECT_EQ(a.Required[3].Name, "VelkaroRootCertificate.cer");
    EXPECT_TRUE(a.Required[3].Exists);
    EXPECT_TRUE(a.Required[1].Exists);
    // ...but its content cannot be captured.
    EXPECT_TRUE(a.ConfigJSON.starts_with("error: ")) << a.ConfigJSON;
    EXPECT_EQ(a.Missing, (Names{"quellbox.exe", "policy.json", "service.log", "upgrade.log"}));
}

TEST(CollectAgentArtifacts, SettingsCaptureLimit) {
    const std::string exact(32768, 'x');
    // One ASCII byte, then two-byte characters: the cut falls inside one.
    std::string split = "a";
    for (int i = 0; i < 16384; ++i) split += "\xc3\xa9";
    ASSERT_EQ(split.size(), 32769u);
    const struct {
        const char* name;
        std::string content;
        std::string want;
    } cases[] = {
        {"empty", "", ""},
        {"exactly the limit", exact, exact},
        {"one byte over", exact + "y", exact + "...(truncated)"},
        {"cut inside a character", split, split.substr(0, 32768) + "...(truncated)"},
        {"bytes unchanged", std::string("\xef\xbb\xbf{\r\n\0\xff}\r\n", 10),
         std::string("\xef\xbb\xbf{\r\n\0\xff}\r\n", 10)},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        populate(tmp.path(), {{"settings.json", c.content}, {"policy.json", c.content}});
        const AgentArtifacts a = collectAgentArtifacts(tmp.path().string());
        EXPECT_EQ(a.ConfigJSON, c.want) << c.name;
        EXPECT_EQ(a.AgentConfigJSON, c.want) << c.name;
        EXPECT_EQ(a.Required[1].SizeBytes, static_cast<int64_t>(c.content.size())) << c.name;
    }
}

TEST(ReadFileWithLimit, Limits) {
    TempDir tmp;
    const auto path = (tmp.path() / "f.json").string();
    writeFileBytes(path, "abcdef");
    const struct {
        int64_t max;
        std::string want;
    } cases[] = {
        {0, "abcdef"},  // no limit
        {-1, "abcdef"}, {1, "a...(truncated)"}, {5, "abcde...(truncated)"},
        {6, "abcdef"},  {7, "abcdef"},
    };
    for (const auto& c : cases) {
        const LimitedText r = readFileWithLimit(path, c.max);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.text, c.want) << c.max;
        EXPECT_EQ(r.error, "");
    }
    const LimitedText missing = readFileWithLimit((tmp.path() / "absent.json").string(), 10);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.text, "");
    EXPECT_NE(missing.error, "");
}

}  // namespace
}  // namespace velkaro
