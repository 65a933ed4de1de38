// The default gateway as `ipconfig /all` shows it.
#pragma once

#include <string>
#include <string_view>

namespace velkaro {

/// The first usable gateway address of the text, canonical, or empty text.
/// A too-long line silently ends the search.
std::string parseDefaultGateway(std::string_view ipconfigOutput);

/// Canonical address text of the first field of `val`, or empty text when it
/// is no address, carries a zone or brackets, or is unspecified or loopback.
std::string sanitizeGateway(std::string_view val);

}  // namespace velkaro
