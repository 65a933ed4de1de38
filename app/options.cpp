#include "app/options.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "util/text.h"

namespace velkaro {

namespace {

struct OptionDef {
    std::string_view name;
    std::string Options::* text = nullptr;  ///< set for text options
    bool Options::* flag = nullptr;         ///< set for boolean options
    std::string_view usage;                 ///< kept with the option; the help text does not print it
};

const std::array<OptionDef, 11> kOptionDefs{{
    {"out", &Options::out, nullptr, "output YAML path"},
    {"canary", &Options::canary, nullptr, "canary FQDN for DNS lookup"},
    {"agent-process", &Options::agentProcess, nullptr, "agent process name"},
    {"agent-dir", &Options::agentDir, nullptr, "agent installation directory"},
    {"internet-host", &Options::internetHost, nullptr, "public host to ping"},
    {"api-hosts", &Options::apiHosts, nullptr,
     "comma-separated API hostnames to test via DNS + TLS:443"},
    {"resolver-targets", &Options::resolverTargets, nullptr,
     "comma-separated address=servername pairs for resolver TLS checks on 443"},
    {"mode", &Options::mode, nullptr,
     "run mode: silent or monitor (monitor prints progress steps)"},
    {"monitor", nullptr, &Options::monitor, "shortcut for -mode monitor"},
    {"silent", nullptr, &Options::silent, "shortcut for -mode silent"},
    {"overwrite", nullptr, &Options::overwrite,
     "overwrite output file instead of auto-suffixing when it exists"},
}};

const OptionDef* findOption(std::string_view name) {
    for (const auto& def : kOptionDefs)
        if (def.name == name) return &def;
    return nullptr;
}

std::optional<bool> parseBool(std::string_view v) {
    for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"})
        if (v == t) return true;
    for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"})
        if (v == f) return false;
    return std::nullopt;
}

// Under Unicode simple case folding no letter outside ASCII shares a class with
// the letters of "monitor", so an ASCII comparison is exact here.
bool isMonitorMode(std::string_view mode) {
    constexpr std::string_view kMonitor = "monitor";
    if (mode.size() != kMonitor.size()) return false;
    for (size_t i = 0; i < mode.size(); ++i) {
        char c = mode[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kMonitor[i]) return false;
    }
    return true;
}

/// Decodes one well-formed UTF-8 sequence at `s[i]`; 0 when the bytes there
/// are not one (overlong forms and surrogates included).
size_t decodeUTF8(std::string_view s, size_t i, char32_t& cp) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c0 = b(i);
    size_t len;
    char32_t min;
    if (c0 < 0x80) {
        cp = c0;
        return 1;
    } else if (c0 >= 0xC2 && c0 <= 0xDF) {
        len = 2, min = 0x80, cp = c0 & 0x1F;
    } else if (c0 >= 0xE0 && c0 <= 0xEF) {
        len = 3, min = 0x800, cp = c0 & 0x0F;
    } else if (c0 >= 0xF0 && c0 <= 0xF4) {
        len = 4, min = 0x10000, cp = c0 & 0x07;
    } else {
        return 0;
    }
    if (s.size() - i < len) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

/// Code points above ASCII that show nothing or are not characters: C1
/// controls, spaces other than U+0020, format characters, private use and
/// noncharacters.
bool isInvisible(char32_t cp) {
    struct Range {
        char32_t lo, hi;
    };
    static constexpr Range kRanges[] = {
        {0x80, 0xA0},       {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},
        {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},
        {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},
        {0x205F, 0x206F},   {0x3000, 0x3000},   {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},
        {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
        {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE007F},
        {0xF0000, 0x10FFFF},
    };
    if ((cp & 0xFFFE) == 0xFFFE) return true;  // U+xFFFE and U+xFFFF of every plane
    for (const auto& r : kRanges)
        if (cp >= r.lo && cp <= r.hi) return true;
    return false;
}

void appendHex(std::string& out, const char* prefix, uint32_t v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, static_cast<unsigned>(v));
    out += buf;
}

CommandLine helpExit() {
    CommandLine cl;
    cl.exitCode = 0;
    cl.stdoutText = kHelpText;
    return cl;
}

CommandLine errorExit(const std::string& line) {
    CommandLine cl;
    cl.exitCode = 2;
    cl.stderrText = line + "\n";
    cl.stdoutText = kHelpText;
    return cl;
}

}  // namespace

const std::string_view kHelpText =
    "velkarodiag.exe - Velkaro diagnostics\n\n"
    "This tool runs several tests related to the Velkaro agent and outputs a resulting YAML "
    "file to share with the Velkaro Support Team.\n\n"
    "Usage:\n  velkarodiag.exe [options]\n\n"
    "Options:\n"
    "  -mode monitor   enable progress output (same as -monitor)\n"
    "  -monitor        shortcut for monitor mode\n"
    "  -silent         shortcut for silent mode\n"
    "  -overwrite      overwrite output file if it exists\n"
    "  -out <path>     output YAML path (default results.yaml)\n"
    "  /? /h /help     show this help\n";

Options defaultOptions() {
    Options o;
    o.canary = VELKARO_DEFAULT_CANARY;
    o.apiHosts = VELKARO_DEFAULT_API_HOSTS;
    o.resolverTargets = VELKARO_DEFAULT_RESOLVER_TARGETS;
    return o;
}

bool hasSlashHelp(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        std::string t = toLower(trimSpace(a));
        if (t == "/?" || t == "/h" || t == "/help") return true;
    }
    return false;
}

