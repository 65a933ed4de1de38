#include "report/yaml_writer.h"

#include "util/sys.h"

namespace velkaro {

// Placeholder until the writer lands.
std::string renderYAML(const Diagnostics& diag) {
    return "version: \"" + diag.Version + "\"\n";
}

std::string formatYAMLWithSpacing(std::string_view yamlStr) { return std::string(yamlStr); }

std::optional<std::string> writeYAML(const std::string& path, const Diagnostics& diag) {
    std::string err = sys::writeFile(path, formatYAMLWithSpacing(renderYAML(diag)));
    if (!err.empty()) return err;
    return std::nullopt;
}

}  // namespace velkaro
