// Every velkarodiag.exe command line that README.md, docs/*.md and
// bench/README.md show, parsed by the program's own parser, must give what
// the text says it gives. The command lines are taken from the files
// themselves (code blocks and inline code), so a command added to any of them
// without an entry in the table below fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/options.h"
#include "crt_split.h"
#include "test_support.h"
#include "util/lines.h"
#include "util/text.h"

namespace velkaro {
namespace {

/// A piece of code in the README: one line of a code block (shell lines
/// continued with a backslash joined into one), or one inline code span (its
/// line breaks made spaces).
struct CodeText {
    std::string text;
    int line = 0;  ///< where it starts in the README, 1-based
};

size_t indentOf(std::string_view line) {
    size_t width = 0;
    for (char c : line) {
        if (c == ' ')
            ++width;
        else if (c == '\t')
            width += 4;
        else
            break;
    }
    return width;
}

bool isBlank(std::string_view line) { return trimSpace(line).empty(); }

/// The inline code spans of one paragraph: a run of N backticks up to the
/// next run of exactly N.
void addSpans(const std::string& paragraph, int firstLine, std::vector<CodeText>& out) {
    size_t i = 0;
    while (i < paragraph.size()) {
        if (paragraph[i] != '`') {
            ++i;
            continue;
        }
        const size_t start = paragraph.find_first_not_of('`', i);
        if (start == std::string::npos) break;
        const size_t run = start - i;
        size_t close = start;
        bool closed = false;
        while ((close = paragraph.find('`', close)) != std::string::npos) {
            size_t end = paragraph.find_first_not_of('`', close);
            size_t len = (end == std::string::npos ? paragraph.size() : end) - close;
            if (len == run) {
                closed = true;
                break;
            }
            close += len;
        }
        if (!closed) {
            i = start;
            continue;
        }
        std::string text = paragraph.substr(start, close - start);
        const int line = firstLine + static_cast<int>(std::count(paragraph.begin(),
                                                                 paragraph.begin() + i, '\n'));
        std::replace(text.begin(), text.end(), '\n', ' ');
        out.push_back({trimSpace(text), line});
        i = close + run;
    }
}

/// Every piece of code in a Markdown text: fenced and indented code blocks
/// (an indented block starts after a blank line, as under a list item) line
/// by line, and the inline code of every other paragraph.
std::vector<CodeText> codeTexts(const std::string& markdown) {
    std::vector<std::string> lines;
    forEachLine(markdown, [&](std::string_view l) { lines.emplace_back(l); });

    std::vector<CodeText> out;
    std::string paragraph;
    int paragraphLine = 0;
    auto endParagraph = [&] {
        if (!paragraph.empty()) addSpans(paragraph, paragraphLine, out);
        paragraph.clear();
    };
    bool fenced = false;
    bool inIndentedBlock = false;
    std::string continued;  // a code line ending in a backslash, waiting for the next
    int continuedLine = 0;
    auto addCodeLine = [&](const std::string& raw, int lineNo) {
        std::string text = trimSpace(raw);
        if (continued.empty()) continuedLine = lineNo;
        if (text.ends_with("\\") && !text.ends_with("\\\\")) {
            text.pop_back();
            continued += trimSpace(text) + " ";
            return;
        }
        text = continued + text;
        continued.clear();
        if (!text.empty()) out.push_back({text, continuedLine});
    };

    for (size_t k = 0; k < lines.size(); ++k) {
        const std::string& line = lines[k];
        const int lineNo = static_cast<int>(k) + 1;
        const std::string trimmed = trimSpace(line);
        if (trimmed.starts_with("```") || trimmed.starts_with("~~~")) {
            endParagraph();
            fenced = !fenced;
            continue;
        }
        if (fenced) {
            addCodeLine(line, lineNo);
            continue;
        }
        const bool previousBlank = k == 0 || isBlank(lines[k - 1]);
        if (!isBlank(line) && indentOf(line) >= 4 && (previousBlank || inIndentedBlock) &&
            (inIndentedBlock || paragraph.empty())) {
            inIndentedBlock = true;
            addCodeLine(line, lineNo);
            continue;
        }
        if (isBlank(line)) {
            endParagraph();
            continue;  // a blank line may sit inside an indented block
        }
        inIndentedBlock = false;
        if (paragraph.empty()) paragraphLine = lineNo;
        paragraph += line;
        paragraph += '\n';
    }
    endParagraph();
    if (!continued.empty()) out.push_back({trimSpace(continued), continuedLine});
    return out;
}

/// How the arguments reach the program.
enum class Shell {
    Cmd,    ///< typed at a command prompt or after "cmd /c": %NAME% expanded, then the C runtime's
            ///< split
    Posix,  ///< after wine or tools/wine-run.sh in a POSIX shell
};

/// A piece of code that starts velkarodiag.exe.
struct CommandLineFound {
    Shell shell = Shell::Cmd;
    std::string arguments;  ///< the text after the program, as written
};

struct Word {
    std::string text;
    size_t end;
};

/// The words of a line, a double-quoted part kept within its word.
std::vector<Word> wordsOf(std::string_view s) {
    std::vector<Word> words;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i >= s.size()) break;
        std::string w;
        bool quoted = false;
        while (i < s.size() && (quoted || (s[i] != ' ' && s[i] != '\t'))) {
            if (s[i] == '"')
                quoted = !quoted;
            else
                w += s[i];
            ++i;
        }
        words.push_back({w, i});
    }
    return words;
}

