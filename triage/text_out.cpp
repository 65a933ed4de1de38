#include "triage/text_out.h"

#include <algorithm>
#include <cstdio>

#include "util/utf8.h"

namespace velkaro::triage {
namespace {

// Characters that change how the rest of a line reads: line and paragraph
// separators, bidirectional controls, zero-width and invisible marks.
bool hidden(char32_t c) {
    return c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x180E || c == 0xFEFF ||
           (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x206F) || c == 0xFFF9 || c == 0xFFFA || c == 0xFFFB;
}

void appendEscape(std::string& out, char kind, uint32_t v, int digits) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\%c%0*X", kind, digits, static_cast<unsigned>(v));
    out += buf;
}

bool wide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
           (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
}

bool combining(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
           (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) ||
           (c >= 0xFE20 && c <= 0xFE2F);
}

}  // namespace

std::string displayText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const UTF8Char d = decodeUTF8(text, i);
        if (d.len == 0) {
            appendEscape(out, 'x', static_cast<unsigned char>(text[i]), 2);
            ++i;
            continue;
        }
        const char32_t c = d.cp;
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7F)
            appendEscape(out, 'x', c, 2);
        else if ((c >= 0x80 && c <= 0x9F) || hidden(c))
            appendEscape(out, 'u', c, 4);
        else
            out.append(text.substr(i, d.len));
        i += d.len;
    }
    return out;
}

size_t displayWidth(std::string_view text) {
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
        const UTF8Char d = decodeUTF8(text, i);
        if (d.len == 0) {
            ++width;
            ++i;
            continue;
        }
        if (wide(d.cp))
            width += 2;
        else if (!combining(d.cp))
            width += 1;
        i += d.len;
    }
    return width;
}

bool useColour(bool stdoutIsTerminal, const std::optional<std::string>& noColor) {
    return stdoutIsTerminal && !noColor.has_value();
}

std::string paint(bool enabled, Paint how, std::string_view text) {
    if (!enabled) return std::string(text);
    const char* code = "";
    switch (how) {
        case Paint::Bold:
            code = "1";
            break;
        case Paint::Red:
            code = "31";
            break;
        case Paint::Yellow:
            code = "33";
            break;
        case Paint::Green:
            code = "32";
            break;
        case Paint::Dim:
            code = "2";
            break;
    }
    return std::string("\x1b[") + code + "m" + std::string(text) + "\x1b[0m";
}

std::string paintStatus(bool enabled, std::string_view status) {
    if (status == "error") return paint(enabled, Paint::Red, status);
    if (status == "warning") return paint(enabled, Paint::Yellow, status);
    if (status == "ok") return paint(enabled, Paint::Green, status);
    return std::string(status);
}

std::string alignRows(const std::vector<Row>& rows, size_t indent, size_t minColumn,
                      size_t maxLabel) {
    auto width = [](const Row& r) { return r.labelWidth ? r.labelWidth : displayWidth(r.label); };
    size_t column = minColumn;
    for (const Row& r : rows)
        if (width(r) <= maxLabel) column = std::max(column, width(r) + 2);
    std::string out;
    for (const Row& r : rows) {
        out.append(indent, ' ');
        out += r.label;
        if (!r.value.empty()) {
            if (width(r) + 2 > column) {
                out += '\n';
                out.append(indent + column, ' ');
            } else {
                out.append(column - width(r), ' ');
            }
            out += r.value;
        }
        out += '\n';
    }
    return out;
}

}  // namespace velkaro::triage
