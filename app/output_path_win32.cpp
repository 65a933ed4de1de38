#include "app/output_path.h"
#include "util/win32_support.h"

namespace velkaro {

PathStyle nativePathStyle() { return PathStyle::windows; }

}  // namespace velkaro
