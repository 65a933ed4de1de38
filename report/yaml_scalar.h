// How one text value is written in the report: the choice among plain,
// single-quoted, double-quoted, literal block and !!binary, and the writing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velkaro::yaml {

enum class TextStyle { Plain, SingleQuoted, DoubleQuoted, Literal, Binary };

/// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool validUTF8(std::string_view text);

/// True when a YAML reader would take `text`, written plain, as something
/// other than a string (null, bool, number, timestamp, symbol, merge or value
/// key), or would fail on it: the YAML 1.1 implicit types, the 1.2 core
/// schema's, the list the report format names, and what the common readers
/// (libyaml and python3-yaml, Ruby's Psych, js-yaml, npm's yaml) add to them.
bool readsAsNonText(std::string_view text);

/// The form `text` is written in.
TextStyle chooseTextStyle(std::string_view text);

/// Appends `text` as the value of a node: everything after "key:" or "-",
/// from the separating space to the final line feed. `nodeColumn` is the
/// column of the key, or of the dash for a list entry; `contentColumn` is
/// where the lines of a block go. `out` is a std::string or a StreamOut.
template <class Out>
void appendTextValue(Out& out, std::string_view text, size_t nodeColumn, size_t contentColumn);

/// Standard base64 with = padding.
std::string base64Encode(std::string_view bytes);

/// The bytes of base64 text as base64Encode writes it (line breaks and blanks
/// between the symbols allowed); nullopt when it is not whole, padded base64.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace velkaro::yaml
