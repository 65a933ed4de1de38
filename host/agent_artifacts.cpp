#include "host/agent_artifacts.h"

#include <exception>

#include "host/host.h"
#include "util/error_text.h"
#include "util/paths.h"
#include "util/sys.h"

namespace velkaro {

namespace {

struct RequiredFileRow {
    const char* label;
    std::vector<std::string> names;
};

/// The required-file table, in report order.
const std::vector<RequiredFileRow>& requiredFiles() {
    static const std::vector<RequiredFileRow> rows = {
        {"quellbox.exe", {"quellbox.exe"}},
        {"settings.json", {"settings.json"}},
        {"policy.json", {"policy.json"}},
        // The last name ends in ".ct", two letters; it is not a second ".crt".
        {"VelkaroRootCertificate",
         {"VelkaroRootCertificate", "VelkaroRootCertificate.crt", "VelkaroRootCertificate.cer",
          "VelkaroRootCertificate.pem", "VelkaroRootCertificate.ct"}},
        {"service.log", {"service.log"}},
        {"upgrade.log", {"upgrade.log"}},
    };
    return rows;
}

std::string captureSettingsFile(const std::string& agentDir, const std::string& name) {
    LimitedText r =
        readFileWithLimit(joinPath(agentDir, name, nativePathStyle()), kSettingsCaptureLimit);
    return r.ok ? std::move(r.text) : errorText(r.error);
}

}  // namespace

RequiredFileStatus checkRequiredFile(const std::string& agentDir, const std::string& label,
                                     const std::vector<std::string>& variants,
                                     std::vector<std::string>& missing) {
    RequiredFileStatus status;
    status.Name = label;
    for (const auto& name : variants) {
        const sys::FileStatus st = sys::statPath(joinPath(agentDir, name, nativePathStyle()));
        if (st.ok) {
            status.Name = name;
            status.Exists = true;
            status.SizeBytes = st.size;
            return status;
        }
        if (!st.notFound) {
            // Present or not, it cannot be told: report why, not "missing".
            status.Error = st.error;
            return status;
        }
    }
    missing.push_back(label);
    return status;
}

AgentArtifacts agentArtifactsNotInspected(const std::string& agentDir, const std::string& error) {
    AgentArtifacts a;
    a.InstallPath = agentDir;
    for (const auto& row : requiredFiles()) {
        RequiredFileStatus status;
        status.Name = row.label;
        status.Error = error;
        a.Required.push_back(std::move(status));
    }
    // Nothing is missing that anyone saw, and nothing was seen present.
    a.AllPresent = false;
    a.ConfigJSON = errorText(error);
    a.AgentConfigJSON = errorText(error);
    return a;
}

LimitedText readFileWithLimit(const std::string& path, int64_t maxBytes) {
    LimitedText out;
    try {
        sys::ReadResult r = sys::readFile(path, maxBytes > 0 ? maxBytes : -1);
        if (!r.ok) {
            out.error = std::move(r.error);
            return out;
        }
        out.ok = true;
        out.text = std::move(r.data);
        if (r.truncated) out.text += kTruncationMarker;
    } catch (const std::exception& e) {
        out = LimitedText{};
        out.error = e.what();
    }
    return out;
}

AgentArtifacts collectAgentArtifacts(const std::string& agentDir) {
    AgentArtifacts a;
    a.InstallPath = agentDir;
    for (const auto& row : requiredFiles())
        a.Required.push_back(checkRequiredFile(agentDir, row.label, row.names, a.Missing));
    a.AllPresent = a.Missing.empty();
    a.ConfigJSON = captureSettingsFile(agentDir, "settings.json");
    a.AgentConfigJSON = captureSettingsFile(agentDir, "policy.json");
    return a;
}

}  // namespace velkaro
