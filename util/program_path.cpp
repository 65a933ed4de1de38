/*
 * Turns a program name into the path of a file to run, or into an error text, by POSIX or Windows
 * search rules, and writes names quoted and escaped for such texts. Both searches take the PATH
 * text and the test for a program from the environment passed in, and stop at the first hit. They
 * probe the working directory separately and hand both results to settle, which decides. A name
 * that already contains a separator skips PATH and settle, so those branches check for batch files
 * themselves.
 */
#include "util/program_path.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "util/text.h"
#include "util/utf8.h"

namespace velkaro {

namespace {

// Empty pieces are kept: "a::b" gives "a", "" and "b", and empty text gives one empty piece, so
// the callers skip empties themselves.
std::vector<std::string> splitAt(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t pos = s.find(sep, start);
        out.emplace_back(s.substr(start, pos == std::string_view::npos ? pos : pos - start));
        if (pos == std::string_view::npos) return out;
        start = pos + 1;
    }
}

bool isWinSep(char c) { return c == '\\' || c == '/'; }

// "C:\x", "\\server\share", "/x" and "\x" do not depend on the working
// directory; "x", ".\x" and the drive-relative "C:x" do.
bool isAbsoluteWindows(std::string_view p) {
    // "C:x" fails here because p[2] is 'x', and fails the next test because it starts with 'C', so
    // it counts as relative.
    if (p.size() >= 3 && p[1] == ':' && isWinSep(p[2])) return true;
    return !p.empty() && isWinSep(p[0]);
}

// Nothing is put after a colon: "C:" and "x" give the drive-relative "C:x", whereas "C:\x" would
// name a file in the drive's root.
std::string joinWindows(const std::string& dir, std::string_view file) {
    if (dir.empty() || isWinSep(dir.back()) || dir.back() == ':') return dir + std::string(file);
    return dir + "\\" + std::string(file);
}

// The last component of a Windows path: after the last separator or drive colon.
std::string_view baseNameWindows(std::string_view p) {
    size_t pos = p.find_last_of("\\/");
    std::string_view base = pos == std::string_view::npos ? p : p.substr(pos + 1);
    // A drive colon matters only without a separator: "C:x.bat" gives "x.bat". A later colon, as
    // in "x.bat:stream", stays in the result, and isBatchFile cuts it off.
    if (pos == std::string_view::npos && base.size() >= 2 && base[1] == ':') base.remove_prefix(2);
    return base;
}

// The order of the entries is kept, since firstProgramWindows takes the first one that matches.
// "EXE" and ".EXE" both become ".exe".
std::vector<std::string> pathExtensions(std::string_view pathext) {
    std::vector<std::string> exts;
    for (auto& e : splitAt(pathext, ';')) {
        if (e.empty()) continue;
        if (e[0] != '.') e.insert(e.begin(), '.');
        exts.push_back(toLowerASCII(e));
    }
    // Reached when the text is empty or holds just semicolons. The batch extensions are listed
    // too, so such a file is found and then refused with its own message.
    if (exts.empty()) exts = {".com", ".exe", ".bat", ".cmd"};
    return exts;
}

// The first of `base` or `base` + each extension that is a program.
std::optional<std::string> firstProgramWindows(const std::string& base,
                                               const std::vector<std::string>& exts,
                                               const ProgramSearchEnv& env) {
    // A dot in the last component means the name is tried exactly as given: "tool.v2" does not
    // become "tool.v2.exe". Dots in folders do not count, so "C:\v1.2\tool" still gets the
    // extensions, and without a dot the bare name is not tried.
    if (baseNameWindows(base).find('.') != std::string_view::npos) {
        if (env.isProgram(base)) return base;
        return std::nullopt;
    }
    for (const auto& ext : exts) {
        std::string candidate = base + ext;
        if (env.isProgram(candidate)) return candidate;
    }
    return std::nullopt;
}

// What is left once the search has found (or not found) `found` in PATH and
// `inCwd` in the working directory.
ProgramLookup settle(std::string_view name, std::optional<std::string> found, bool foundRelative,
                     const std::optional<std::string>& inCwd) {
    // A hit through a relative PATH entry is an error, not a reason to look further: the search
    // has already stopped there, so a later absolute entry is not considered.
    if (found && foundRelative) return {"", execErrorText(name, kRelativeToCwdReason)};
    // A program of that name in the working directory (a Downloads folder)
    // is never run; when PATH gives another file it changes nothing at all.
    if (!found) return {"", execErrorText(name, inCwd ? kRelativeToCwdReason : kNotFoundReason)};
    if (isBatchFile(*found))
        return {"", execErrorText(name, "batch files are not run (" + *found + ")")};
    return {std::move(*found), ""};
}

}  // namespace

