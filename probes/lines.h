// Walking tool output line by line without copying it.
#pragma once

#include <string_view>

namespace velkaro {

/// Calls `fn` with each piece of `text` between line feeds; a carriage return
/// before a line feed stays on its piece for the caller to trim.
template <typename Fn>
void forEachLine(std::string_view text, Fn&& fn) {
    size_t start = 0;
    for (;;) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            fn(text.substr(start));
            return;
        }
        fn(text.substr(start, nl - start));
        start = nl + 1;
    }
}

}  // namespace velkaro
