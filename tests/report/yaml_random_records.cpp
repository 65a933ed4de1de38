#include "yaml_random_records.h"

#include <cstdio>
#include <limits>

#include "report/yaml_fields.h"
#include "report/yaml_scalar.h"

namespace velkaro::test {
namespace {

using yaml::forEachField;
using yaml::Omit;
using yaml::Record;

// Whole texts that a YAML 1.1 or 1.2 reader would type if written plain, or
// that start or hold an indicator; and near misses that must stay plain.
const std::vector<std::string> kWords = {
    "yes",
    "no",
    "null",
    "~",
    "=",
    "0x1F",
    "-0x1F",
    "1_000",
    "1:30",
    "1:30.5",
    ".5",
    "1.",
    "2026-12-14",
    "2026-12-14T15:35:37",
    "2001-12-14 21:59:43 Z",
    "- x",
    "a: b",
    "#x",
    "true",
    "False",
    "y",
    "N",
    "on",
    "OFF",
    ".inf",
    "-.Inf",
    ".NaN",
    "<<",
    "0o17",
    "0b101",
    "017",
    "09",
    "1e5",
    "-1.5e-3",
    "+12",
    "1:60",
    "0x_",
    "0b_",
    "1.05",
    "8.8.8.8",
    "127.0.0.1:53",
    "::1",
    "fe80::1%6",
    " ",
    "-",
    "?",
    ":",
    "---",
    "...",
    "'",
    "\"",
    "|",
    ">",
    "%x",
    "@x",
    "`x",
    "a:",
    "Null",
    "NULL",
    "2026-1-2 3:04:05",
    "2026-12-14t15:35:37.5+01:00",
    "2001-12-14 21:59:43.10 -5",
    "_1",
    "1__2",
    ".",
    "0.",
    "-.5",
    "1:30:00",
    "190:20:30",
    "1:2:3.5",
    "Yes please",
    "nullx",
    // What Ruby's Psych and npm's yaml (1.1 mode) type beyond the above.
    "+.",
    "-.",
    ".e+5",
    "+.e+5",
    "-.e-5",
    "e5",
    "E+5",
    "-e5",
    "._",
    "1_.e+5",
    ":x",
    ":\"x\"",
    "::1 localhost",
    "FalSE",
    "oN",
    "yEs",
    "nO",
    "nUll",
    ".iNf",
    "+.INf",
    "-.iNF",
    ".nAn",
    "1,000",
    "1,000.5",
    "0,7",
    "1,2,3",
    "0x,",
    "0b1,0",
    "-2001-12-14 21:59:43",
    "2001-12-14 21:59:43 +100",
    "2001-12-14 21:59:43+10:",
    "2001-12-14 21:59:43 -0530",
    // Near misses: plain, and read back as text.
    "1.2.3",
    "..",
    "e",
    "E+",
    "a,b",
    "no way",
    "8.8.8.8,1.1.1.1",
    "fe80::1",
};

const std::vector<std::string> kSpecials = {
    "\xC2\x85",          // U+0085
    "\xC2\xA0",          // U+00A0
    "\xE2\x80\xA8",      // U+2028
    "\xE2\x80\xA9",      // U+2029
    "\xEF\xBB\xBF",      // U+FEFF
    "\xEF\xBF\xBE",      // U+FFFE
    "\xEF\xBF\xBD",      // U+FFFD
    "\xC3\xA9",          // é
    "\xE4\xB8\xAD",      // 中
    "\xF0\x9F\x98\x80",  // U+1F600
    "\xF4\x8F\xBF\xBF",  // U+10FFFF
    "\xEE\x80\x80",      // U+E000
    "\xED\x9F\xBF",      // U+D7FF
};

const std::vector<std::string> kInvalid = {
    "\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
    "\xFF", "\xC3",     "\xE2\x82",     "\xF0\x9F\x98",
};

const std::vector<std::string> kFragments = {
    "\n\t\n", "\n\n\n", "\n \n", "- ",     ": ",  " #",   "---",
    "...",    "\t\t",   "\r\n",  "\r",     "\n",  "\n\n", " \n",
    "\\",     "''",     "\"\"",  "key: |", "- |", "    ", "\n    indented",
};

size_t pick(std::mt19937_64& rng, size_t n) {
    return std::uniform_int_distribution<size_t>(0, n - 1)(rng);
}

std::string numericFuzz(std::mt19937_64& rng) {
    static const std::string alphabet = "0123456789-+.:_,eExXoObBTtZz ";
    std::string s;
    size_t n = 1 + pick(rng, 12);
    for (size_t i = 0; i < n; ++i) s += alphabet[pick(rng, alphabet.size())];
    return s;
}

std::string piece(std::mt19937_64& rng) {
    static const std::string ascii = "abcXYZ019 :#-?'\"\\,[]{}&*!|>%@`.=~<";
    switch (pick(rng, 20)) {
        case 0:
        case 1:
        case 2:
            return kWords[pick(rng, kWords.size())];
        case 3:
        case 4:
        case 5: {
            std::string s;
            for (size_t i = 0, n = 1 + pick(rng, 8); i < n; ++i)
                s += ascii[pick(rng, ascii.size())];
            return s;
        }
        case 6:
            return std::string(1 + pick(rng, 3), ' ');
        case 7:
            return std::string(1 + pick(rng, 4), '\n');
        case 8:
            return "\t";
        case 9: {
            char c = static_cast<char>(pick(rng, 33));
            return std::string(1, c == 32 ? '\x7f' : c);
        }
        case 10:
        case 11:
            return kSpecials[pick(rng, kSpecials.size())];
        case 12:
            return kInvalid[pick(rng, kInvalid.size())];
        case 13:
        case 14:
            return numericFuzz(rng);
        default:
            return kFragments[pick(rng, kFragments.size())];
    }
}

TimePoint randomTime(std::mt19937_64& rng) {
    // 1970 to 2100, with whole seconds, whole milliseconds or any fraction.
    int64_t seconds = std::uniform_int_distribution<int64_t>(0, 4102444800LL)(rng);
    int64_t nanos = 0;
    switch (pick(rng, 3)) {
        case 0:
            break;
        case 1:
            nanos = static_cast<int64_t>(pick(rng, 1000)) * 1000000;
            break;
        default:
            nanos = static_cast<int64_t>(pick(rng, 1000000000));
            break;
    }
    return TimePoint(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos));
}

int64_t randomInt(std::mt19937_64& rng) {
    switch (pick(rng, 6)) {
        case 0:
            return 0;
        case 1:
            return -1;
        case 2:
            return std::numeric_limits<int64_t>::min();
        case 3:
            return std::numeric_limits<int64_t>::max();
        case 4:
            return static_cast<int64_t>(pick(rng, 100000));
        default:
            return static_cast<int64_t>(rng());
    }
}

// Fills every field through the writer's own field tables, so a field added
// to a record is covered here without a change.
struct Filler {
    std::mt19937_64& rng;
    bool uniform;
    const std::string& text;

