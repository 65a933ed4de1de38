#include "test_support.h"

namespace velkaro::test {

// Scripted child for the runner tests; the verbs are added with those tests.
int childMain(int, char**) { return 0; }

}  // namespace velkaro::test
