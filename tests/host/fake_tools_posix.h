// Fake tools for the collectors that run programs: small shell scripts in a
// temporary folder that is, for the life of the object, the whole PATH.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "host_test_util.h"
#include "test_support.h"

namespace velkaro::test {

class FakeTools {
  public:
    FakeTools() : path_("PATH", dir_.path().string()) {}

    const std::filesystem::path& dir() const { return dir_.path(); }

    /// A tool that runs `body` under /bin/sh (PATH holds only fakes, so the
    /// body names other programs by absolute path).
    void script(const std::string& name, const std::string& body) {
        auto file = dir_.path() / name;
        writeFileBytes(file, "#!/bin/sh\n" + body + "\n");
        ::chmod(file.c_str(), 0755);
    }

    /// `s` as one single-quoted shell word.
    static std::string shQuote(const std::string& s) {
        std::string q = "'";
        for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    }

    /// A tool that prints `out` on standard output, `err` on standard error,
    /// and exits with `code`.
    void printer(const std::string& name, const std::string& out, const std::string& err = "",
                 int code = 0) {
        auto outFile = dir_.path() / (name + ".stdout");
        auto errFile = dir_.path() / (name + ".stderr");
        writeFileBytes(outFile, out);
        writeFileBytes(errFile, err);
        script(name, "/bin/cat " + shQuote(outFile.string()) + "\n/bin/cat " +
                         shQuote(errFile.string()) + " >&2\nexit " + std::to_string(code));
    }

    /// A tool that prints each argument on its own line as [arg].
    void argEcho(const std::string& name) {
        script(name, "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done");
    }

  private:
    TempDir dir_;
    ScopedEnv path_;
};

}  // namespace velkaro::test
