#include "triage/report_events.h"

#include <cstdint>
#include <cstring>

#include "util/text.h"
#include "util/utf8.h"

namespace velkaro::triage {
namespace {

// Containers nested deeper are left to libyaml (the reader refuses them anyway).
constexpr int kMaxNesting = 64;

// libyaml takes a key on one line of at most 1024 characters; ours are short.
constexpr size_t kMaxKey = 256;

bool isKeyChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether every character of `text` is one libyaml reads without complaint
// and without treating it as anything but itself: valid UTF-8, printable as
// libyaml counts it, line feeds, carriage returns only before a line feed,
// tabs; no NEL, line or paragraph separator (line breaks to YAML 1.1) and no
// byte-order mark.
// `ascii` tells whether every byte is below 0x80.
bool plainCharacters(std::string_view t, bool& ascii) {
    const auto* s = reinterpret_cast<const unsigned char*>(t.data());
    const size_t n = t.size();
    ascii = true;
    for (size_t i = 0; i < n;) {
        // Eight printable ASCII characters at a time: no byte with its high
        // bit set, below 0x20 or equal to 0x7F.
        if (i + 8 <= n) {
            uint64_t x;
            std::memcpy(&x, s + i, 8);
            constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
            const uint64_t del = x ^ (0x7F * kOnes);
            if (((x | ((x - 0x20 * kOnes) & ~x) | ((del - kOnes) & ~del)) & kHigh) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = s[i];
        if (c < 0x80) {
            if (c >= 0x20 && c != 0x7F) {
                ++i;
                continue;
            }
            if (c == '\n' || c == '\t') {
                ++i;
                continue;
            }
            if (c == '\r' && i + 1 < n && s[i + 1] == '\n') {
                i += 2;
                continue;
            }
            return false;
        }
        ascii = false;
        uint32_t cp;
        size_t len;
        if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F, len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F, len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07, len = 4;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and what lies past U+10FFFF.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (cp < 0xA0 || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE ||
            cp == 0xFFFF)
            return false;
        i += len;
    }
    return true;
}

class BlockScanner {
  public:
    BlockScanner(std::string_view text, size_t begin, bool ascii, size_t maxEvents,
                 ReportEvents& out)
        : t_(text), begin_(begin), ascii_(ascii), maxEvents_(maxEvents), out_(out) {}

    bool run() {
        out_.events.clear();
        out_.decoded.clear();
        // Decoded values never grow past one and a half times their text
        // (\L is three bytes for two), so the buffer never moves.
        out_.decoded.reserve(t_.size() + t_.size() / 2 + 1);
        if (!nextContent()) return false;  // nothing but blank lines: libyaml says why
        if (indent_ != 0) return false;
        const yaml_mark_t first = mark(pos_);
        push(YAML_STREAM_START_EVENT, mark(begin_), mark(begin_));
        push(YAML_DOCUMENT_START_EVENT, first, first);
        if (!mapping(0, 0)) return false;
        if (!atEnd_) return false;
        const yaml_mark_t end = mark(t_.size());
        push(YAML_DOCUMENT_END_EVENT, end, end);
        push(YAML_STREAM_END_EVENT, end, end);
        return true;
    }

  private:
    // The current line: [lineStart_, lineEnd_) without its line break;
    // pos_ is where its content (or the part not yet read) begins.
    std::string_view t_;
    size_t begin_;
    bool ascii_;  // every character one byte
    size_t maxEvents_;
    ReportEvents& out_;
    size_t lineStart_ = 0, lineEnd_ = 0, nextLine_ = 0;
    size_t lineChars_ = 0;  // characters before lineStart_
    size_t line_ = 0;
    size_t pos_ = 0;
    size_t indent_ = 0;
    bool atEnd_ = false;
    bool started_ = false;

    // libyaml counts columns and offsets in characters, a CR LF as two.
    size_t charsBetween(size_t from, size_t to) const {
        if (ascii_) return to - from;
        size_t n = 0;
        for (size_t i = from; i < to; ++i) n += (static_cast<unsigned char>(t_[i]) & 0xC0) != 0x80;
        return n;
    }

    yaml_mark_t mark(size_t at) const {
        yaml_mark_t m{};
        if (at < lineStart_) at = lineStart_;
        const size_t column = charsBetween(lineStart_, at);
        m.index = lineChars_ + column;
        m.line = line_;
        m.column = column;
        return m;
    }

    void push(yaml_event_type_t type, yaml_mark_t start, yaml_mark_t end,
              yaml_scalar_style_t style = YAML_ANY_SCALAR_STYLE, const char* value = nullptr,
              size_t length = 0) {
        out_.events.push_back({type, style, value, length, start, end});
    }

    // Moves to the next line that holds anything but spaces, from the line
    // after the current one (or the first line, the first time). Refuses
    // (false) what the block form does not hold: tabs in an indentation,
    // comments. At the end of the text, atEnd_ is set and true returned.
    bool nextContent() {
        if (out_.events.size() > maxEvents_) return false;  // a line adds at most four
        size_t at = begin_;
        if (started_) {
            at = nextLine_;
            lineChars_ += charsBetween(lineStart_, at);
            ++line_;
        }
        started_ = true;
        for (;;) {
            lineStart_ = at;
            if (at >= t_.size()) {
                lineEnd_ = nextLine_ = at;
                pos_ = at;
                indent_ = 0;
                atEnd_ = true;
                return true;
            }
            size_t nl = t_.find('\n', at);
            if (nl == std::string_view::npos) nl = t_.size();
            nextLine_ = nl < t_.size() ? nl + 1 : nl;
            lineEnd_ = nl;
            if (lineEnd_ > at && t_[lineEnd_ - 1] == '\r') --lineEnd_;
            size_t i = at;
            while (i < lineEnd_ && t_[i] == ' ') ++i;
            if (i < lineEnd_) {
                if (t_[i] == '\t' || t_[i] == '#') return false;
                pos_ = i;
                indent_ = i - at;
                return true;
            }
            lineChars_ += charsBetween(at, nextLine_);
            ++line_;
            at = nextLine_;
        }
    }

    // Only spaces from pos to the end of the line.
    bool restBlank(size_t pos) const {
        for (size_t i = pos; i < lineEnd_; ++i)
            if (t_[i] != ' ') return false;
        return true;
    }

    // A key at pos_: its characters, a colon, then a space or the line's end.
    // Sets keyEnd to the colon.
    bool keyAt(size_t pos, size_t& keyEnd) const {
        size_t i = pos;
        while (i < lineEnd_ && isKeyChar(t_[i])) ++i;
        if (i == pos || i - pos > kMaxKey || i >= lineEnd_ || t_[i] != ':') return false;
        if (i + 1 < lineEnd_ && t_[i + 1] != ' ') return false;
        keyEnd = i;
        return true;
    }

    // A block mapping whose first key is at pos_ on the current line, at
    // column `indent`.
    bool mapping(size_t indent, int depth) {
        if (depth > kMaxNesting) return false;
        size_t keyEnd = 0;
        if (!keyAt(pos_, keyEnd)) return false;
        const yaml_mark_t start = mark(pos_);
        push(YAML_MAPPING_START_EVENT, start, start);
        for (;;) {
            if (!keyAt(pos_, keyEnd)) return false;
            push(YAML_SCALAR_EVENT, mark(pos_), mark(keyEnd), YAML_PLAIN_SCALAR_STYLE,
                 t_.data() + pos_, keyEnd - pos_);
            size_t v = keyEnd + 1;
            while (v < lineEnd_ && t_[v] == ' ') ++v;
            if (v < lineEnd_) {
                if (!inlineValue(v)) return false;
                if (!nextContent()) return false;
                if (!atEnd_ && indent_ > indent) return false;  // a text going on: libyaml's
            } else {
                // The value on the lines below, further in.
                if (!nextContent()) return false;
                if (atEnd_ || indent_ <= indent) return false;  // an empty value: libyaml's
                if (!nested(depth)) return false;
            }
            if (atEnd_ || indent_ < indent) break;
            if (indent_ != indent) return false;
        }
        const yaml_mark_t end = mark(pos_);
        push(YAML_MAPPING_END_EVENT, end, end);
        return true;
    }

    // A list entry's dash and a space (or a dash ending the line).
    bool dashAt(size_t pos) const {
        return pos < lineEnd_ && t_[pos] == '-' && (pos + 1 == lineEnd_ || t_[pos + 1] == ' ');
    }

    // The node that begins at pos_ on a line of its own, further in than
    // its key: a list or a mapping.
    bool nested(int depth) {
        if (dashAt(pos_)) return sequence(indent_, depth + 1);
        return mapping(indent_, depth + 1);
    }

    bool sequence(size_t indent, int depth) {
        if (depth > kMaxNesting) return false;
        const yaml_mark_t start = mark(pos_);
        push(YAML_SEQUENCE_START_EVENT, start, start);
        for (;;) {
            if (!dashAt(pos_)) return false;
            size_t c = pos_ + 1;
            while (c < lineEnd_ && t_[c] == ' ') ++c;
            if (c >= lineEnd_) return false;  // an empty entry, or one on the lines below
            size_t keyEnd = 0;
            if (keyAt(c, keyEnd)) {
                pos_ = c;
                if (!mapping(c - lineStart_, depth + 1)) return false;
            } else {
                if (!inlineValue(c)) return false;
                if (!nextContent()) return false;
                if (!atEnd_ && indent_ > indent) return false;
            }
            if (atEnd_ || indent_ < indent) break;
            if (indent_ != indent) return false;
        }
        const yaml_mark_t end = mark(pos_);
        push(YAML_SEQUENCE_END_EVENT, end, end);
        return true;
    }

    // A value that begins at v and ends on the same line.
    bool inlineValue(size_t v) {
        const char c = t_[v];
        if (c == '"') return doubleQuoted(v);
        if (c == '\'') return singleQuoted(v);
        if (c == '[' || c == '{') {
            const char close = c == '[' ? ']' : '}';
            if (v + 1 >= lineEnd_ || t_[v + 1] != close || !restBlank(v + 2)) return false;
            const bool list = c == '[';
            push(list ? YAML_SEQUENCE_START_EVENT : YAML_MAPPING_START_EVENT, mark(v), mark(v + 1));
            push(list ? YAML_SEQUENCE_END_EVENT : YAML_MAPPING_END_EVENT, mark(v + 1), mark(v + 2));
            return true;
        }
        return plain(v);
    }

    bool plain(size_t v) {
        // What may not begin a plain text, or begins one only in some contexts.
        static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
        const char c = t_[v];
        if (kIndicators.find(c) != std::string_view::npos) {
            // A minus sign before a digit: a negative number.
            if (!(c == '-' && v + 1 < lineEnd_ && t_[v + 1] >= '0' && t_[v + 1] <= '9'))
                return false;
        }
        size_t end = v;
        for (size_t i = v; i < lineEnd_; ++i) {
            const char ch = t_[i];
            if (ch == '\t') return false;
            if (ch == ':' && (i + 1 == lineEnd_ || t_[i + 1] == ' ')) return false;
            if (ch == '#' && t_[i - 1] == ' ') return false;
            if (ch != ' ') end = i + 1;
        }
        push(YAML_SCALAR_EVENT, mark(v), mark(end), YAML_PLAIN_SCALAR_STYLE, t_.data() + v,
             end - v);
        return true;
    }

    // The quoted text from `v` to its closing quote at `close`, which ends the
    // line. Its value is the text between the quotes or, once an escape made
    // them differ (`copied`), what was decoded from `from` on plus the run
    // since `runStart`.
    bool endQuoted(size_t v, size_t close, yaml_scalar_style_t style, bool copied, size_t runStart,
                   size_t from) {
        if (!restBlank(close + 1)) return false;
        if (!copied) {
            push(YAML_SCALAR_EVENT, mark(v), mark(close + 1), style, t_.data() + v + 1,
                 close - v - 1);
            return true;
        }
        std::string& d = out_.decoded;
        d.append(t_.data() + runStart, close - runStart);
        push(YAML_SCALAR_EVENT, mark(v), mark(close + 1), style, d.data() + from, d.size() - from);
        return true;
    }

    bool singleQuoted(size_t v) {
        std::string& d = out_.decoded;
        const size_t from = d.size();
        size_t i = v + 1;
        bool copied = false;  // the value differs from its text
        size_t runStart = i;
        for (;;) {
            if (i >= lineEnd_) return false;  // goes on past the line
            if (t_[i] == '\'') {
                if (i + 1 < lineEnd_ && t_[i + 1] == '\'') {
                    d.append(t_.data() + runStart, i + 1 - runStart);
                    copied = true;
                    i += 2;
                    runStart = i;
                    continue;
                }
                break;
            }
            ++i;
        }
        return endQuoted(v, i, YAML_SINGLE_QUOTED_SCALAR_STYLE, copied, runStart, from);
    }

    bool doubleQuoted(size_t v) {
        std::string& d = out_.decoded;
        const size_t from = d.size();
        size_t i = v + 1;
        bool copied = false;
        size_t runStart = i;
        for (;;) {
            if (i >= lineEnd_) return false;
            const char c = t_[i];
            if (c == '"') break;
            if (c != '\\') {
                ++i;
                continue;
            }
            if (i + 1 >= lineEnd_) return false;  // an escaped line break
            d.append(t_.data() + runStart, i - runStart);
            copied = true;
            const char e = t_[i + 1];
            i += 2;
            int digits = 0;
            switch (e) {
                case '0':
                    d += '\0';
                    break;
                case 'a':
                    d += '\x07';
                    break;
                case 'b':
                    d += '\x08';
                    break;
                case 't':
                case '\t':
                    d += '\t';
                    break;
                case 'n':
                    d += '\n';
                    break;
                case 'v':
                    d += '\x0B';
                    break;
                case 'f':
                    d += '\x0C';
                    break;
                case 'r':
                    d += '\r';
                    break;
                case 'e':
                    d += '\x1B';
                    break;
                case ' ':
                    d += ' ';
                    break;
                case '"':
                    d += '"';
                    break;
                case '\\':
                    d += '\\';
                    break;
                case 'N':
                    appendUTF8(d, 0x85);
                    break;
                case '_':
                    appendUTF8(d, 0xA0);
                    break;
                case 'L':
                    appendUTF8(d, 0x2028);
                    break;
                case 'P':
                    appendUTF8(d, 0x2029);
                    break;
                case 'x':
                    digits = 2;
                    break;
                case 'u':
                    digits = 4;
                    break;
                case 'U':
                    digits = 8;
                    break;
                default:
                    return false;
            }
            if (digits > 0) {
                if (i + digits > lineEnd_) return false;
                uint32_t cp = 0;
                for (int k = 0; k < digits; ++k) {
                    const int h = hexValue(t_[i + k]);
                    if (h < 0) return false;
                    cp = cp << 4 | uint32_t(h);
                }
                if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
                appendUTF8(d, cp);
                i += digits;
            }
            runStart = i;
        }
        return endQuoted(v, i, YAML_DOUBLE_QUOTED_SCALAR_STYLE, copied, runStart, from);
    }
};

}  // namespace

bool blockReportEvents(std::string_view text, ReportEvents& out, size_t maxEvents) {
    size_t begin = 0;
    if (text.starts_with("\xEF\xBB\xBF")) begin = 3;  // libyaml drops it and counts from after it
    bool ascii = true;
    if (!plainCharacters(text.substr(begin), ascii)) return false;
    BlockScanner scanner(text, begin, ascii, maxEvents, out);
    if (scanner.run()) return true;
    out.events.clear();
    out.decoded.clear();
    return false;
}

}  // namespace velkaro::triage