std::string baseName(std::string_view path) {
    size_t cut = path.find_last_of("\\/");
    return toLower(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

bool isAssignment(std::string_view word) {
    size_t eq = word.find('=');
    if (eq == 0 || eq == std::string_view::npos) return false;
    return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(eq), [](char c) {
        return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
               (c >= '0' && c <= '9');
    });
}

/// The program a piece of code runs (after environment assignments, "cmd /c"
/// or a wine launcher), and the velkarodiag command line when it is ours.
struct Reading {
    std::string program;
    std::optional<CommandLineFound> command;
};

Reading readCode(const std::string& text) {
    const std::vector<Word> words = wordsOf(text);
    size_t i = 0;
    while (i < words.size() && isAssignment(words[i].text)) ++i;
    Shell shell = Shell::Cmd;
    if (i + 1 < words.size() &&
        (baseName(words[i].text) == "cmd" || baseName(words[i].text) == "cmd.exe") &&
        toLower(words[i + 1].text) == "/c") {
        i += 2;
    } else if (i < words.size() &&
               (baseName(words[i].text) == "wine" || baseName(words[i].text) == "wine64" ||
                baseName(words[i].text) == "wine-run.sh")) {
        shell = Shell::Posix;
        ++i;
    }
    Reading r;
    if (i >= words.size()) return r;
    r.program = words[i].text;
    if (baseName(r.program) == "velkarodiag.exe")
        r.command = CommandLineFound{shell, trimSpace(text.substr(words[i].end))};
    return r;
}

/// What cmd.exe makes of %NAME% before the program sees its command line.
const std::map<std::string, std::string> kCmdVariables = {{"COMPUTERNAME", "PC042"}};

/// The arguments as the program receives them; an error text for what this
/// test does not model.
std::variant<std::vector<std::string>, std::string> argumentsOf(const CommandLineFound& c) {
    std::string line = c.arguments;
    if (c.shell == Shell::Cmd) {
        std::string expanded;
        bool quoted = false;
        for (size_t i = 0; i < line.size(); ++i) {
            const char ch = line[i];
            if (ch == '"') quoted = !quoted;
            if (!quoted && std::string_view("&|<>^").find(ch) != std::string_view::npos)
                return std::string("cmd.exe would read the character ") + ch + " itself";
            if (ch == '%') {
                size_t end = line.find('%', i + 1);
                if (end == std::string::npos) return std::string("a lone %");
                auto it = kCmdVariables.find(line.substr(i + 1, end - i - 1));
                if (it == kCmdVariables.end())
                    return "no value for %" + line.substr(i + 1, end - i - 1) +
                           "% in kCmdVariables";
                expanded += it->second;
                i = end;
                continue;
            }
            expanded += ch;
        }
        std::vector<std::string> argv = test::splitLikeCRT("velkarodiag.exe " + expanded);
        argv.erase(argv.begin());
        return argv;
    }
    // A POSIX shell: quotes and backslashes; nothing is expanded.
    std::vector<std::string> args;
    std::string current;
    bool inWord = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        if (ch == '$' || ch == '`') return std::string("a shell expansion");
        if (ch == ' ' || ch == '\t') {
            if (inWord) args.push_back(std::move(current));
            current.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (ch == '\\' && i + 1 < line.size()) {
            current += line[++i];
        } else if (ch == '\'') {
            size_t end = line.find('\'', i + 1);
            if (end == std::string::npos) return std::string("an unclosed quote");
            current += line.substr(i + 1, end - i - 1);
            i = end;
        } else if (ch == '"') {
            size_t j = i + 1;
            for (; j < line.size() && line[j] != '"'; ++j) {
                if (line[j] == '$' || line[j] == '`') return std::string("a shell expansion");
                if (line[j] == '\\' && j + 1 < line.size() &&
                    std::string_view("\"\\$`").find(line[j + 1]) != std::string_view::npos)
                    ++j;
                current += line[j];
            }
            if (j >= line.size()) return std::string("an unclosed quote");
            i = j;
        } else {
            current += ch;
        }
    }
    if (inWord) args.push_back(std::move(current));
    return args;
}

constexpr int kRun = -1;

/// What a README command line must give.
struct Expected {
    std::string code;  ///< exactly as the README shows it
    int exitCode;      ///< kRun, 0 (help) or 2 (error)
    bool verbose = false;
    std::function<void(Options&)> options = [](Options&) {};  ///< changes from the defaults
    std::string stderrText = {};
};

/// The README's command lines and what its text says they do.
const std::vector<Expected>& readmeCommands() {
    static const std::vector<Expected> table = {
        {"velkarodiag.exe /m", kRun, true},
        {"velkarodiag.exe /m -out D:\\support\\velkaro.yaml", kRun, true,
         [](Options& o) { o.out = "D:\\support\\velkaro.yaml"; }},
        {"velkarodiag.exe /m -agent-dir \"D:\\Apps\\Velkaro\\Quellbox\"", kRun, true,
         [](Options& o) { o.agentDir = "D:\\Apps\\Velkaro\\Quellbox"; }},
        {"velkarodiag.exe /?", 0},
        // The options end at "extra": the report goes to results.yaml.
        {"velkarodiag.exe /m extra -out D:\\r.yaml", kRun, true},
        {"cmd /c velkarodiag.exe -out \\\\fileserver\\diag$\\%COMPUTERNAME%.yaml", kRun, false,
         [](Options& o) { o.out = "\\\\fileserver\\diag$\\PC042.yaml"; }},
    };
    return table;
}

/// Programs that the README shows taking velkarodiag.exe as an argument.
const std::set<std::string> kOtherPrograms = {"tools/sign-exe.sh", "tools/check-windows-exe.sh",
                                              "osslsigncode", "Get-AuthenticodeSignature",
                                              "(Get-Item"};

struct Checked {
    std::vector<std::string> commands;  ///< every command line found, in order
    std::vector<std::string> failures;
};

/// A Markdown file by the name its failures give.
struct Document {
    std::string name;
    std::string text;
};

/// Finds the velkarodiag command lines of `doc` and checks each against
/// `table`.
void checkDocument(const Document& doc, const std::vector<Expected>& table, Checked& out) {
    for (const CodeText& code : codeTexts(doc.text)) {
        if (toLower(code.text).find("velkarodiag.exe") == std::string::npos) continue;
        const std::string where =
            doc.name + " line " + std::to_string(code.line) + ": `" + code.text + "`";
        const Reading reading = readCode(code.text);
        if (!reading.command) {
            if (!kOtherPrograms.contains(reading.program))
                out.failures.push_back(where +
                                       " names velkarodiag.exe but is not a command line this "
                                       "test can read; add its program to kOtherPrograms if it "
                                       "does not run velkarodiag.exe");
            continue;
        }
        // The program alone, as a name or a path, sets no option.
        if (reading.command->arguments.empty()) continue;
        out.commands.push_back(code.text);
        auto it = std::find_if(table.begin(), table.end(),
                               [&](const Expected& e) { return e.code == code.text; });
        if (it == table.end()) {
            out.failures.push_back(where + " is not in the table: add it with what it must give");
            continue;
        }
        auto args = argumentsOf(*reading.command);
        if (auto* problem = std::get_if<std::string>(&args)) {
            out.failures.push_back(where + ": " + *problem);
            continue;
        }
        const CommandLine cl = parseCommandLine(std::get<std::vector<std::string>>(args));
        if (it->exitCode != kRun) {
            if (cl.exitCode != it->exitCode || cl.stderrText != it->stderrText)
                out.failures.push_back(where + ": exit " +
                                       (cl.exitCode ? std::to_string(*cl.exitCode) : "run") +
                                       ", stderr \"" + cl.stderrText + "\"");
            continue;
        }
        Options expected = defaultOptions();
        it->options(expected);
        if (cl.exitCode) {
            out.failures.push_back(where + ": ends with exit " + std::to_string(*cl.exitCode) +
                                   " " + cl.stderrText);
        } else if (!(cl.options == expected) || cl.verbose != it->verbose) {
            out.failures.push_back(where + ": out \"" + cl.options.out + "\", agent-dir \"" +
                                   cl.options.agentDir + "\", verbose " +
                                   (cl.verbose ? "true" : "false") +
                                   ", or another option differs from the table");
        }
    }
}

/// Checks the command lines of every one of `documents`; each entry of the
/// table must be in one of them.
Checked checkCommands(const std::vector<Document>& documents, const std::vector<Expected>& table) {
    Checked out;
    for (const Document& doc : documents) checkDocument(doc, table, out);
    for (const Expected& e : table) {
        if (std::find(out.commands.begin(), out.commands.end(), e.code) == out.commands.end())
            out.failures.push_back("the table's `" + e.code + "` is not in the README or docs");
    }
    return out;
}

Checked checkCommands(const std::string& markdown, const std::vector<Expected>& table) {
    return checkCommands({{"README", markdown}}, table);
}

/// README.md, every Markdown file of docs/ (by name) and bench/README.md.
std::vector<Document> projectDocuments() {
    namespace fs = std::filesystem;
    const fs::path root(VELKARO_SOURCE_DIR);
    std::vector<std::string> names = {"README.md", "bench/README.md"};
    std::vector<std::string> docs;
    for (const auto& entry : fs::directory_iterator(root / "docs"))
        if (entry.path().extension() == ".md")
            docs.push_back("docs/" + entry.path().filename().string());
    std::sort(docs.begin(), docs.end());
    names.insert(names.end(), docs.begin(), docs.end());
    std::vector<Document> out;
    for (const std::string& name : names)
        out.push_back({name, test::readFileBytes((root / name).string())});
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

TEST(ReadmeCommands, EveryCommandLineGivesWhatTheReadmeSays) {
    const std::vector<Document> documents = projectDocuments();
    // The README, bench/README.md and at least the guides split out of it.
    ASSERT_GE(documents.size(), 3u);
    for (const Document& doc : documents) EXPECT_FALSE(doc.text.empty()) << doc.name;
    const Checked checked = checkCommands(documents, readmeCommands());
    EXPECT_EQ(joined(checked.failures), "");
    EXPECT_EQ(checked.commands.size(), readmeCommands().size());
}

// The reader of the README itself: where command lines hide, and what it
// must refuse to pass.
TEST(ReadmeCommands, FindsCommandLinesWhereverMarkdownShowsCode) {
    const std::string markdown =
        "Run `velkarodiag.exe /m -out\n"
        "D:\\a.yaml` now.\n"
        "\n"
        "    velkarodiag.exe -overwrite\n"
        "\n"
        "- a list item:\n"
        "\n"
        "      cmd /c velkarodiag.exe -out %COMPUTERNAME%.yaml\n"
        "\n"
        "```\n"
        "X=1 tools/wine-run.sh build/velkarodiag.exe -out 'Z:\\r.yaml' \\\n"
        "  -monitor\n"
        "```\n"
        "\n"
        "A name alone, `velkarodiag.exe` or `C:\\Tools\\velkarodiag.exe`, and\n"
        "`osslsigncode verify -in velkarodiag.exe` are no command lines.\n"
        "    an indented line inside a paragraph is text: `velkarodiag.exe /s`\n";
    const std::vector<Expected> table = {
        {"velkarodiag.exe /m -out D:\\a.yaml", kRun, true,
         [](Options& o) { o.out = "D:\\a.yaml"; }},
        {"velkarodiag.exe -overwrite", kRun, false, [](Options& o) { o.overwrite = true; }},
        {"cmd /c velkarodiag.exe -out %COMPUTERNAME%.yaml", kRun, false,
         [](Options& o) { o.out = "PC042.yaml"; }},
        {"X=1 tools/wine-run.sh build/velkarodiag.exe -out 'Z:\\r.yaml' -monitor", kRun, true,
         [](Options& o) {
             o.out = "Z:\\r.yaml";
             o.monitor = true;
         }},
        {"velkarodiag.exe /s", kRun, false},
    };
    Checked checked = checkCommands(markdown, table);
    EXPECT_EQ(joined(checked.failures), "");
    EXPECT_EQ(checked.commands.size(), table.size());

    // The same text against a table that lacks one line, and with a line
    // whose stated outcome is wrong.
    std::vector<Expected> partial(table.begin() + 1, table.end());
    partial[0].options = [](Options&) {};
    checked = checkCommands(markdown, partial);
    ASSERT_EQ(checked.failures.size(), 2u) << joined(checked.failures);
    EXPECT_NE(checked.failures[0].find(
                  "README line 1: `velkarodiag.exe /m -out D:\\a.yaml` is not in the table"),
              std::string::npos)
        << checked.failures[0];
    EXPECT_NE(checked.failures[1].find("README line 4"), std::string::npos) << checked.failures[1];
}

TEST(ReadmeCommands, RefusesWhatItCannotRead) {
    const struct {
        std::string markdown;
        std::string failure;  // a part of the one failure expected
    } cases[] = {
        {"`Start-Process velkarodiag.exe -ArgumentList /m`\n",
         "not a command line this test can read"},
        {"`velkarodiag.exe -out %TEMP%\\r.yaml`\n", "no value for %TEMP%"},
        {"`velkarodiag.exe /m > log.txt`\n", "cmd.exe would read the character >"},
        {"`wine velkarodiag.exe -out \"$HOME/r.yaml\"`\n", "a shell expansion"},
        {"`velkarodiag.exe -mode monitor`\n", "is not in the table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markdown);
        const std::vector<Expected> table = {
            {"velkarodiag.exe -out %TEMP%\\r.yaml", kRun},
            {"velkarodiag.exe /m > log.txt", kRun, true},
            {"wine velkarodiag.exe -out \"$HOME/r.yaml\"", kRun},
        };
        const Checked checked = checkCommands(c.markdown, table);
        bool found = false;
        for (const auto& f : checked.failures)
            if (f.find(c.failure) != std::string::npos) found = true;
        EXPECT_TRUE(found) << joined(checked.failures);
    }
}

}  // namespace
}  // namespace velkaro
