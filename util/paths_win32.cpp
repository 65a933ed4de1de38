/*
 * Gives callers the constant windows, which selects the PATHEXT-aware program search.
 */
#include "util/paths.h"

namespace velkaro {

PathStyle nativePathStyle() { return PathStyle::windows; }

}  // namespace velkaro
