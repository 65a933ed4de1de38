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

std::string decodeToolOutput(std::string bytes, const CodePageDecoder& decoder,
                             OutputBudget& budget) {
    if (isValidUTF8(bytes) || !decoder.size || !decoder.append) return bytes;
    const std::optional<size_t> size = decoder.size(bytes);
    if (!size || !budget.takeAll(*size)) return bytes;
    std::string text;
    try {
        text.reserve(*size);
        decoder.append(bytes, text);
    } catch (...) {
        budget.giveBack(*size);
        throw;
    }
    const size_t freed = bytes.size();
    bytes = std::string();
    budget.giveBack(freed);
    return text;
}

}  // namespace velkaro
