#include <vector>

#include "util/sys.h"
#include "util/win32_support.h"

namespace velkaro::sys {

namespace {

std::string describe(const char* op, const std::string& path, DWORD err) {
    return std::string(op) + " " + path + ": " + win32::errorMessage(err);
}

// A drive that is not there, or a name no file can have (a stray quote left by
// a trailing backslash in a quoted argument), also means "not there".
bool isNotFound(DWORD err) {
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_BAD_NETPATH ||
           err == ERROR_BAD_NET_NAME || err == ERROR_INVALID_DRIVE || err == ERROR_INVALID_NAME;
}

}  // namespace

std::optional<std::string> getEnv(const std::string& name) {
    std::wstring wname = win32::toWide(name);
    std::wstring buf;
    // Another thread may change the variable between the size query and the
    // read; a value grown meanwhile gives its new size instead, asked again.
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        DWORD n =
            GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < buf.size()) {
            buf.resize(n);
            return win32::toUTF8(buf);
        }
        buf.assign(n, L'\0');
    }
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
    std::wstring wname = win32::toWide(name);
    if (value)
        SetEnvironmentVariableW(wname.c_str(), win32::toWide(*value).c_str());
    else
        SetEnvironmentVariableW(wname.c_str(), nullptr);
}

FileStatus statPath(const std::string& path) {
    FileStatus st;
    std::wstring wpath = win32::toWide(path);
    // Opening with FILE_FLAG_BACKUP_SEMANTICS follows links and works for folders.
    HANDLE h = CreateFileW(wpath.c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        if (path.empty()) err = ERROR_FILE_NOT_FOUND;
        st.notFound = isNotFound(err);
        st.error = describe("CreateFile", path, err);
        return st;
    }
    win32::ScopedHandle owner(h);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) {
        st.error = describe("GetFileInformationByHandle", path, GetLastError());
        return st;
    }
    st.ok = true;
    st.isDirectory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    st.size = (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return st;
}

ReadResult readFile(const std::string& path, int64_t maxBytes) {
    ReadResult r;
    std::wstring wpath = win32::toWide(path);
    win32::ScopedHandle h(CreateFileW(wpath.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) {
        r.error = describe("open", path, GetLastError());
        return r;
    }
    return readWithLimit(
        [&](char* buf, size_t size, std::string& error) -> int64_t {
            DWORD got = 0;
            if (!ReadFile(h.get(), buf, static_cast<DWORD>(size), &got, nullptr)) {
                error = describe("read", path, GetLastError());
                return -1;
            }
            return got;
        },
        maxBytes);
}

namespace {

std::string writeAndClose(HANDLE h, const std::string& path, const FileContent& content) {
    return writeContentThenClose(
        path, content,
        [&](const char* p, size_t size, std::string& error) -> int64_t {
            DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
            DWORD wrote = 0;
            if (!WriteFile(h, p, chunk, &wrote, nullptr)) {
                error = describe("write", path, GetLastError());
                return -1;
            }
            return wrote;
        },
        [&]() -> std::string {
            // A share may report a failed write only here.
            return CloseHandle(h) ? std::string() : describe("close", path, GetLastError());
        });
}

HANDLE createForWriting(const std::string& path, DWORD disposition) {
    std::wstring wpath = win32::toWide(path);
    return CreateFileW(wpath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::string writeFileFrom(const std::string& path, const FileContent& content) {
    HANDLE h = createForWriting(path, CREATE_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) return describe("open", path, GetLastError());
    return writeAndClose(h, path, content);
}

NewFileResult writeNewFileFrom(const std::string& path, const FileContent& content) {
    NewFileResult r;
    HANDLE h = createForWriting(path, CREATE_NEW);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD err = GetLastError();
        // A folder of that name gives "access denied" rather than "exists".
        r.exists = err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS ||
                   (err == ERROR_ACCESS_DENIED &&
                    GetFileAttributesW(win32::toWide(path).c_str()) != INVALID_FILE_ATTRIBUTES);
        r.error = describe("open", path, err);
        return r;
    }
    r.error = writeAndClose(h, path, content);
    return r;
}

LocalTime localTime(std::time_t t) {
    LocalTime lt;
    if (localtime_s(&lt.tm, &t) != 0) {
        gmtime_s(&lt.tm, &t);
        return lt;
    }
    // The offset is what separates the local reading from the UTC one.
    std::tm utc{};
    if (gmtime_s(&utc, &t) == 0) {
        std::tm local = lt.tm;
        local.tm_isdst = 0;
        utc.tm_isdst = 0;
        lt.offsetSeconds = static_cast<int64_t>(_mkgmtime(&local) - _mkgmtime(&utc));
    }
    TIME_ZONE_INFORMATION tzi;
    lt.zoneKnown = GetTimeZoneInformation(&tzi) != TIME_ZONE_ID_INVALID;
    return lt;
}

std::string hostName() {
    DWORD n = 0;
    GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &n);
    if (n == 0) return {};
    std::wstring buf(n, L'\0');
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf.data(), &n)) return {};
    buf.resize(n);
    return win32::toUTF8(buf);
}

}  // namespace velkaro::sys
