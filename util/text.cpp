#include "util/text.h"

// Placeholders until the helpers land.
namespace velkaro {

std::vector<std::string> parseList(std::string_view) { return {}; }
std::vector<std::string> dedupeStrings(const std::vector<std::string>& in) { return in; }
bool sameStringSet(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return a == b;
}
std::string parseIP(std::string_view) { return {}; }
IPCategory ipCategory(std::string_view) { return {}; }
std::string trimSpace(std::string_view s) { return std::string(s); }
std::string toLower(std::string_view s) { return std::string(s); }

}  // namespace velkaro