std::string detectSlashMode(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        std::string t = toLower(a);
        if (t == "/m" || t == "/monitor") return "monitor";
        if (t == "/s" || t == "/silent") return "silent";
    }
    return {};
}

std::string quoteText(std::string_view value) {
    std::string out = "\"";
    size_t i = 0;
    while (i < value.size()) {
        auto c = static_cast<unsigned char>(value[i]);
        char32_t cp = 0;
        size_t len = decodeUTF8(value, i, cp);
        if (len == 0) {
            appendHex(out, "\\x", c, 2);
            ++i;
            continue;
        }
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                if (cp < 0x20 || cp == 0x7F)
                    appendHex(out, "\\x", cp, 2);
                else if (cp >= 0x80 && isInvisible(cp))
                    appendHex(out, cp < 0x10000 ? "\\u" : "\\U", cp, cp < 0x10000 ? 4 : 8);
                else
                    out.append(value.substr(i, len));
        }
        i += len;
    }
    out += '"';
    return out;
}

CommandLine parseCommandLine(const std::vector<std::string>& args) {
    if (hasSlashHelp(args)) return helpExit();

    CommandLine cl;
    cl.options = defaultOptions();
    Options& o = cl.options;

    size_t i = 0;
    while (i < args.size()) {
        const std::string& arg = args[i];
        // A word without a leading dash, or a dash alone, ends the options.
        if (arg.size() < 2 || arg[0] != '-') break;
        size_t dashes = 1;
        if (arg[1] == '-') {
            if (arg.size() == 2) {
                ++i;  // "--" is consumed and ends the options
                break;
            }
            dashes = 2;
        }
        std::string_view name = std::string_view(arg).substr(dashes);
        if (name[0] == '-' || name[0] == '=') return errorExit("bad flag syntax: " + arg);
        ++i;

        std::optional<std::string_view> attached;
        if (auto eq = name.find('='); eq != std::string_view::npos) {
            attached = name.substr(eq + 1);
            name = name.substr(0, eq);
        }

        const OptionDef* def = findOption(name);
        if (def == nullptr) {
            if (name == "h" || name == "help") return helpExit();
            return errorExit("flag provided but not defined: -" + std::string(name));
        }
        if (def->flag != nullptr) {
            bool v = true;
            if (attached) {
                auto parsed = parseBool(*attached);
                if (!parsed)
                    return errorExit("invalid boolean value " + quoteText(*attached) + " for -" +
                                     std::string(name) + ": parse error");
                v = *parsed;
            }
            o.*(def->flag) = v;
            continue;
        }
        if (attached) {
            o.*(def->text) = std::string(*attached);
        } else if (i < args.size()) {
            o.*(def->text) = args[i++];  // taken whatever it looks like
        } else {
            return errorExit("flag needs an argument: -" + std::string(name));
        }
    }

    // Later steps override earlier ones: -silent beats -monitor, which beats
    // a slash form, which beats -mode.
    cl.mode = o.mode;
    if (std::string slash = detectSlashMode(args); !slash.empty()) cl.mode = slash;
    if (o.monitor) cl.mode = "monitor";
    if (o.silent) cl.mode = "silent";
    cl.verbose = isMonitorMode(cl.mode);
    return cl;
}

}  // namespace velkaro
