// Status queries that fail for another reason than absence. Tests run as root
// here, so permission bits deny nothing; a link that points at itself fails
// with ELOOP instead.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "host/agent_artifacts.h"
#include "host/host.h"
#include "test_support.h"

namespace velkaro {
namespace {

using test::TempDir;
using test::writeFileBytes;

void selfLink(const std::filesystem::path& p) {
    ASSERT_EQ(::symlink(p.filename().c_str(), p.c_str()), 0);
}

TEST(CollectAgentArtifacts, StatusQueryFailureIsNotMissing) {
    TempDir tmp;
    for (const char* name : {"settings.json", "policy.json", "VelkaroRootCertificate.crt",
                             "service.log", "upgrade.log"})
        writeFileBytes(tmp.path() / name, "x");
    selfLink(tmp.path() / "quellbox.exe");
    const AgentArtifacts a = collectAgentArtifacts(tmp.path().string());
    const RequiredFileStatus& row = a.Required.at(0);
    EXPECT_EQ(row.Name, "quellbox.exe");
    EXPECT_FALSE(row.Exists);
    EXPECT_EQ(row.SizeBytes, 0);
    EXPECT_NE(row.Error, "");
    EXPECT_NE(row.Error.find("quellbox.exe"), std::string::npos) << row.Error;
    EXPECT_TRUE(a.Missing.empty());
    EXPECT_TRUE(a.AllPresent);
}

TEST(CollectAgentArtifacts, StatusQueryFailureStopsTheNameSearch) {
    TempDir tmp;
    selfLink(tmp.path() / "VelkaroRootCertificate");
    writeFileBytes(tmp.path() / "VelkaroRootCertificate.pem", "cert");
    const AgentArtifacts a = collectAgentArtifacts(tmp.path().string());
    const RequiredFileStatus& row = a.Required.at(3);
    EXPECT_EQ(row.Name, "VelkaroRootCertificate");
    EXPECT_FALSE(row.Exists);
    EXPECT_NE(row.Error, "");
    EXPECT_EQ(std::count(a.Missing.begin(), a.Missing.end(), "VelkaroRootCertificate"), 0);
}

TEST(CollectAgentArtifacts, AFileOnThePathCountsAsAbsent) {
    // A regular file where the install folder should be: ENOTDIR, "not there".
    TempDir tmp;
    writeFileBytes(tmp.path() / "Quellbox", "not a folder");
    const AgentArtifacts a = collectAgentArtifacts((tmp.path() / "Quellbox").string());
    EXPECT_EQ(a.Missing.size(), 6u);
    for (const auto& row : a.Required) EXPECT_EQ(row.Error, "") << row.Name;
}

TEST(CollectAgentArtifacts, UnreadableSettingsBecomeErrorText) {
    TempDir tmp;
    selfLink(tmp.path() / "settings.json");
    const AgentArtifacts a = collectAgentArtifacts(tmp.path().string());
    EXPECT_TRUE(a.ConfigJSON.starts_with("error: ")) << a.ConfigJSON;
}

TEST(CollectAgentArtifacts, SettingsFileThatIsAPipeDoesNotHang) {
    TempDir tmp;
    ASSERT_EQ(::mkfifo((tmp.path() / "settings.json").c_str(), 0644), 0);
    const AgentArtifacts a = collectAgentArtifacts(tmp.path().string());
    EXPECT_TRUE(a.Required[1].Exists);
}

}  // namespace
}  // namespace velkaro
