// Windows: the code page comes from the console, the conversion from the system.
#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include "util/code_page.h"
#include "util/win32_support.h"

namespace velkaro {

namespace {

// Text is converted a piece at a time, so that no UTF-16 copy of a whole
// output is ever made.
constexpr size_t kPiece = 64 * 1024;

struct CodePageInfo {
    unsigned page = 0;
    DWORD flags = MB_ERR_INVALID_CHARS;
    // Single-byte pages split anywhere, double-byte pages after a whole
    // character; any other page (stateful, or longer sequences) only as a whole.
    bool singleByte = false;
    bool doubleByte = false;
    std::array<bool, 256> lead{};
};

CodePageInfo codePageInfo(unsigned page) {
    CodePageInfo info;
    info.page = page;
    CPINFO cp;
    if (GetCPInfo(page, &cp)) {
        info.singleByte = cp.MaxCharSize == 1;
        info.doubleByte = cp.MaxCharSize == 2;
        for (int i = 0; i + 1 < MAX_LEADBYTES && cp.LeadByte[i] != 0; i += 2)
            for (unsigned b = cp.LeadByte[i]; b <= cp.LeadByte[i + 1]; ++b) info.lead[b] = true;
    }
    // Strict: a byte sequence the code page does not define (a double-byte
    // character cut in two) leaves the output as it is rather than guessed.
    // A few code pages take no flags at all.
    if (MultiByteToWideChar(page, info.flags, "A", 1, nullptr, 0) == 0 &&
        GetLastError() == ERROR_INVALID_FLAGS)
        info.flags = 0;
    return info;
}

size_t pieceEnd(const CodePageInfo& info, std::string_view bytes, size_t start) {
    if (info.singleByte) return std::min(bytes.size(), start + kPiece);
    if (!info.doubleByte) return bytes.size();
    const size_t stop = std::min(bytes.size(), start + kPiece);
    size_t i = start;
    while (i < stop) i += info.lead[static_cast<unsigned char>(bytes[i])] ? 2 : 1;
    return std::min(i, bytes.size());
}

// Calls `use` with each piece as UTF-16; false when a piece does not decode.
template <class Use>
bool forEachWidePiece(const CodePageInfo& info, std::string_view bytes, Use use) {
    std::wstring wide;
    for (size_t start = 0; start < bytes.size();) {
        const size_t end = pieceEnd(info, bytes, start);
        if (end - start > static_cast<size_t>(INT_MAX)) return false;
        const int size = static_cast<int>(end - start);
        const char* piece = bytes.data() + start;
        int n = MultiByteToWideChar(info.page, info.flags, piece, size, nullptr, 0);
        if (n <= 0) return false;
        wide.resize(static_cast<size_t>(n));
        if (MultiByteToWideChar(info.page, info.flags, piece, size, wide.data(), n) != n)
            return false;
        if (!use(std::wstring_view(wide))) return false;
        start = end;
    }
    return true;
}

int utf8Size(std::wstring_view wide) {
    return WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                               nullptr, nullptr);
}

CodePageDecoder codePageDecoder(unsigned page) {
    auto info = std::make_shared<CodePageInfo>(codePageInfo(page));
    CodePageDecoder d;
    d.size = [info](std::string_view bytes) -> std::optional<size_t> {
        size_t total = 0;
        bool ok = forEachWidePiece(*info, bytes, [&](std::wstring_view wide) {
            int n = utf8Size(wide);
            total += static_cast<size_t>(n);
            return n > 0;
        });
        if (!ok) return std::nullopt;
        return total;
    };
    d.append = [info](std::string_view bytes, std::string& out) {
        forEachWidePiece(*info, bytes, [&](std::wstring_view wide) {
            int n = utf8Size(wide);
            if (n <= 0) return false;
            const size_t at = out.size();
            out.resize(at + static_cast<size_t>(n));
            WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                out.data() + at, n, nullptr, nullptr);
            return true;
        });
    };
    if (info->singleByte || info->doubleByte) {
        d.wholeCharacters = [info](std::string_view bytes) {
            if (info->singleByte) return bytes.size();
            size_t i = 0;
            while (i < bytes.size()) {
                const size_t len = info->lead[static_cast<unsigned char>(bytes[i])] ? 2 : 1;
                if (i + len > bytes.size()) break;
                i += len;
            }
            return i;
        };
    }
    return d;
}

}  // namespace

std::optional<std::string> decodeCodePage(std::string_view bytes, unsigned codePage) {
    CodePageDecoder d = codePageDecoder(codePage);
    std::optional<size_t> size = d.size(bytes);
    if (!size) return std::nullopt;
    std::string text;
    text.reserve(*size);
    d.append(bytes, text);
    return text;
}

std::string toolOutputText(OutputBuffer& bytes, OutputBudget& budget) {
    auto page = toolOutputCodePage(GetConsoleWindow() != nullptr, GetConsoleOutputCP(), GetOEMCP());
    if (!page) return bytes.take();
    return decodeToolOutput(bytes, codePageDecoder(*page), budget);
}

}  // namespace velkaro