ProgramLookup findProgramPosix(std::string_view name, const ProgramSearchEnv& env) {
    if (name.empty()) return {"", execErrorText(name, kNotFoundReason)};
    // A name with a slash is the caller's explicit choice of file, so a relative one such as "./x"
    // is accepted here.
    if (name.find('/') != std::string_view::npos) {
        std::string p(name);
        if (!env.isProgram(p)) return {"", execErrorText(name, kNotFoundReason)};
        if (isBatchFile(p)) return {"", execErrorText(name, "batch files are not run (" + p + ")")};
        return {p, ""};
    }
    std::optional<std::string> found;
    bool foundRelative = false;
    for (const auto& dir : splitAt(env.path, ':')) {
        // An empty entry is the working directory to a shell; never searched here.
        if (dir.empty()) continue;
        std::string candidate =
            dir.back() == '/' ? dir + std::string(name) : dir + "/" + std::string(name);
        if (env.isProgram(candidate)) {
            found = candidate;
            // The entry is not empty at this point, so dir[0] exists. An entry such as "bin" or
            // "." makes the hit relative, and settle refuses it.
            foundRelative = dir[0] != '/';
            break;
        }
    }
    // Affects just the reason given when PATH has no match.
    std::optional<std::string> inCwd;
    std::string local = "./" + std::string(name);
    if (env.isProgram(local)) inCwd = local;
    return settle(name, std::move(found), foundRelative, inCwd);
}

ProgramLookup findProgramWindows(std::string_view name, const ProgramSearchEnv& env) {
    auto exts = pathExtensions(env.pathext);
    if (name.empty()) return {"", execErrorText(name, kNotFoundReason)};
    // The colon counts as well, so "C:tool" is taken as a path and not looked up in PATH.
    if (name.find_first_of("\\/:") != std::string_view::npos) {
        auto p = firstProgramWindows(std::string(name), exts, env);
        if (!p) return {"", execErrorText(name, kNotFoundReason)};
        if (isBatchFile(*p))
            return {"", execErrorText(name, "batch files are not run (" + *p + ")")};
        return {*p, ""};
    }
    std::optional<std::string> found;
    bool foundRelative = false;
    for (auto dir : splitAt(env.path, ';')) {
        // cmd.exe allows quotes around an entry ("C:\Program Files\x").
        std::erase(dir, '"');
        // Tested after the quotes are gone, so an entry of two quotes is skipped like an empty
        // one.
        if (dir.empty()) continue;
        if (auto p = firstProgramWindows(joinWindows(dir, name), exts, env)) {
            found = p;
            foundRelative = !isAbsoluteWindows(dir);
            break;
        }
    }
    auto inCwd = firstProgramWindows(".\\" + std::string(name), exts, env);
    return settle(name, std::move(found), foundRelative, inCwd);
}

// Windows drops trailing dots and spaces from a file name, so they are trimmed before the
// comparison: "C:\d\x.BAT. " is reduced to "x.BAT", whose last four characters match ".bat" in any
// case.
bool isBatchFile(std::string_view path) {
    std::string_view base = baseNameWindows(path);
    // "x.bat:stream" and "x.bat::$DATA" name the file x.bat.
    if (size_t colon = base.find(':'); colon != std::string_view::npos)
        base = base.substr(0, colon);
    while (!base.empty() && (base.back() == '.' || base.back() == ' ')) base.remove_suffix(1);
    if (base.size() < 4) return false;
    const std::string_view ext = base.substr(base.size() - 4);
    return equalsIgnoringASCIICase(ext, ".bat") || equalsIgnoringASCIICase(ext, ".cmd");
}

