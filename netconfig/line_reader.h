// Line-by-line reading of captured tool output held in memory, with a hard
// limit on the length of one line.
#pragma once

#include <cstddef>
#include <string_view>

namespace velkaro {

/// A line of this many bytes or more (counted before its line feed, a
/// carriage return included) stops the reader.
inline constexpr std::size_t kMaxLineBytes = 65536;

/// What a reader that stopped at such a line reports.
inline constexpr std::string_view kLineTooLongMessage =
    "line too long: 65536 bytes or more before a line feed";

/// Yields the lines of `text`: a line ends at a line feed, a carriage return
/// right before it is dropped, and a last line without one counts when it is
/// not empty. At a line of kMaxLineBytes or more it stops for good and
/// tooLong() turns true.
class LineReader {
  public:
    explicit LineReader(std::string_view text) : text_(text) {}

    /// The next line, or false at the end of the text or at a too-long line.
    bool next(std::string_view& line);
    bool tooLong() const { return tooLong_; }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
    bool tooLong_ = false;
};

}  // namespace velkaro
