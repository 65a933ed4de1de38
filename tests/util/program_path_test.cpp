/*
 * Checks how a program name becomes the path to run, and how names are shown in errors. The search
 * cases hand findProgramPosix and findProgramWindows a made-up environment, so both sets of rules
 * can be tested on either platform without touching the disk. A search ends in a path or in an
 * error, and a batch file or a match through a relative PATH entry is an error. The remaining
 * tables cover the parts on their own: isBatchFile on odd spellings, quoteName on unreadable
 * characters, and quoteNameCut on long names.
 */
#include "util/program_path.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace velkaro {
namespace {

// A file system of program paths.
ProgramSearchEnv fakeEnv(std::string path, std::string pathext, std::set<std::string> programs) {
    ProgramSearchEnv env;
    env.path = std::move(path);
    env.pathext = std::move(pathext);
    // The set is copied into the lambda, so the environment outlives the arguments. Lookup is by
    // exact string, case included: a search that builds a doubled separator or another spelling of
    // the path does not find the file, which makes the tables strict about how paths are joined.
    env.isProgram = [programs](const std::string& p) { return programs.count(p) > 0; };
    return env;
}

struct SearchCase {
    // Printed on failure, since several rows share the same name and PATH.
    const char* label;
    std::string name;
    std::string path;
    std::string pathext;
    // Files that exist, spelled as the search is expected to ask for them. A leading "./" or ".\"
    // stands for the working directory.
    std::set<std::string> programs;
    // Exactly one of wantPath and wantError is filled in each row, so a refused program must also
    // leave the path empty.
    std::string wantPath;
    std::string wantError;
};

// The search reports this when a match exists but depends on the working directory, so the user
// can tell it from a program that is nowhere.
const std::string kCwd = "cannot run executable found relative to current directory";
const std::string kMissing = "executable file not found in %PATH%";

// A relative PATH entry that matches ends the search: with "bin:/usr/bin" and the file in both,
// the result is an error, not /usr/bin/ping. Empty entries are skipped, and the "/ping" in that
// row would expose one joined as if it were the root. A name with a slash bypasses PATH, which is
// why "./ping" is accepted as given while a bare "ping" found only there is refused.
TEST(FindProgramPosix, Table) {
    // clang-format off
    const SearchCase cases[] = {
        {"first directory that has it", "ping", "/bin:/usr/bin", "", {"/usr/bin/ping"},
         "/usr/bin/ping", ""},
        {"earlier directory wins", "ping", "/bin:/usr/bin", "", {"/bin/ping", "/usr/bin/ping"},
         "/bin/ping", ""},
        {"trailing slash on an entry", "ping", "/opt/tools/", "", {"/opt/tools/ping"},
         "/opt/tools/ping", ""},
        {"empty entries are not the working directory", "ping", "::/usr/bin:", "",
         {"/ping", "/usr/bin/ping"}, "/usr/bin/ping", ""},
        {"nowhere", "ping", "/bin:/usr/bin", "", {}, "", "exec: \"ping\": " + kMissing},
        {"empty PATH", "ping", "", "", {"/ping"}, "", "exec: \"ping\": " + kMissing},
        {"empty name", "", "/bin", "", {"/bin/"}, "", "exec: \"\": " + kMissing},
        {"another file of that name in the working directory is ignored", "ping", "/usr/bin", "",
         {"./ping", "/usr/bin/ping"}, "/usr/bin/ping", ""},
        {"the working directory holds the very file", "ping", "/usr/bin", "",
         {"./ping", "/usr/bin/ping"}, "/usr/bin/ping", ""},
        {"only in the working directory", "ping", "/usr/bin", "", {"./ping"}, "",
         "exec: \"ping\": " + kCwd},
        {"relative entry", "ping", "bin:/usr/bin", "", {"bin/ping", "/usr/bin/ping"}, "",
         "exec: \"ping\": " + kCwd},
        {"dot entry", "ping", ".:/usr/bin", "", {"./ping"}, "",
         "exec: \"ping\": " + kCwd},
        {"explicit relative path is not searched", "./ping", "/usr/bin", "",
         {"./ping", "/usr/bin/ping"}, "./ping", ""},
        {"absolute path", "/opt/x/tool", "", "", {"/opt/x/tool"}, "/opt/x/tool", ""},
        {"missing absolute path", "/opt/x/tool", "/opt/x", "", {"/opt/x/tool2"}, "",
         "exec: \"/opt/x/tool\": " + kMissing},
        {"batch file on PATH", "tool.bat", "/usr/bin", "", {"/usr/bin/tool.bat"}, "",
         "exec: \"tool.bat\": batch files are not run (/usr/bin/tool.bat)"},
        {"batch file by path, any case", "/x/T.Cmd", "", "", {"/x/T.Cmd"}, "",
         "exec: \"/x/T.Cmd\": batch files are not run (/x/T.Cmd)"},
        {"name quoted in the error", "a\"b\\c\n", "/bin", "", {}, "",
         "exec: \"a\\\"b\\\\c\\n\": " + kMissing},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto got = findProgramPosix(c.name, fakeEnv(c.path, c.pathext, c.programs));
        EXPECT_EQ(got.path, c.wantPath) << c.label;
        EXPECT_EQ(got.error, c.wantError) << c.label;
    }
}

// Directories form the outer loop and extensions the inner one: tool.exe in C:\a beats tool.com in
// C:\b, though .COM comes first in PATHEXT. The first match decides even when it is refused, so
// with ".BAT;.EXE" a tool.bat is an error despite the tool.exe beside it. "C:bin" counts as
// relative, because it depends on the current directory of that drive. The expected paths carry
// lower-case extensions whatever the case in PATHEXT.
TEST(FindProgramWindows, Table) {
    const std::string sys = "C:\\Windows\\system32";
    // Includes the batch extensions, so that such files are found and refused by name instead of
    // being reported as missing. The variable does not hide the namespace, as a name before :: is
    // looked up among namespaces and types.
    const std::string std = ".COM;.EXE;.BAT;.CMD";
    // clang-format off
    const SearchCase cases[] = {
        {"PATHEXT extension added", "ping", sys + ";C:\\Windows", std, {sys + "\\ping.exe"},
         sys + "\\ping.exe", ""},
        {"PATHEXT order", "tool", "C:\\bin", std, {"C:\\bin\\tool.exe", "C:\\bin\\tool.com"},
         "C:\\bin\\tool.com", ""},
        {"directory order before extension order", "tool", "C:\\a;C:\\b", std,
         {"C:\\a\\tool.exe", "C:\\b\\tool.com"}, "C:\\a\\tool.exe", ""},
        {"name with an extension is tried as it is", "ping.exe", sys, std,
         {sys + "\\ping.exe", sys + "\\ping.exe.com"}, sys + "\\ping.exe", ""},
        {"extensionless file not taken", "tool", "C:\\bin", std, {"C:\\bin\\tool"}, "",
         "exec: \"tool\": " + kMissing},
        {"PATHEXT unset uses the usual list", "tool", "C:\\bin", "", {"C:\\bin\\tool.exe"},
         "C:\\bin\\tool.exe", ""},
        {"PATHEXT without dots, lower case", "tool", "C:\\bin", "EXE", {"C:\\bin\\tool.exe"},
         "C:\\bin\\tool.exe", ""},
        {"quoted entry", "tool", "\"C:\\Program Files\\T\";C:\\bin", std,
         {"C:\\Program Files\\T\\tool.exe"}, "C:\\Program Files\\T\\tool.exe", ""},
        {"empty entries skipped", "tool", ";;C:\\bin;", std, {"\\tool.exe", "C:\\bin\\tool.exe"},
         "C:\\bin\\tool.exe", ""},
        {"trailing backslash on an entry", "tool", "C:\\bin\\", std, {"C:\\bin\\tool.exe"},
         "C:\\bin\\tool.exe", ""},
        {"UNC entry", "tool", "\\\\srv\\share\\bin", std, {"\\\\srv\\share\\bin\\tool.exe"},
         "\\\\srv\\share\\bin\\tool.exe", ""},
        {"another file in the working directory is ignored", "ping", sys, std,
         {".\\ping.exe", sys + "\\ping.exe"}, sys + "\\ping.exe", ""},
        {"working directory file with another extension is ignored", "ping", sys, std,
         {".\\ping.bat", sys + "\\ping.exe"}, sys + "\\ping.exe", ""},
        {"the working directory is the PATH directory", "ping", sys, std,
         {".\\ping.exe", sys + "\\ping.exe"},
         sys + "\\ping.exe", ""},
        {"only in the working directory", "ping", sys, std, {".\\ping.exe"}, "",
         "exec: \"ping\": " + kCwd},
        {"relative entry", "tool", "bin", std, {"bin\\tool.exe"}, "",
         "exec: \"tool\": " + kCwd},
        {"drive-relative entry", "tool", "C:bin", std, {"C:bin\\tool.exe"}, "",
         "exec: \"tool\": " + kCwd},
        {"path with directory: only extensions tried", "C:\\x\\tool", "C:\\bin", std,
         {"C:\\x\\tool.exe", "C:\\bin\\tool.exe"}, "C:\\x\\tool.exe", ""},
        {"forward slash is a directory part", "sub/tool", "C:\\bin", std, {"sub/tool.exe"},
         "sub/tool.exe", ""},
        {"missing path with directory", "C:\\x\\tool", "C:\\bin", std, {}, "",
         "exec: \"C:\\\\x\\\\tool\": " + kMissing},
        {"resolves to a batch file", "tool", "C:\\bin", std, {"C:\\bin\\tool.bat"}, "",
         "exec: \"tool\": batch files are not run (C:\\bin\\tool.bat)"},
        {"batch file first in PATHEXT order", "tool", "C:\\bin", ".BAT;.EXE",
         {"C:\\bin\\tool.bat", "C:\\bin\\tool.exe"}, "",
         "exec: \"tool\": batch files are not run (C:\\bin\\tool.bat)"},
        {"batch named with trailing dot", "tool.CMD.", "C:\\bin", std, {"C:\\bin\\tool.CMD."},
         "", "exec: \"tool.CMD.\": batch files are not run (C:\\bin\\tool.CMD.)"},
        {"batch by path with trailing spaces", "C:\\bin\\t.bat  ", "", std,
         {"C:\\bin\\t.bat  "}, "",
         "exec: \"C:\\\\bin\\\\t.bat  \": batch files are not run (C:\\bin\\t.bat  )"},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto got = findProgramWindows(c.name, fakeEnv(c.path, c.pathext, c.programs));
        EXPECT_EQ(got.path, c.wantPath) << c.label;
        EXPECT_EQ(got.error, c.wantError) << c.label;
    }
}

// Windows drops trailing dots and spaces when it opens a file, and a colon after the name selects
// a stream of it, so "a.bat. . " and "a.bat::$DATA" still reach a.bat. The colon in "C:a.bat" is a
// drive instead; cutting there would leave just "C". The last path component decides, so a
// directory called d.bat does not count, and within it the last extension does: a.exe.bat is a
// batch file, a.bat.exe is not.
TEST(IsBatchFile, Table) {
    const std::pair<std::string, bool> cases[] = {
        {"a.bat", true},
        {"A.BAT", true},
        {"x\\a.Cmd", true},
        {"C:a.bat", true},
        {"a.bat.", true},
        {"a.bat. . ", true},
        {"a.bat::$DATA", true},
        {"a.cmd:alt", true},
        {"a.exe.bat", true},
        {"a.exe", false},
        {"a.batch", false},
        {"bat", false},
        {"C:\\d.bat\\a.exe", false},
        {"d.cmd/a", false},
        {"", false},
        {"a.bat.exe", false},
        {"a.com", false},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(isBatchFile(path), want) << path;
}

TEST(QuoteName, Table) {
    // The NUL row needs its explicit length, and some literals are split before a "b" because a
    // hex escape would take that letter as another digit.
    const std::pair<std::string, std::string> cases[] = {
        {"ping", "\"ping\""},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"a\"b", "\"a\\\"b\""},
        {"C:\\x", "\"C:\\\\x\""},
        {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
        {std::string("\0\x01\x1b\x7f", 4), "\"\\x00\\x01\\x1b\\x7f\""},
        {"\xff", "\"\\xff\""},
        {"\xc3", "\"\\xc3\""},                         // cut short
        {"\xc0\xaf", "\"\\xc0\\xaf\""},                // overlong '/'
        {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},       // surrogate
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},            // é kept
        {"\xe6\x97\xa5", "\"\xe6\x97\xa5\""},          // CJK kept
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // emoji kept
        {"\xc2\x85", "\"\\u0085\""},                   // C1 control
        {"\xc2\xa0", "\"\\u00a0\""},                   // no-break space
        {"\xe2\x80\x8b", "\"\\u200b\""},               // zero-width space
        {"\xef\xbb\xbf", "\"\\ufeff\""},               // byte order mark
        {"\xf4\x8f\xbf\xbf", "\"\\U0010ffff\""},
        // Characters that show nothing, so that a name cannot hide a part of
        // itself: tag characters, the grapheme joiner, Hangul fillers,
        // variation selectors.
        {"a\xf3\xa0\x80\x81"
         "b",
         "\"a\\U000e0001b\""},
        {"\xf3\xa0\x81\xa5\xf3\xa0\x81\xbf", "\"\\U000e0065\\U000e007f\""},
        {"a\xcd\x8f"
         "b",
         "\"a\\u034fb\""},
        {"\xe1\x85\x9f\xe1\x85\xa0", "\"\\u115f\\u1160\""},
        {"\xe3\x85\xa4", "\"\\u3164\""},
        {"\xef\xbe\xa0", "\"\\uffa0\""},
        {"\xef\xb8\x8f", "\"\\ufe0f\""},
        {"\xe1\xa0\x8b", "\"\\u180b\""},
        {"\xc2\xad", "\"\\u00ad\""},  // soft hyphen
        // Their neighbours still show: a Hangul letter, a combining accent.
        {"\xe3\x85\xa5", "\"\xe3\x85\xa5\""},
        {"e\xcc\x81", "\"e\xcc\x81\""},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(quoteName(in), want) << want;
}

// The cut counts the bytes of the text itself, never of its escapes, and
// never splits a UTF-8 sequence; a byte that is not UTF-8 is one character.
TEST(QuoteNameCut, Table) {
    struct Case {
        std::string in;
        // Largest number of bytes shown between the quotes before escaping, with the three dots of
        // a cut included.
        size_t max;
        std::string want;
    };
    // A text longer than max keeps at most max - 3 bytes. "abcdefg" with 6 therefore keeps "abc",
    // while the six bytes of "abcdef" fit whole. In the first euro row the third byte would be the
    // start of the sign, so the cut moves back to "ab"; with 9 the six bytes kept end just after
    // it. The broken sequence e2 82 counts as two single characters, and both fit in the four
    // bytes that 7 allows.
    const Case cases[] = {
        {"abcdef", 6, "\"abcdef\""},
        {"abcdefg", 6, "\"abc...\""},
        {"", 0, "\"\""},
        {"a\nb\"cdefg", 6, "\"a\\nb...\""},  // escapes do not count
        {"ab\xe2\x82\xac"
         "cdef",
         6, "\"ab...\""},  // no room for the whole euro sign
        {"abc\xe2\x82\xac"
         "defg",
         9, "\"abc\xe2\x82\xac...\""},
        {"ab\xff\xfe"
         "cdef",
         7, "\"ab\\xff\\xfe...\""},  // bytes that are not UTF-8
        {"ab\xe2\x82"
         "cdefg",
         7, "\"ab\\xe2\\x82...\""},  // a cut-short sequence
    };
    for (const Case& c : cases) EXPECT_EQ(quoteNameCut(c.in, c.max), c.want) << c.want;
    // 197 letters and three dots make exactly 200; the surrounding quotes come on top.
    EXPECT_EQ(quoteNameCut(std::string(300, 'x'), 200), "\"" + std::string(197, 'x') + "...\"");
}

}  // namespace
}  // namespace velkaro
