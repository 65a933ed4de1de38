#include "host/hosts_file.h"

#include <exception>

#include "host/host.h"
#include "host/platform.h"
#include "util/error_text.h"
#include "util/lines.h"
#include "util/sys.h"
#include "util/text.h"

namespace velkaro {

std::vector<std::string> parseHostsPreview(std::string_view content) {
    std::vector<std::string> preview;
    LineReader reader(content, kNoLineLimit);
    std::string_view raw;
    // Stops at the fifth entry: a blocklist hosts file can hold millions of lines.
    while (preview.size() < kHostsPreviewLimit && reader.next(raw)) {
        std::string line = trimSpace(raw);
        if (line.empty() || line.front() == '#') continue;
        preview.push_back(std::move(line));
    }
    return preview;
}

HostsFileInfo collectHostsFileInfoAt(const std::string& path) {
    HostsFileInfo info;
    info.Path = path;
    const sys::FileStatus st = sys::statPath(path);
    if (!st.ok) {
        info.EntriesPreview = {errorText(st.error)};
        return info;
    }
    info.SizeBytes = st.size;
    try {
        const sys::ReadResult r = sys::readFile(path);
        if (!r.ok) {
            info.EntriesPreview = {errorText(r.error)};
            return info;
        }
        info.EntriesPreview = parseHostsPreview(r.data);
    } catch (const std::exception& e) {
        // A file too large to hold in memory.
        info.EntriesPreview = {errorText(e.what())};
    }
    return info;
}

HostsFileInfo collectHostsFileInfo() { return collectHostsFileInfoAt(hostsFilePath()); }

HostsFileInfo hostsFileNotRead(const std::string& failure) {
    HostsFileInfo h;
    h.Path = hostsFilePath();
    h.EntriesPreview = {errorText(failure)};
    return h;
}

}  // namespace velkaro
