#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "util/sys.h"

namespace velkaro::sys {

namespace {

std::string describe(const char* op, const std::string& path, int err) {
    return std::string(op) + " " + path + ": " + std::strerror(err);
}

}  // namespace

std::optional<std::string> getEnv(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

FileStatus statPath(const std::string& path) {
    FileStatus st;
    struct stat sb;
    if (::stat(path.c_str(), &sb) != 0) {
        int err = errno;
        st.notFound = (err == ENOENT || err == ENOTDIR);
        st.error = describe("stat", path, err);
        return st;
    }
    st.ok = true;
    st.isDirectory = S_ISDIR(sb.st_mode);
    st.size = static_cast<int64_t>(sb.st_size);
    return st;
}

ReadResult readFile(const std::string& path, int64_t maxBytes) {
    ReadResult r;
    // O_NONBLOCK: a FIFO in place of a file must not wait for a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        r.error = describe("open", path, errno);
        return r;
    }
    r = readWithLimit(
        [&](char* buf, size_t size, std::string& error) -> int64_t {
            for (;;) {
                ssize_t n = ::read(fd, buf, size);
                if (n >= 0) return n;
                if (errno == EINTR) continue;
                error = describe("read", path, errno);
                return -1;
            }
        },
        maxBytes);
    ::close(fd);
    return r;
}

namespace {

std::string writeAndClose(int fd, const std::string& path, const FileContent& content) {
    return writeContentThenClose(
        path, content,
        [&](const char* p, size_t size, std::string& error) -> int64_t {
            for (;;) {
                ssize_t n = ::write(fd, p, size);
                if (n >= 0) return n;
                if (errno == EINTR) continue;
                error = describe("write", path, errno);
                return -1;
            }
        },
        [&]() -> std::string {
            return ::close(fd) == 0 ? std::string() : describe("close", path, errno);
        });
}

}  // namespace

std::string writeFileFrom(const std::string& path, const FileContent& content) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return describe("open", path, errno);
    return writeAndClose(fd, path, content);
}

NewFileResult writeNewFileFrom(const std::string& path, const FileContent& content) {
    NewFileResult r;
    // O_EXCL also refuses a link, dangling or not, without following it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        int err = errno;
        r.exists = err == EEXIST;
        r.error = describe("open", path, err);
        return r;
    }
    r.error = writeAndClose(fd, path, content);
    return r;
}

LocalTime localTime(std::time_t t) {
    LocalTime lt;
    if (::localtime_r(&t, &lt.tm) == nullptr) {
        ::gmtime_r(&t, &lt.tm);
        return lt;
    }
    lt.offsetSeconds = lt.tm.tm_gmtoff;
    lt.zoneKnown = true;
    return lt;
}

std::string hostName() {
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return std::string(buf);
}

}  // namespace velkaro::sys
