// POSIX entry point: the arguments are already bytes, handed on as they are.
#include <string>
#include <vector>

#include "triage/cli.h"

int main(int argc, char** argv) {
    return velkaro::triage::triageMain(std::vector<std::string>(argv + 1, argv + argc));
}
