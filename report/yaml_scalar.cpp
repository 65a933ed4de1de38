#include "report/yaml_scalar.h"

#include <cstdint>
#include <cstdio>

#include "report/yaml_stream.h"
#include "util/text.h"
#include "util/utf8.h"

namespace velkaro::yaml {
namespace {

constexpr size_t kBase64LineLength = 70;

// Printable in the report's sense, line feed and tab aside (callers treat
// those two themselves). U+2028 and U+2029 are line breaks to YAML 1.1
// readers, so they count as not printable and get escaped.
bool printable(uint32_t c) {
    if (c >= 0x20 && c <= 0x7E) return true;
    if (c >= 0xA0 && c <= 0xD7FF) return c != 0x2028 && c != 0x2029;
    return c >= 0xE000 && c <= 0xFFFD && c != 0xFEFF;
}

// What one pass over a text finds; enough to choose its form.
struct Scan {
    bool valid = true;
    bool lineFeed = false;
    bool tab = false;
    bool nonPrintable = false;  // other than line feed and tab
    bool spaceBeforeLineFeed = false;
    bool colonSpace = false;  // ": " somewhere
    bool spaceHash = false;   // " #" somewhere
};

Scan scanText(std::string_view s) {
    Scan r;
    char prev = 0;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '\n':
                    r.lineFeed = true;
                    if (prev == ' ') r.spaceBeforeLineFeed = true;
                    break;
                case '\t':
                    r.tab = true;
                    break;
                case ' ':
                    if (prev == ':') r.colonSpace = true;
                    break;
                case '#':
                    if (prev == ' ') r.spaceHash = true;
                    break;
                default:
                    if (c < 0x20 || c == 0x7F) r.nonPrintable = true;
            }
            prev = static_cast<char>(c);
            ++i;
            continue;
        }
        const UTF8Char d = decodeUTF8(s, i);
        if (d.len == 0) {
            r.valid = false;
            return r;
        }
        if (!printable(d.cp)) r.nonPrintable = true;
        prev = 0;
        i += d.len;
    }
    return r;
}

// --- Implicit typing -------------------------------------------------------

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A small cursor for the hand-written matchers below; each is a single
// forward pass, so the cost stays linear whatever the text.
struct Cursor {
    std::string_view s;
    size_t i = 0;
    bool done() const { return i == s.size(); }
    bool eat(char c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    }
    bool eatAny(std::string_view set) {
        if (i < s.size() && set.find(s[i]) != std::string_view::npos) {
            ++i;
            return true;
        }
        return false;
    }
    size_t eatDigits(size_t max = SIZE_MAX) {
        size_t n = 0;
        while (n < max && i < s.size() && isDigit(s[i])) ++i, ++n;
        return n;
    }
    size_t eatWhile(std::string_view set) {
        size_t n = 0;
        while (eatAny(set)) ++n;
        return n;
    }
};

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The null, boolean, infinity and not-a-number words, in any letter case
// (some readers, Ruby's Psych among them, ignore the case of all of them),
// and the merge and value keys.
bool isWord(std::string_view t) {
    static constexpr std::string_view kWords[] = {
        "~",   "null", "true",  "false", "y",    "n",     "yes",   "no", "on",
        "off", ".inf", "+.inf", "-.inf", ".nan", "+.nan", "-.nan", "<<", "=",
    };
    for (std::string_view w : kWords) {
        if (t.size() != w.size()) continue;
        size_t i = 0;
        while (i < t.size() && asciiLower(t[i]) == w[i]) ++i;
        if (i == t.size()) return true;
    }
    return false;
}

// Numbers, matched with underscores and commas removed (readers differ on
// where they allow them; some drop them all before parsing, and Psych takes
// "1,000" for 1000). `hadSeparator` keeps "0x_" and "0x," numbers, as YAML
// 1.1 readers take them (or fail on them).
bool isNumber(std::string_view t, bool hadSeparator) {
    Cursor c{t};
    c.eatAny("+-");
    size_t signEnd = c.i;
    // 0x / 0o / 0b prefixed integers.
    if (c.eat('0')) {
        std::string_view digits;
        if (c.eatAny("xX"))
            digits = "0123456789abcdefABCDEF";
        else if (c.eatAny("oO"))
            digits = "01234567";
        else if (c.eatAny("bB"))
            digits = "01";
        if (!digits.empty()) {
            size_t n = c.eatWhile(digits);
            return c.done() && (n > 0 || hadSeparator);
        }
        c.i = signEnd;
    }
    // Decimal integers, floats (with optional fraction and exponent, or a
    // fraction alone), and base 60 (1:30, 1:30.5).
    size_t intDigits = c.eatDigits();
    if (intDigits > 0 && c.i < t.size() && t[c.i] == ':') {
        while (c.eat(':')) {
            size_t save = c.i;
            if (c.eatAny("012345") && c.eatDigits(1) == 1) continue;
            c.i = save;
            if (c.eatDigits(1) != 1) return false;
        }
        if (c.eat('.')) c.eatDigits();
        return c.done();
    }
    // A dot or an exponent makes a float even without digits around it:
    // YAML 1.1's float patterns take ".", "+.", ".e+5" and "e5", which some
    // readers turn into NaN and others fail on.
    bool dot = c.eat('.');
    if (dot) c.eatDigits();
    bool exponent = c.eatAny("eE");
    if (exponent) {
        c.eatAny("+-");
        if (c.eatDigits() == 0) return false;
    }
    return c.done() && (intDigits > 0 || dot || exponent);
}

