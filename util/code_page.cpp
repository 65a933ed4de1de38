#include "util/code_page.h"

#include <algorithm>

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

namespace {

// The length of the UTF-8 sequence a lead byte begins; 1 for anything else
// (which the check of the whole sequence then refuses if it must).
size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Where the last sequence of `s` that runs past its end begins; s.size() when
// none does.
size_t incompleteTail(std::string_view s) {
    for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
        const auto c = static_cast<unsigned char>(s[s.size() - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        return sequenceLength(c) > back ? s.size() - back : s.size();
    }
    return s.size();
}

}  // namespace

bool isValidUTF8(const OutputBuffer& bytes) {
    bool valid = true;
    std::string carry;  // a sequence begun at the end of the block before
    bytes.forEachBlock([&](std::string_view block) {
        if (!valid) return;
        if (!carry.empty()) {
            const size_t need = sequenceLength(static_cast<unsigned char>(carry[0])) - carry.size();
            const size_t n = std::min(need, block.size());
            carry.append(block.substr(0, n));
            block.remove_prefix(n);
            if (n < need) return;
            valid = isValidUTF8(std::string_view(carry));
            carry.clear();
        }
        const size_t tail = incompleteTail(block);
        valid = valid && isValidUTF8(block.substr(0, tail));
        carry.assign(block.substr(tail));
    });
    return valid && carry.empty();
}

std::string decodeToolOutput(OutputBuffer& bytes, const CodePageDecoder& decoder,
                             OutputBudget& budget) {
    if (!decoder.size || !decoder.append || isValidUTF8(bytes)) return bytes.take();
    if (!decoder.wholeCharacters) return decodeToolOutput(bytes.take(), decoder, budget);

    // Calls `use` with the pieces the blocks make: each ends after a whole
    // character, what is left of one joins the next.
    auto forEachPiece = [&](auto&& use, bool consume) {
        std::string carry;
        bool ok = true;
        auto onBlock = [&](std::string_view block) {
            if (!ok) return;
            std::string joined;
            if (!carry.empty()) {
                joined = std::move(carry);
                joined.append(block);
                block = joined;
            }
            const size_t whole = decoder.wholeCharacters(block);
            carry.assign(block.substr(whole));
            ok = use(block.substr(0, whole));
        };
        if (consume)
            bytes.consumeBlocks(onBlock);
        else
            bytes.forEachBlock(onBlock);
        // A character cut off at the very end: not guessed.
        return ok && carry.empty();
    };
    size_t total = 0;
    const bool decodes = forEachPiece(
        [&](std::string_view piece) {
            const std::optional<size_t> n = decoder.size(piece);
            if (n) total += *n;
            return n.has_value();
        },
        false);
    if (!decodes) return bytes.take();

    const size_t raw = bytes.size();
    // Past the budget's end the text is still made: the bytes it replaces
    // are freed as it grows, and they pay for what the budget could not.
    const size_t paid = budget.take(total);
    std::string text;
    text.reserve(total);
    forEachPiece(
        [&](std::string_view piece) {
            decoder.append(piece, text);
            return true;
        },
        true);
    const size_t unpaid = total - paid;
    if (raw > unpaid) budget.giveBack(raw - unpaid);
    return text;
}

}  // namespace velkaro
