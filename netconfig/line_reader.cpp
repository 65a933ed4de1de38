/*
 * Yields views into the text held by the reader, advancing a position past each line feed and
 * copying nothing.
 */
#include "netconfig/line_reader.h"

namespace velkaro {

bool LineReader::next(std::string_view& line) {
    if (tooLong_ || pos_ >= text_.size()) return false;
    std::size_t nl = text_.find('\n', pos_);
    std::size_t end = nl == std::string_view::npos ? text_.size() : nl;
    // The carriage return counts too: 65535 bytes pass, 65536 stop the reader.
    if (end - pos_ >= kMaxLineBytes) {
        tooLong_ = true;
        pos_ = text_.size();
        return false;
    }
    line = text_.substr(pos_, end - pos_);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos_ = nl == std::string_view::npos ? text_.size() : nl + 1;
    return true;
}

}  // namespace velkaro
