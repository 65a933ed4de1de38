#include "util/win_command_line.h"

namespace velkaro {

std::string quoteWindowsArg(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos)
        return std::string(arg);
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Each backslash before a quote is doubled, and the quote escaped.
            out.append(2 * backslashes + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Backslashes before the closing quote are doubled too.
    out.append(2 * backslashes, '\\');
    out += '"';
    return out;
}

std::string quoteWindowsProgram(std::string_view program) {
    std::string name;
    for (char c : program)
        if (c != '"') name += c;
    if (!name.empty() && name.find_first_of(" \t") == std::string::npos) return name;
    return "\"" + name + "\"";
}

std::string windowsCommandLine(std::string_view program, const std::vector<std::string>& args) {
    std::string line = quoteWindowsProgram(program);
    for (const auto& a : args) {
        line += ' ';
        line += quoteWindowsArg(a);
    }
    return line;
}

}  // namespace velkaro
