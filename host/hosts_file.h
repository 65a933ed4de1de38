// The hosts-file snapshot: size and the first entry lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "report/records.h"

namespace velkaro {

inline constexpr size_t kHostsPreviewLimit = 5;

/// The first kHostsPreviewLimit lines of `content` that are neither blank nor
/// comments, each trimmed and otherwise whole (trailing comments stay).
std::vector<std::string> parseHostsPreview(std::string_view content);

/// The snapshot of the hosts file at `path`; failures become one "error: "
/// preview text.
HostsFileInfo collectHostsFileInfoAt(const std::string& path);

}  // namespace velkaro
