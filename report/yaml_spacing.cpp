// formatYAMLWithSpacing: the empty lines that make the report readable. A
// text-only step; it knows of YAML only what a line shows.
#include <string>
#include <string_view>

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

class SpacedOutput {
  public:
    void append(std::string_view line) {
        if (lines_++ > 0) text_ += '\n';
        text_ += line;
        lastEmpty_ = line.empty();
    }
    bool empty() const { return lines_ == 0; }
    bool lastEmpty() const { return lastEmpty_; }
    std::string take() { return std::move(text_); }
    void reserve(size_t n) { text_.reserve(n); }

  private:
    std::string text_;
    size_t lines_ = 0;
    bool lastEmpty_ = false;
};

}  // namespace

std::string formatYAMLWithSpacing(std::string_view yamlStr) {
    SpacedOutput out;
    out.reserve(yamlStr.size() + yamlStr.size() / 16);
    std::string_view currentTopKey;

    // The literal block being copied, if any: its lines are content, never
    // skipped and never preceded by an added empty line.
    bool inBlock = false;
    size_t blockNode = 0;
    size_t blockContent = 0;  // 0 until known (no indicator: the first content line sets it)

    size_t start = 0;
    for (size_t pos = 0;; ++pos) {
        size_t end = yamlStr.find('\n', start);
        std::string_view line = yamlStr.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);

        bool copied = false;
        if (inBlock) {
            size_t indent = leadingSpaces(line);
            if (line.empty()) {
                copied = true;
            } else if (blockContent == 0 && indent > blockNode) {
                blockContent = indent;
                copied = true;
            } else if (blockContent != 0 && indent >= blockContent) {
                copied = true;
            }
            if (copied)
                out.append(line);
            else
                inBlock = false;
        }

        if (!copied) {
            std::string_view trimmed = trimBlanks(line);
            bool skip = (pos == 0 && trimmed.empty()) ||
                        (!out.empty() && out.lastEmpty() && trimmed.empty());
            if (!skip) {
                size_t indent = leadingSpaces(line);
                bool keyLine =
                    trimmed.find(':') != std::string_view::npos && !trimmed.starts_with("- ");
                if (keyLine && indent == 0) {
                    currentTopKey = trimmed;
                    if (currentTopKey.ends_with(':')) currentTopKey.remove_suffix(1);
                }
                if (keyLine && indent <= 4 && !out.empty() && !out.lastEmpty() &&
                    !(currentTopKey == "agent" && indent > 0))
                    out.append("");
                out.append(line);
                size_t indicator = 0;
                if (opensBlock(line, blockNode, indicator)) {
                    inBlock = true;
                    blockContent = indicator == 0 ? 0 : blockNode + indicator;
                }
            }
        }

        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out.take();
}

}  // namespace velkaro
