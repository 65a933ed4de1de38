// Helpers for the host tests: environment variables set for one test and put
// back afterwards.
#pragma once

#include <optional>
#include <string>

#include "util/sys.h"

namespace velkaro::test {

/// Sets (or with nullopt removes) a variable; restores the old value on exit.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value)
        : name_(std::move(name)), old_(sys::getEnv(name_)) {
        sys::setEnv(name_, value);
    }
    ~ScopedEnv() { sys::setEnv(name_, old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace velkaro::test
