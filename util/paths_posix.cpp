/*
 * Gives callers the constant posix, which selects the POSIX program search.
 */
#include "util/paths.h"

namespace velkaro {

PathStyle nativePathStyle() { return PathStyle::posix; }

}  // namespace velkaro