// Dates and timestamps: 2026-12-14, 2026-12-14T15:35:37.5Z,
// 2001-12-14 21:59:43 Z, 2026-1-2t1:2:3, -2001-12-14 21:59:43 +100 and the
// like.
bool isTimestamp(std::string_view t) {
    Cursor c{t};
    bool signedYear = c.eatAny("+-");  // Psych reads a time with a signed year
    if (c.eatDigits(4) != 4 || !c.eat('-')) return false;
    size_t m = c.eatDigits(2);
    if (m == 0 || !c.eat('-') || c.eatDigits(2) == 0) return false;
    if (c.done()) return !signedYear;  // a signed date alone stays text everywhere
    if (!c.eatAny("Tt") && c.eatWhile(" \t") == 0) return false;
    if (c.eatDigits(2) == 0 || !c.eat(':') || c.eatDigits(2) == 0 || !c.eat(':') ||
        c.eatDigits(2) == 0)
        return false;
    if (c.eat('.')) c.eatDigits();
    c.eatWhile(" \t");
    if (c.done()) return true;
    if (c.eatAny("Zz")) return c.done();
    // Zones: +1, +01, +100, +0100, +01:, +01:00 (Psych takes them all).
    if (!c.eatAny("+-")) return false;
    size_t hours = c.eatDigits(4);
    if (hours == 0) return false;
    if (c.done()) return true;
    if (hours > 2 || !c.eat(':')) return false;
    size_t minutes = c.eatDigits(2);
    return c.done() && minutes != 1;
}

// --- Writing ---------------------------------------------------------------

bool plainAllowed(std::string_view t, const Scan& s) {
    if (t.empty() || s.tab || s.nonPrintable || s.colonSpace || s.spaceHash) return false;
    if (t.front() == ' ' || t.back() == ' ' || t.back() == ':') return false;
    if (std::string_view("#,[]{}&*!|>%'\"@`").find(t.front()) != std::string_view::npos)
        return false;
    if ((t.front() == '-' || t.front() == '?' || t.front() == ':') &&
        (t.size() == 1 || t[1] == ' '))
        return false;
    return !(t.starts_with("---") || t.starts_with("..."));
}

bool literalAllowed(std::string_view t, const Scan& s) {
    return !s.nonPrintable && !s.spaceBeforeLineFeed && !t.empty() && t.back() != ' ';
}

template <class Out>
void appendHex(Out& out, char kind, uint32_t cp, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\%c%0*X", kind, digits, static_cast<unsigned>(cp));
    out += buf;
}

template <class Out>
void appendDoubleQuoted(Out& out, std::string_view t) {
    out += '"';
    for (size_t i = 0; i < t.size();) {
        const UTF8Char d = decodeUTF8(t, i);
        uint32_t cp = d.cp;
        size_t n = d.len;
        if (n == 0) n = 1, cp = 0xFFFD;  // not reached: binary texts never get here
        const char* esc = nullptr;
        switch (cp) {
            case 0x00:
                esc = "\\0";
                break;
            case 0x07:
                esc = "\\a";
                break;
            case 0x08:
                esc = "\\b";
                break;
            case 0x09:
                esc = "\\t";
                break;
            case 0x0A:
                esc = "\\n";
                break;
            case 0x0B:
                esc = "\\v";
                break;
            case 0x0C:
                esc = "\\f";
                break;
            case 0x0D:
                esc = "\\r";
                break;
            case 0x1B:
                esc = "\\e";
                break;
            case '"':
                esc = "\\\"";
                break;
            case '\\':
                esc = "\\\\";
                break;
            case 0x85:
                esc = "\\N";
                break;
            case 0x2028:
                esc = "\\L";
                break;
            case 0x2029:
                esc = "\\P";
                break;
            default:
                break;
        }
        if (esc)
            out += esc;
        else if (printable(cp))
            out.append(t.data() + i, n);
        else if (cp <= 0xFF)
            appendHex(out, 'x', cp, 2);
        else if (cp <= 0xFFFF)
            appendHex(out, 'u', cp, 4);
        else
            appendHex(out, 'U', cp, 8);
        i += n;
    }
    out += '"';
}

