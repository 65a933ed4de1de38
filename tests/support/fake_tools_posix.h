// Stand-ins for Windows tools as small shell scripts in a private folder that
// is, for the life of the object, the whole of PATH (POSIX only; the portable
// canned tool is installFakeTool in test_support.h). Scripts can name other
// programs only by absolute path, since nothing else is on PATH.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "scoped_env.h"
#include "test_support.h"

namespace velkaro::test {

/// `s` as one single-quoted sh word (arbitrary bytes, no NULs).
inline std::string shQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

/// Writes `#!/bin/sh` followed by `body` to `file` and makes it executable.
inline void writeShellScript(const std::filesystem::path& file, const std::string& body) {
    writeFileBytes(file, "#!/bin/sh\n" + body);
    ::chmod(file.c_str(), 0755);
}

class FakeTools {
  public:
    const std::filesystem::path& dir() const { return tools_.dir(); }

    /// A tool that runs `body` under /bin/sh.
    void script(const std::string& name, const std::string& body) {
        writeShellScript(dir() / name, body + "\n");
    }

    /// `s` as one single-quoted shell word.
    static std::string shQuote(const std::string& s) { return test::shQuote(s); }

    /// A tool that prints `out` on standard output, `err` on standard error,
    /// and exits with `code` (the texts are kept in files next to it).
    void printer(const std::string& name, const std::string& out, const std::string& err = "",
                 int code = 0) {
        auto outFile = dir() / (name + ".stdout");
        auto errFile = dir() / (name + ".stderr");
        writeFileBytes(outFile, out);
        writeFileBytes(errFile, err);
        script(name, "/bin/cat " + shQuote(outFile.string()) + "\n/bin/cat " +
                         shQuote(errFile.string()) + " >&2\nexit " + std::to_string(code));
    }

    /// A tool that prints each argument on its own line as [arg].
    void argEcho(const std::string& name) {
        script(name, "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done");
    }

    /// A tool that prints `out` and `err` and exits with `exitCode`, for any
    /// arguments not given their own answer by `addFor`. Tools made by `add`
    /// and `addFor` record each call in one shared log (see `calls`).
    void add(const std::string& name, const std::string& out, const std::string& err = "",
             int exitCode = 0) {
        logged_[name].fallback = Answer{out, err, exitCode};
        writeLoggedScript(name);
    }

    /// The tool's answer when its arguments, joined with single spaces, are `args`.
    void addFor(const std::string& name, const std::string& args, const std::string& out,
                const std::string& err = "", int exitCode = 0) {
        logged_[name].byArgs.emplace_back(args, Answer{out, err, exitCode});
        writeLoggedScript(name);
    }

    /// One entry per run of a tool made by `add`/`addFor`, in order:
    /// "name [arg1] [arg2]".
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::istringstream in(readFileBytes(logPath()));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

  private:
    struct Answer {
        std::string out, err;
        int exitCode = 0;
    };
    struct LoggedTool {
        std::vector<std::pair<std::string, Answer>> byArgs;
        std::optional<Answer> fallback;
    };

    static std::string respond(const Answer& a) {
        return "printf '%s' " + shQuote(a.out) + "; printf '%s' " + shQuote(a.err) + " >&2; exit " +
               std::to_string(a.exitCode) + ";;\n";
    }

    void writeLoggedScript(const std::string& name) {
        const LoggedTool& tool = logged_[name];
        // Only shell built-ins: nothing else is on PATH.
        std::string body = "{ printf '%s' " + shQuote(name) +
                           "; for a in \"$@\"; do printf ' [%s]' \"$a\"; "
                           "done; printf '\\n'; } >> " +
                           shQuote(logPath()) + "\n";
        body += "case \"$*\" in\n";
        for (const auto& [args, answer] : tool.byArgs)
            body += shQuote(args) + ") " + respond(answer);
        if (tool.fallback) body += "*) " + respond(*tool.fallback);
        body += "esac\n";
        writeShellScript(dir() / name, body);
    }

    std::string logPath() const { return (dir() / "calls.log").string(); }

    ToolPathDir tools_;
    std::map<std::string, LoggedTool> logged_;
};

}  // namespace velkaro::test
