// The native build keeps tool output as the tool wrote it.
#include "util/code_page.h"

namespace velkaro {

std::optional<std::string> decodeCodePage(std::string_view, unsigned) { return std::nullopt; }

std::string toolOutputText(OutputBuffer& bytes, OutputBudget&) { return bytes.take(); }

}  // namespace velkaro
