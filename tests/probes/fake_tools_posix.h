// Stand-ins for Windows tools as small shell scripts in a private folder that
// is, for the life of the object, the whole of PATH. Each script records its
// call in one shared log, so a test sees which tools ran, in what order and
// with which arguments.
#pragma once

#include <sys/stat.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "util/sys.h"

namespace velkaro::test {

class FakeTools {
  public:
    FakeTools() : savedPath_(sys::getEnv("PATH")) { sys::setEnv("PATH", dir_.path().string()); }
    ~FakeTools() { sys::setEnv("PATH", savedPath_); }
    FakeTools(const FakeTools&) = delete;
    FakeTools& operator=(const FakeTools&) = delete;

    /// A tool that prints `out` and `err` and exits with `exitCode`, for
    /// any arguments not given their own answer by `addFor`.
    void add(const std::string& name, const std::string& out, const std::string& err = "",
             int exitCode = 0) {
        tools_[name].fallback = Answer{out, err, exitCode};
        writeScript(name);
    }

    /// The tool's answer when its arguments, joined with single spaces, are `args`.
    void addFor(const std::string& name, const std::string& args, const std::string& out,
                const std::string& err = "", int exitCode = 0) {
        tools_[name].byArgs.emplace_back(args, Answer{out, err, exitCode});
        writeScript(name);
    }

    /// One entry per tool run, in order: "name [arg1] [arg2]".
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
    struct Tool {
        std::vector<std::pair<std::string, Answer>> byArgs;
        std::optional<Answer> fallback;
    };

    static std::string respond(const Answer& a) {
        return "printf '%s' " + quote(a.out) + "; printf '%s' " + quote(a.err) + " >&2; exit " +
               std::to_string(a.exitCode) + ";;\n";
    }

    void writeScript(const std::string& name) {
        const Tool& tool = tools_[name];
        std::string script = "#!/bin/sh\n";
        // Only shell built-ins: nothing else is on PATH.
        script += "{ printf '%s' " + quote(name) +
                  "; for a in \"$@\"; do printf ' [%s]' \"$a\"; "
                  "done; printf '\\n'; } >> " +
                  quote(logPath()) + "\n";
        script += "case \"$*\" in\n";
        for (const auto& [args, answer] : tool.byArgs)
            script += quote(args) + ") " + respond(answer);
        if (tool.fallback) script += "*) " + respond(*tool.fallback);
        script += "esac\n";
        auto path = dir_.path() / name;
        writeFileBytes(path, script);
        ::chmod(path.c_str(), 0755);
    }

    std::string logPath() const { return (dir_.path() / "calls.log").string(); }

    static std::string quote(const std::string& s) {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }

    TempDir dir_;
    std::optional<std::string> savedPath_;
    std::map<std::string, Tool> tools_;
};

}  // namespace velkaro::test
