// Environment variables changed for the life of one object and put back
// afterwards, for tests that steer a collector through its environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "test_support.h"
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

/// PATH set to exactly one folder while the object lives.
class ScopedSearchPath : public ScopedEnv {
  public:
    explicit ScopedSearchPath(const std::filesystem::path& dir) : ScopedEnv("PATH", dir.string()) {}
};

/// A fresh temporary folder that is, for the life of the object, the whole
/// PATH: a test puts its stand-in tools there and nothing else is found.
class ToolPathDir {
  public:
    ToolPathDir() : path_(dir_.path()) {}
    const std::filesystem::path& dir() const { return dir_.path(); }

  private:
    TempDir dir_;  // made before PATH points at it, removed after PATH is back
    ScopedSearchPath path_;
};

}  // namespace velkaro::test
