// The spacing step: the empty lines that make the report readable. A
// text-only step; it knows of YAML only what a line shows. The whole text at
// once and the text in pieces go through the same rules (yaml::Spacing).
#include <algorithm>
#include <string>
#include <string_view>

#include "report/yaml_stream.h"
#include "report/yaml_writer.h"
#include "util/text.h"

namespace velkaro {
namespace {

size_t leadingSpaces(std::string_view s) {
    size_t n = s.find_first_not_of(' ');
    return n == std::string_view::npos ? s.size() : n;
}

bool isKeyName(std::string_view k) {
    if (k.empty()) return false;
    for (char c : k)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_'))
            return false;
    return true;
}

// "|", an optional indentation digit, an optional chomping sign; the digit
// (0 when absent) goes to `indicator`.
bool isBlockHeaderValue(std::string_view v, size_t& indicator) {
    if (v.starts_with("!!binary ")) v.remove_prefix(9);
    if (!v.starts_with('|')) return false;
    v.remove_prefix(1);
    indicator = 0;
    if (!v.empty() && v.front() >= '1' && v.front() <= '9') {
        indicator = static_cast<size_t>(v.front() - '0');
        v.remove_prefix(1);
    }
    if (!v.empty() && (v.front() == '-' || v.front() == '+')) v.remove_prefix(1);
    return v.empty();
}

// A line that opens a literal block: "key: |…" or "- |…" (after any number
// of "- "), optionally with "!!binary ". `nodeColumn` is the column the
// indentation indicator counts from: the key's, or the dash's for an entry.
bool opensBlock(std::string_view line, size_t& nodeColumn, size_t& indicator) {
    size_t pos = leadingSpaces(line);
    std::string_view rest = line.substr(pos);
    size_t dash = std::string_view::npos;
    while (rest.starts_with("- ")) {
        dash = pos;
        pos += 2;
        rest.remove_prefix(2);
    }
    if (dash != std::string_view::npos && isBlockHeaderValue(rest, indicator)) {
        nodeColumn = dash;
        return true;
    }
    size_t colon = rest.find(": ");
    if (colon == std::string_view::npos || !isKeyName(rest.substr(0, colon))) return false;
    nodeColumn = pos;
    return isBlockHeaderValue(rest.substr(colon + 2), indicator);
}

// Whether a line that starts with `start` may still open a literal block:
// false only when no ending of it could make opensBlock true. A block's
// header value ("!!binary |9+" at most) is short.
bool mayOpenBlock(std::string_view start) {
    constexpr size_t kLongestHeader = 12;
    std::string_view rest = start.substr(leadingSpaces(start));
    bool dash = false;
    while (rest.starts_with("- ")) {
        dash = true;
        rest.remove_prefix(2);
    }
    if (rest.size() < 2) return true;  // "-" may yet become "- "
    if (dash && rest.size() <= kLongestHeader) return true;
    size_t colon = rest.find(": ");
    if (colon != std::string_view::npos)
        return isKeyName(rest.substr(0, colon)) && rest.size() - colon - 2 <= kLongestHeader;
    // No ": " yet: it may still come after a key name.
    if (rest.back() == ':') rest.remove_suffix(1);
    return isKeyName(rest);
}

// The spaced text is written in pieces of about this size.
constexpr size_t kWritePiece = 1024 * 1024;

}  // namespace

namespace yaml {

struct Spacing::Decision {
    bool leaveBlock = false;  // the line ends the literal block being copied
    bool keep = false;
    bool copied = false;      // a line of the literal block
    size_t blockContent = 0;  // the block's content column, when this line sets it
    bool emptyBefore = false;
    bool topKey = false;  // a key at column 0: the section changes
    bool topKeyIsAgent = false;
    bool opens = false;  // the line opens a literal block
    size_t blockNode = 0;
    size_t indicator = 0;
};

// The spacing of `line`, or of a line that starts with it when `whole` is
// false; false when that start does not decide it yet. A line that is
// skipped is never decided from its start.
bool Spacing::decide(std::string_view line, bool whole, Decision& d) const {
    // The lines of a literal block are content, never skipped and never
    // preceded by an added empty line.
    if (inBlock_) {
        size_t indent = leadingSpaces(line);
        if (!whole && indent == line.size()) return false;
        if (line.empty()) {
            d.copied = true;
        } else if (blockContent_ == 0 && indent > blockNode_) {
            d.copied = true;
            d.blockContent = indent;
        } else if (blockContent_ != 0 && indent >= blockContent_) {
            d.copied = true;
        }
        if (d.copied) {
            d.keep = true;
            return true;
        }
        d.leaveBlock = true;
    }

    std::string_view trimmed = trimBlanks(line);
    if (trimmed.empty()) {
        if (!whole) return false;
        if (pieces_ == 0 || (lines_ > 0 && lastEmpty_)) return true;
    }
    d.keep = true;
    const size_t indent = leadingSpaces(line);

    // An entry ("- ") is no key line. Of a start, only a dash with something
    // not blank after it tells (the end of the line may be blanks alone).
    bool entry = trimmed.starts_with("- ");
    if (!whole) {
        std::string_view left = line.substr(line.find(trimmed.front()));
        if (left.size() < 2) return false;
        if (left.starts_with("- ") && !entry) return false;
    }
    const bool keyLine = !entry && trimmed.find(':') != std::string_view::npos;
    if (!whole && !entry && !keyLine) return false;

    bool agent = topKeyIsAgent_;
    if (keyLine && indent == 0) {
        // "agent" and "agent:" are 6 characters at most.
        if (!whole && trimmed.size() <= 6) return false;
        std::string_view key = trimmed;
        if (key.ends_with(':')) key.remove_suffix(1);
        d.topKey = true;
        d.topKeyIsAgent = key == "agent";
        agent = d.topKeyIsAgent;
    }
    d.emptyBefore = keyLine && indent <= 4 && lines_ > 0 && !lastEmpty_ && !(agent && indent > 0);

    if (whole)
        d.opens = opensBlock(line, d.blockNode, d.indicator);
    else if (mayOpenBlock(line))
        return false;
    return true;
}

void Spacing::apply(const Decision& d, std::string_view line) {
    if (d.leaveBlock) inBlock_ = false;
    if (!d.keep) return;
    if (d.copied) {
        if (d.blockContent != 0) blockContent_ = d.blockContent;
        putLine(line);
        return;
    }
    if (d.topKey) topKeyIsAgent_ = d.topKeyIsAgent;
    if (d.emptyBefore) putLine("");
    putLine(line);
    if (d.opens) {
        inBlock_ = true;
        blockNode_ = d.blockNode;
        blockContent_ = d.indicator == 0 ? 0 : d.blockNode + d.indicator;
    }
}

void Spacing::wholeLine(std::string_view line) {
    Decision d;
    decide(line, true, d);
    apply(d, line);
    ++pieces_;
}

void Spacing::feed(std::string_view text) {
    while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view part = text.substr(0, nl);
        if (continuing_) {
            if (keepRest_) put(part);
            if (nl == std::string_view::npos) return;
            continuing_ = false;
        } else if (nl == std::string_view::npos) {
            startOfLine(part);
            return;
        } else if (pending_.empty()) {
            wholeLine(part);
        } else {
            pending_ += part;
            wholeLine(pending_);
            releasePending();
        }
        text.remove_prefix(nl + 1);
    }
}

// Text of a line whose end has not come yet: held until the line ends, or
// until its start decides how it is spaced; then the rest passes through.
void Spacing::startOfLine(std::string_view part) {
    if (pending_.size() < kLongLine) {
        const size_t n = std::min(part.size(), kLongLine - pending_.size());
        pending_.append(part.substr(0, n));
        part.remove_prefix(n);
    }
    if (pending_.size() >= nextTry_) {
        Decision d;
        if (decide(pending_, false, d)) {
            apply(d, pending_);
            ++pieces_;
            continuing_ = true;
            keepRest_ = d.keep;
            releasePending();
            if (keepRest_) put(part);
            return;
        }
        // Tried again only when it has doubled: a long line is not read over
        // and over.
        nextTry_ = pending_.size() * 2;
    }
    pending_ += part;
}

void Spacing::releasePending() {
    if (pending_.capacity() > kLongLine * 2)
        std::string().swap(pending_);
    else
        pending_.clear();
    nextTry_ = kLongLine;
}

void Spacing::finish() {
    if (continuing_) {
        continuing_ = false;
    } else {
        wholeLine(pending_);
        releasePending();
    }
    flush();
}

void Spacing::putLine(std::string_view line) {
    if (lines_++ > 0) put("\n");
    put(line);
    lastEmpty_ = line.empty();
}

void Spacing::put(std::string_view text) {
    if (!write_) {
        out_ += text;
        return;
    }
    if (text.size() >= kWritePiece) {
        flush();
        write_(text);
        return;
    }
    out_ += text;
    if (out_.size() >= kWritePiece) flush();
}

void Spacing::flush() {
    if (!write_ || out_.empty()) return;
    write_(out_);
    out_.clear();
}

}  // namespace yaml

std::string formatYAMLWithSpacing(std::string_view yamlStr) {
    yaml::Spacing spacing;
    spacing.feed(yamlStr);
    spacing.finish();
    return spacing.take();
}

}  // namespace velkaro