template <class Out>
void appendSingleQuoted(Out& out, std::string_view t) {
    out += '\'';
    for (char c : t) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
}

// The lines of a literal block: the text's lines at `column`, empty lines
// left empty. The text's final line feed ends the last line.
template <class Out>
void appendBlockLines(Out& out, std::string_view body, size_t column) {
    if (!body.empty() && body.back() == '\n') body.remove_suffix(1);
    size_t start = 0;
    while (true) {
        size_t end = body.find('\n', start);
        std::string_view line = body.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty()) {
            out.append(column, ' ');
            out += line;
        }
        out += '\n';
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
}

template <class Out>
void appendLiteral(Out& out, std::string_view t, size_t nodeColumn, size_t contentColumn) {
    out += '|';
    // YAML counts the indicator from the node's own column, not from column 0.
    if (t.front() == ' ' || t.front() == '\n' || t.front() == '\t')
        out += static_cast<char>('0' + (contentColumn - nodeColumn));
    size_t trailing = 0;
    while (trailing < t.size() && t[t.size() - 1 - trailing] == '\n') ++trailing;
    if (trailing == 0)
        out += '-';
    else if (trailing >= 2 || t.size() == 1)
        out += '+';
    out += '\n';
    appendBlockLines(out, t, contentColumn);
}

TextStyle chooseStyle(std::string_view t, const Scan& s) {
    if (!s.valid) return TextStyle::Binary;
    if (s.lineFeed) return literalAllowed(t, s) ? TextStyle::Literal : TextStyle::DoubleQuoted;
    if (readsAsNonText(t)) return TextStyle::DoubleQuoted;
    if (plainAllowed(t, s)) return TextStyle::Plain;
    if (!s.tab && !s.nonPrintable) return TextStyle::SingleQuoted;
    return TextStyle::DoubleQuoted;
}

}  // namespace

bool validUTF8(std::string_view text) { return isValidUTF8(text); }

bool readsAsNonText(std::string_view t) {
    if (t.empty()) return true;
    // Psych reads a text that begins with a colon as a Symbol (":x", "::1"),
    // which safe loading refuses.
    if (t.front() == ':') return t.size() > 1;
    // Every other implicit type starts with one of these.
    if (std::string_view("~nNtTfFyYoO.+-0123456789<=_,eE").find(t.front()) ==
        std::string_view::npos)
        return false;
    if (isWord(t) || isTimestamp(t)) return true;
    if (t.find_first_of("_,") == std::string_view::npos) return isNumber(t, false);
    std::string stripped;
    for (char c : t)
        if (c != '_' && c != ',') stripped += c;
    return isNumber(stripped, true);
}

TextStyle chooseTextStyle(std::string_view text) { return chooseStyle(text, scanText(text)); }

std::string base64Encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                     uint8_t(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (size_t rest = bytes.size() - i) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (rest == 2) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view in) {
    std::string out;
    out.reserve(in.size() / 4 * 3);
    uint32_t acc = 0;
    int bits = 0;
    size_t padding = 0;
    size_t symbols = 0;
    for (char c : in) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=') {
            ++padding;
            ++symbols;
            continue;
        } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
            continue;
        else
            return std::nullopt;
        if (padding > 0) return std::nullopt;  // data after the padding
        ++symbols;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    if (symbols % 4 != 0 || padding > 2 || (bits >= 6)) return std::nullopt;
    return out;
}

template <class Out>
void appendTextValue(Out& out, std::string_view text, size_t nodeColumn, size_t contentColumn) {
    Scan s = scanText(text);
    switch (chooseStyle(text, s)) {
        case TextStyle::Plain:
            out += ' ';
            out += text;
            out += '\n';
            return;
        case TextStyle::SingleQuoted:
            out += ' ';
            appendSingleQuoted(out, text);
            out += '\n';
            return;
        case TextStyle::DoubleQuoted:
            out += ' ';
            appendDoubleQuoted(out, text);
            out += '\n';
            return;
        case TextStyle::Literal:
            out += ' ';
            appendLiteral(out, text, nodeColumn, contentColumn);
            return;
        case TextStyle::Binary: {
            std::string b64 = base64Encode(text);
            out += " !!binary ";
            if (b64.size() < kBase64LineLength) {
                out += b64;
                out += '\n';
                return;
            }
            out += "|\n";
            for (size_t i = 0; i < b64.size(); i += kBase64LineLength) {
                out.append(contentColumn, ' ');
                out.append(b64, i, kBase64LineLength);
                out += '\n';
            }
            return;
        }
    }
}

template void appendTextValue(std::string&, std::string_view, size_t, size_t);
template void appendTextValue(StreamOut&, std::string_view, size_t, size_t);

}  // namespace velkaro::yaml
