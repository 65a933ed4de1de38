#include "app/output_path.h"

namespace velkaro {

PathStyle nativePathStyle() { return PathStyle::posix; }

}  // namespace velkaro
