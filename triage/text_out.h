// Plain-text output for a terminal or a file: texts from a report made safe
// to print, columns lined up, and colour when it is wanted.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkaro::triage {

/// `text` as one printable line: line breaks, tabs and other control
/// characters, the C1 controls, the characters that reorder or hide text
/// (bidirectional controls, zero-width marks, the byte-order mark), the line
/// and paragraph separators and bytes that are not UTF-8 are written as
/// escapes (\n, \t, \x1B, \u202E, \xFF); everything else is kept.
std::string displayText(std::string_view text);

/// The terminal columns a printable UTF-8 text takes (wide East Asian
/// characters two, combining marks none).
size_t displayWidth(std::string_view text);

/// Colour only on a terminal and never when NO_COLOR is set (to anything).
bool useColour(bool stdoutIsTerminal, const std::optional<std::string>& noColor);

enum class Paint { Bold, Red, Yellow, Green, Dim };

/// Wraps `text` in the ANSI colour sequences of `paint` when `enabled`.
std::string paint(bool enabled, Paint how, std::string_view text);

/// The colour of a status word: red for error, yellow for warning, green for ok.
std::string paintStatus(bool enabled, std::string_view status);

/// Label and value rows with the values lined up in one column, each row
/// indented by `indent` spaces. Labels and values must already be printable
/// (displayText); a label may carry colour, which takes no column.
struct Row {
    std::string label;
    std::string value;
    size_t labelWidth = 0;  ///< columns the label takes; 0: its displayWidth
};
/// A label wider than `maxLabel` columns stands alone on its line and its
/// value follows on the next, in the value column.
std::string alignRows(const std::vector<Row>& rows, size_t indent, size_t minColumn = 0,
                      size_t maxLabel = 32);

}  // namespace velkaro::triage
