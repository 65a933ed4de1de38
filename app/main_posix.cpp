// POSIX entry point: the arguments are already bytes, handed on as they are.
#include <iostream>
#include <string>
#include <vector>

#include "app/driver.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return velkaro::velkarodiagMain(args, std::cout, std::cerr);
}