namespace {

// Controls, format characters, separators other than the ASCII space,
// non-characters and characters that show nothing (default-ignorable: tag
// characters, U+034F, the Hangul fillers, variation selectors...): written as
// escapes, so that no part of a name is hidden.
bool isPrintable(uint32_t cp) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    if (isDefaultIgnorable(cp)) return false;
    static constexpr std::pair<uint32_t, uint32_t> kHidden[] = {
        {0x00A0, 0x00A0}, {0x00AD, 0x00AD}, {0x0600, 0x0605},    {0x061C, 0x061C}, {0x06DD, 0x06DD},
        {0x070F, 0x070F}, {0x1680, 0x1680}, {0x180E, 0x180E},    {0x2000, 0x200F}, {0x2028, 0x202F},
        {0x205F, 0x2064}, {0x2066, 0x206F}, {0x3000, 0x3000},    {0xE000, 0xF8FF}, {0xFEFF, 0xFEFF},
        {0xFFF9, 0xFFFB}, {0xFFFE, 0xFFFF}, {0xF0000, 0x10FFFF},
    };
    for (auto [lo, hi] : kHidden)
        if (cp >= lo && cp <= hi) return false;
    // Matches the last two code points of each plane, such as U+1FFFE and U+1FFFF, which the table
    // does not list one by one.
    if ((cp & 0xFFFE) == 0xFFFE) return false;
    return true;
}

// Writes exactly `digits` digits, highest first, with leading zeros: 0x1B with 2 digits gives
// "1b", with 4 "001b".
void appendHex(std::string& out, uint32_t v, int digits) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (int k = digits - 1; k >= 0; --k) out += kHex[(v >> (4 * k)) & 0xF];
}

}  // namespace

std::string quoteName(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        const auto [cp, len] = decodeUTF8(s, i);
        if (len == 0) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(s[i]), 2);
            ++i;
            continue;
        }
        switch (cp) {
            case '\a':
                out += "\\a";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\v':
                out += "\\v";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            default:
                if (isPrintable(cp)) {
                    out.append(s.substr(i, len));
                } else if (cp < 0x80) {
                    out += "\\x";
                    appendHex(out, cp, 2);
                } else if (cp < 0x10000) {
                    out += "\\u";
                    appendHex(out, cp, 4);
                } else {
                    out += "\\U";
                    appendHex(out, cp, 8);
                }
        }
        i += len;
    }
    out += '"';
    return out;
}

// The limit counts bytes of the name before escaping, so the quoted result can be longer than
// maxBytes.
std::string quoteNameCut(std::string_view s, size_t maxBytes) {
    if (s.size() <= maxBytes) return quoteName(s);
    constexpr std::string_view kEllipsis = "...";
    // Without the comparison, a maxBytes below 3 would wrap around to a huge size. With it, room
    // is 0 and the result is just the quoted ellipsis.
    const size_t room = maxBytes > kEllipsis.size() ? maxBytes - kEllipsis.size() : 0;
    size_t end = 0;
    while (end < s.size()) {
        const size_t decoded = decodeUTF8(s, end).len;
        // An undecodable byte counts as one, in step with quoteName.
        const size_t len = decoded == 0 ? 1 : decoded;
        // Stops before a character that does not fit whole: with maxBytes 7, room is 4, so after
        // "aaa" a two-byte character would reach 5 and is left out.
        if (end + len > room) break;
        end += len;
    }
    std::string out = quoteName(s.substr(0, end));
    // Goes in before the closing quote, and after escaping.
    out.insert(out.size() - 1, kEllipsis);
    return out;
}

std::string execErrorText(std::string_view name, std::string_view reason) {
    return "exec: " + quoteName(name) + ": " + std::string(reason);
}

}  // namespace velkaro
