// The one line splitter for text held in memory (tool output, files read
// whole), with a limit on the length of one line for the readers that need
// one.
#pragma once

#include <cstddef>
#include <string_view>

namespace velkaro {

/// The line-length limit of the readers of ipconfig output: a line of this
/// many bytes or more (counted before its line feed, a carriage return
/// included) stops them.
inline constexpr std::size_t kMaxLineBytes = 65536;

/// No limit on the length of a line.
inline constexpr std::size_t kNoLineLimit = static_cast<std::size_t>(-1);

/// What a reader that stopped at a line over kMaxLineBytes reports.
inline constexpr std::string_view kLineTooLongMessage =
    "line too long: 65536 bytes or more before a line feed";

/// Yields the lines of `text` without copying them: a line ends at a line
/// feed (LF or CR LF: a carriage return right before the line feed is
/// dropped, a lone one stays), and a last line without one counts when it is
/// not empty. At a line of `maxLineBytes` or more it stops for good and
/// tooLong() turns true.
class LineReader {
  public:
    explicit LineReader(std::string_view text, std::size_t maxLineBytes = kMaxLineBytes)
        : text_(text), maxLineBytes_(maxLineBytes) {}

    /// The next line, or false at the end of the text or at a too-long line.
    bool next(std::string_view& line);
    bool tooLong() const { return tooLong_; }

  private:
    std::string_view text_;
    std::size_t maxLineBytes_;
    std::size_t pos_ = 0;
    bool tooLong_ = false;
};

inline bool LineReader::next(std::string_view& line) {
    if (tooLong_ || pos_ >= text_.size()) return false;
    const std::size_t nl = text_.find('\n', pos_);
    const std::size_t end = nl == std::string_view::npos ? text_.size() : nl;
    if (end - pos_ >= maxLineBytes_) {
        tooLong_ = true;
        pos_ = text_.size();
        return false;
    }
    line = text_.substr(pos_, end - pos_);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
    return true;
}

/// Calls `fn` with each line of `text` as LineReader yields them, without a
/// limit on their length.
template <typename Fn>
void forEachLine(std::string_view text, Fn&& fn) {
    LineReader reader(text, kNoLineLimit);
    std::string_view line;
    while (reader.next(line)) fn(line);
}

}  // namespace velkaro