    bool sometimes() { return pick(rng, 4) == 0; }

    void fill(std::string& v, Omit omit) {
        v = uniform ? text : randomText(rng);
        if (!uniform && omit == Omit::WhenEmpty && sometimes()) v.clear();
    }
    void fill(bool& v, Omit omit) {
        v = (uniform || omit == Omit::Never) ? pick(rng, 2) == 1 : !sometimes();
    }
    void fill(int64_t& v, Omit) { v = randomInt(rng); }
    void fill(TimePoint& v, Omit) { v = randomTime(rng); }
    template <class T>
    void fill(std::vector<T>& list, Omit) {
        list.resize(uniform ? 1 + pick(rng, 2) : pick(rng, 4));
        for (T& entry : list) fill(entry, Omit::Never);
    }
    void fill(LineList& lines, Omit omit) {
        std::vector<std::string> list;
        fill(list, omit);
        lines = LineList(list);
    }
    template <Record R>
    void fill(R& r, Omit omit) {
        if (!uniform && omit == Omit::WhenEmpty && sometimes()) return;  // left empty, so left out
        forEachField(r, [&](const char*, auto& v, Omit fieldOmit) { fill(v, fieldOmit); });
    }
};

struct TreeBuilder {
    ExpectedNode node(const std::string& v) {
        ExpectedNode n;
        n.kind = ExpectedNode::Kind::Text;
        n.text = v;
        return n;
    }
    ExpectedNode node(bool v) {
        ExpectedNode n;
        n.kind = ExpectedNode::Kind::Bool;
        n.boolean = v;
        return n;
    }
    ExpectedNode node(int64_t v) {
        ExpectedNode n;
        n.kind = ExpectedNode::Kind::Int;
        n.integer = v;
        return n;
    }
    ExpectedNode node(const TimePoint& v) {
        ExpectedNode n;
        n.kind = ExpectedNode::Kind::Time;
        n.time = v;
        n.integer = v.time_since_epoch().count();
        return n;
    }
    ExpectedNode node(const LineList& lines) {
        ExpectedNode n;
        n.kind = ExpectedNode::Kind::List;
        for (std::string_view line : lines) n.items.push_back(node(std::string(line)));
        return n;
    }
    template <class T>
    ExpectedNode node(const std::vector<T>& list) {
        ExpectedNode n;
        n.kind = ExpectedNode::Kind::List;
        for (const T& e : list) n.items.push_back(node(e));
        return n;
    }
    template <Record R>
    ExpectedNode node(const R& r) {
        ExpectedNode n;
        n.kind = ExpectedNode::Kind::Map;
        forEachField(r, [&](const char* key, const auto& v, Omit omit) {
            if (omit == Omit::WhenEmpty && yaml::isEmptyValue(v)) return;
            n.fields.emplace_back(key, node(v));
        });
        return n;
    }
};

void appendJSONString(std::string& out, const std::string& s) {
    out += '"';
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    out += '"';
}

void appendJSON(std::string& out, const ExpectedNode& n) {
    switch (n.kind) {
        case ExpectedNode::Kind::Text:
            if (yaml::validUTF8(n.text)) {
                appendJSONString(out, n.text);
            } else {
                out += "{\"$bytes_hex\": \"";
                for (char ch : n.text) {
                    char buf[4];
                    std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(ch));
                    out += buf;
                }
                out += "\"}";
            }
            break;
        case ExpectedNode::Kind::Bool:
            out += n.boolean ? "true" : "false";
            break;
        // Integers as digits in a string: JSON readers in JavaScript would
        // round those beyond 53 bits.
        case ExpectedNode::Kind::Int:
            out += "{\"$int\": \"" + std::to_string(n.integer) + "\"}";
            break;
        case ExpectedNode::Kind::Time:
            out += "{\"$time_ns\": \"" + std::to_string(n.integer) + "\"}";
            break;
        case ExpectedNode::Kind::List:
            out += '[';
            for (size_t i = 0; i < n.items.size(); ++i) {
                if (i) out += ", ";
                appendJSON(out, n.items[i]);
            }
            out += ']';
            break;
        case ExpectedNode::Kind::Map:
            out += '{';
            for (size_t i = 0; i < n.fields.size(); ++i) {
                if (i) out += ", ";
                appendJSONString(out, n.fields[i].first);
                out += ": ";
                appendJSON(out, n.fields[i].second);
            }
            out += '}';
            break;
    }
}

}  // namespace

const std::vector<std::string>& lookAlikes() { return kWords; }

std::string randomText(std::mt19937_64& rng) {
    switch (pick(rng, 10)) {
        case 0:
            return {};
        case 1:
        case 2:
            return kWords[pick(rng, kWords.size())];
        case 3:
            return numericFuzz(rng);
        default:
            break;
    }
    std::string s;
    for (size_t i = 0, n = 1 + pick(rng, 6); i < n; ++i) s += piece(rng);
    return s;
}

Diagnostics randomDiagnostics(std::mt19937_64& rng, bool uniform, const std::string& text) {
    Diagnostics d;
    Filler{rng, uniform, text}.fill(d, Omit::Never);
    return d;
}

ExpectedNode expectedTree(const Diagnostics& diag) { return TreeBuilder{}.node(diag); }

std::string toJSON(const ExpectedNode& node) {
    std::string out;
    appendJSON(out, node);
    out += '\n';
    return out;
}

}  // namespace velkaro::test
