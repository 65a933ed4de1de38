// Where the report goes: the given path, or a time-stamped name beside it when
// something is already there.
#pragma once

#include <string>

namespace velkaro {

std::string resolveOutputPath(const std::string& path, bool overwrite);

}  // namespace velkaro
