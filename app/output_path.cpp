#include "app/output_path.h"

namespace velkaro {

// Placeholder until path resolution lands.
std::string resolveOutputPath(const std::string& path, bool) { return path; }

}  // namespace velkaro
