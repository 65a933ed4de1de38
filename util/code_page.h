// Tool output in the console's code page. Windows tools write in the code
// page of the console they run in (850, 437, 866, 932 ... in other display
// languages), not in UTF-8; the runner stores their text as UTF-8.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/process.h"

namespace velkaro {

/// The Windows code page of UTF-8, which needs no decoding.
inline constexpr unsigned kUTF8CodePage = 65001;

/// The code page a child tool writes in: the console's output code page when
/// this program has a console, else the system's OEM code page (a console
/// program started without one gets a new console in that code page). None
/// when that page is unknown (0) or UTF-8: such output is kept as it is.
std::optional<unsigned> toolOutputCodePage(bool hasConsole, unsigned consoleOutputCodePage,
                                           unsigned oemCodePage);

/// Decodes bytes from one code page to UTF-8 in two passes, so that the size
/// of the text is known before it is made.
struct CodePageDecoder {
    /// The size of `bytes` as UTF-8; none when they do not decode.
    std::function<std::optional<size_t>(std::string_view bytes)> size;
    /// Appends `bytes`, which decode, as UTF-8 to `out`.
    std::function<void(std::string_view bytes, std::string& out)> append;
    /// The length of the longest start of `bytes` that holds whole characters
    /// only. Unset when the code page cannot be decoded a piece at a time.
    std::function<size_t(std::string_view bytes)> wholeCharacters;
};

/// Output that is valid UTF-8 stays byte for byte; other output becomes what
/// `decoder` makes of it. It stays as it is when it does not decode, or when
/// `budget` cannot hold the text beside the bytes until these are freed.
std::string decodeToolOutput(std::string bytes, const CodePageDecoder& decoder,
                             OutputBudget& budget);

/// The output kept in `bytes` as decodeToolOutput makes it, taking it block by
/// block: with a decoder that decodes a piece at a time, the text is made as
/// the blocks are freed, so it is never held beside a whole copy of the bytes,
/// and it is made also when the budget cannot pay for all of it (past its
/// end, only the bytes freed pay for the text). `bytes` is empty afterwards.
std::string decodeToolOutput(OutputBuffer& bytes, const CodePageDecoder& decoder,
                             OutputBudget& budget);

/// True when the blocks of `bytes` together are valid UTF-8.
bool isValidUTF8(const OutputBuffer& bytes);

/// `bytes` in `codePage` as UTF-8; none when a byte sequence is not valid in
/// that code page or the platform has no such conversion (the native build).
std::optional<std::string> decodeCodePage(std::string_view bytes, unsigned codePage);

/// A tool's captured output as the runner stores it: on Windows decoded from
/// the tool's code page unless it is valid UTF-8; unchanged elsewhere. The
/// bytes were taken from `budget`; the text is paid for from it too.
std::string toolOutputText(OutputBuffer& bytes, OutputBudget& budget);

}  // namespace velkaro
