// The Microsoft C runtime's splitting of a command line into argv, the peer
// that the Windows quoting is checked against (tests and fuzz targets).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velkaro::test {

// The Microsoft C runtime's splitting of a command line into argv (the rules
// of the 2008 and later runtimes): the first word is read without escapes;
// after it, 2n backslashes before a quote give n backslashes and the quote
// opens or closes a quoted part, 2n+1 give n backslashes and a literal quote,
// backslashes elsewhere are literal, and "" inside a quoted part is a literal
// quote.
inline std::vector<std::string> splitLikeCRT(std::string_view line) {
    std::vector<std::string> argv;
    size_t i = 0;
    std::string first;
    if (i < line.size() && line[i] == '"') {
        ++i;
        while (i < line.size() && line[i] != '"') first += line[i++];
        if (i < line.size()) ++i;
    } else {
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') first += line[i++];
    }
    argv.push_back(first);
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size()) {
            size_t n = 0;
            while (i < line.size() && line[i] == '\\') ++n, ++i;
            if (i < line.size() && line[i] == '"') {
                arg.append(n / 2, '\\');
                if (n % 2 == 1) {
                    arg += '"';
                    ++i;
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
                continue;
            }
            arg.append(n, '\\');
            if (i >= line.size()) break;
            if (!quoted && (line[i] == ' ' || line[i] == '\t')) break;
            arg += line[i++];
        }
        argv.push_back(arg);
    }
    return argv;
}

}  // namespace velkaro::test
