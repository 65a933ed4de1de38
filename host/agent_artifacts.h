// The agent's install directory: the six files of an intact installation and
// the text of its two settings files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/records.h"

namespace velkaro {

inline constexpr int64_t kSettingsCaptureLimit = 32768;
inline constexpr const char* kTruncationMarker = "...(truncated)";

/// Looks for `variants` in `agentDir`, in order; the first that exists wins.
/// When none exists, `label` is appended to `missing`. A status query that
/// fails for another reason than absence ends the search with its error
/// text, and the label is not counted as missing.
RequiredFileStatus checkRequiredFile(const std::string& agentDir, const std::string& label,
                                     const std::vector<std::string>& variants,
                                     std::vector<std::string>& missing);

/// The stage's record when the inspection itself failed with `error`: every
/// required file carries the error (whether it is there cannot be told, so
/// none counts as missing, and `AllPresent` is false) and both settings texts
/// read "error: " and it.
AgentArtifacts agentArtifactsNotInspected(const std::string& agentDir, const std::string& error);

struct LimitedText {
    bool ok = false;
    std::string text;   ///< the bytes as read, empty on error
    std::string error;  ///< the platform's error text
};

/// The file's bytes unchanged; with `maxBytes` > 0, a longer file gives its
/// first maxBytes bytes followed by "...(truncated)".
LimitedText readFileWithLimit(const std::string& path, int64_t maxBytes);

}  // namespace velkaro
