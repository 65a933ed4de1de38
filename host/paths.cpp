#include "host/paths.h"

#include <vector>

namespace velkaro {

namespace {

bool isPosixSep(char c) { return c == '/'; }
bool isWindowsSep(char c) { return c == '\\' || c == '/'; }
bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

/// Cleans what follows a volume prefix: one separator between elements, no
/// "." elements, ".." taking out the element before it (and dropped at a root).
std::string cleanElements(std::string_view rest, bool (*isSep)(char), char sep) {
    const bool rooted = !rest.empty() && isSep(rest.front());
    std::vector<std::string_view> elems;
    size_t i = 0;
    while (i < rest.size()) {
        if (isSep(rest[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < rest.size() && !isSep(rest[j])) ++j;
        std::string_view e = rest.substr(i, j - i);
        i = j;
        if (e == ".") continue;
        if (e == "..") {
            if (!elems.empty() && elems.back() != "..")
                elems.pop_back();
            else if (!rooted)
                elems.push_back(e);
            continue;
        }
        elems.push_back(e);
    }
    std::string out;
    if (rooted) out += sep;
    for (size_t k = 0; k < elems.size(); ++k) {
        if (k > 0) out += sep;
        out += elems[k];
    }
    if (out.empty()) out.push_back('.');
    return out;
}

/// Length of a leading "C:" or "\\server\share"; 0 when there is none.
size_t windowsVolumeLength(std::string_view p) {
    if (p.size() >= 2 && p[1] == ':' && isDriveLetter(p[0])) return 2;
    if (p.size() < 5 || !isWindowsSep(p[0]) || !isWindowsSep(p[1]) || isWindowsSep(p[2])) return 0;
    size_t n = 3;
    while (n < p.size() && !isWindowsSep(p[n])) ++n;  // server
    if (n + 1 >= p.size() || isWindowsSep(p[n + 1])) return 0;
    ++n;
    while (n < p.size() && !isWindowsSep(p[n])) ++n;  // share
    return n;
}

}  // namespace

std::string cleanPosixPath(std::string_view path) { return cleanElements(path, isPosixSep, '/'); }

std::string cleanWindowsPath(std::string_view path) {
    const size_t volLen = windowsVolumeLength(path);
    std::string volume(path.substr(0, volLen));
    for (char& c : volume)
        if (c == '/') c = '\\';
    std::string_view rest = path.substr(volLen);
    if (rest.empty()) return volLen > 2 ? volume : volume + ".";
    return volume + cleanElements(rest, isWindowsSep, '\\');
}

std::string joinPosixPath(std::string_view dir, std::string_view name) {
    if (dir.empty()) return name.empty() ? std::string() : cleanPosixPath(name);
    if (name.empty()) return cleanPosixPath(dir);
    std::string joined(dir);
    joined += '/';
    joined += name;
    return cleanPosixPath(joined);
}

std::string joinWindowsPath(std::string_view dir, std::string_view name) {
    if (dir.empty()) return name.empty() ? std::string() : cleanWindowsPath(name);
    if (name.empty()) return cleanWindowsPath(dir);
    std::string joined(dir);
    // "C:" names the current folder of drive C; a separator would make it the root.
    if (!(dir.size() == 2 && windowsVolumeLength(dir) == 2)) joined += '\\';
    joined += name;
    return cleanWindowsPath(joined);
}

}  // namespace velkaro
