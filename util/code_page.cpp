#include "util/code_page.h"

#include "util/text.h"

namespace velkaro {

std::optional<unsigned> toolOutputCodePage(bool hasConsole, unsigned consoleOutputCodePage,
                                           unsigned oemCodePage) {
    unsigned page = hasConsole && consoleOutputCodePage != 0 ? consoleOutputCodePage : oemCodePage;
    // Text that is not valid UTF-8 cannot be made readable by decoding it as UTF-8.
    if (page == 0 || page == kUTF8CodePage) return std::nullopt;
    return page;
}

std::string decodeToolOutput(std::string bytes, const CodePageDecoder& decode) {
    if (isValidUTF8(bytes) || !decode) return bytes;
    if (auto text = decode(bytes)) return std::move(*text);
    return bytes;
}

}  // namespace velkaro
