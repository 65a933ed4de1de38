// Windows: the console facts of a start and the console as text streams.
#include "app/console_win32.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <streambuf>
#include <string>
#include <system_error>
#include <thread>

#include "util/win32_support.h"

namespace velkaro {

namespace {

bool runsAsLocalSystem() {
    HANDLE raw = nullptr;
    // An account that cannot be told counts as LocalSystem: never wait then.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return true;
    win32::ScopedHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return true;
    auto buf = std::make_unique<unsigned char[]>(size);
    if (!GetTokenInformation(token.get(), TokenUser, buf.get(), size, &size)) return true;
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buf.get());
    return IsWellKnownSid(user->User.Sid, WinLocalSystemSid) != FALSE;
}

void writeText(HANDLE h, std::string_view utf8) {
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) {
        const std::wstring wide = win32::toWide(utf8);
        size_t done = 0;
        while (done < wide.size()) {
            DWORD n = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
            if (!WriteConsoleW(h, wide.data() + done, chunk, &n, nullptr) || n == 0) return;
            done += n;
        }
        return;
    }
    // Not the console after all (redirected): the bytes as they are.
    size_t done = 0;
    while (done < utf8.size()) {
        DWORD n = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(utf8.size() - done, 65536));
        if (!WriteFile(h, utf8.data() + done, chunk, &n, nullptr) || n == 0) return;
        done += n;
    }
}

/// Collects UTF-8 text and writes it to a standard handle at each flush.
class ConsoleBuf : public std::streambuf {
  public:
    explicit ConsoleBuf(DWORD which) : handle_(GetStdHandle(which)) {}
    ~ConsoleBuf() override { sync(); }

  protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            pending_ += traits_type::to_char_type(c);
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        pending_.append(s, static_cast<size_t>(n));
        return n;
    }
    // Every writer flushes whole lines, so no flush splits a character.
    int sync() override {
        writeText(handle_, pending_);
        pending_.clear();
        return 0;
    }

  private:
    HANDLE handle_;
    std::string pending_;
};

// What the reading thread hands over.
struct TypedLine {
    std::mutex mutex;
    std::condition_variable typed;
    bool done = false;
    std::optional<std::string> line;
};

// One line typed at the console, read on a thread of its own so that the wait
// can end without it. ReadConsoleW holds no lock of the C runtime: a thread
// still waiting in it does not keep the process from ending.
std::optional<std::string> readConsoleLine(std::chrono::milliseconds limit) {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    // Keys pressed during the run are no answer to a prompt not yet shown.
    FlushConsoleInputBuffer(input);
    auto shared = std::make_shared<TypedLine>();
    try {
        std::thread([shared, input] {
            std::wstring wide;
            bool ended = false;
            for (;;) {
                wchar_t buf[256];
                DWORD n = 0;
                if (!ReadConsoleW(input, buf, 256, &n, nullptr) || n == 0) {
                    ended = true;
                    break;
                }
                wide.append(buf, n);
                if (wide.find(L'\n') != std::wstring::npos) break;
            }
            std::optional<std::string> line;
            if (!ended || !wide.empty()) {
                wide.resize(std::min(wide.find(L'\n'), wide.size()));
                if (!wide.empty() && wide.back() == L'\r') wide.pop_back();
                line = win32::toUTF8(wide);
            }
            std::lock_guard lock(shared->mutex);
            shared->line = std::move(line);
            shared->done = true;
            shared->typed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;  // no thread to read with: as if input had ended
    }
    std::unique_lock lock(shared->mutex);
    if (!shared->typed.wait_for(lock, limit, [&] { return shared->done; })) return std::nullopt;
    return shared->line;
}

}  // namespace

ConsoleFacts readConsoleFacts() {
    ConsoleFacts facts;
    DWORD ids[2];
    // The count of all attached processes, also when more than fit.
    facts.consoleProcesses = GetConsoleProcessList(ids, 2);
    DWORD mode = 0;
    facts.inputIsConsole = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != FALSE;
    facts.localSystem = runsAsLocalSystem();
    DWORD session = 0;
    facts.sessionId = ProcessIdToSessionId(GetCurrentProcessId(), &session) ? session : 0;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    facts.startedHidden =
        (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 && startup.wShowWindow == SW_HIDE;
    return facts;
}

struct AttendedConsole::Streams {
    ConsoleBuf outBuf{STD_OUTPUT_HANDLE};
    ConsoleBuf errBuf{STD_ERROR_HANDLE};
    std::ostream out{&outBuf};
    std::ostream err{&errBuf};
};

AttendedConsole::AttendedConsole() : streams_(std::make_unique<Streams>()) {}
AttendedConsole::~AttendedConsole() = default;

std::ostream& AttendedConsole::out() { return streams_->out; }
std::ostream& AttendedConsole::err() { return streams_->err; }

AttendedIO AttendedConsole::io() {
    AttendedIO io;
    io.write = [this](std::string_view text) {
        streams_->out << text;
        streams_->out.flush();
    };
    io.readLine = readConsoleLine;
    io.fullPath = [](const std::string& path) {
        const std::wstring wide = win32::toWide(path);
        DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
        if (n == 0) return path;
        std::wstring full(n, L'\0');
        n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
        if (n == 0 || n >= full.size()) return path;
        full.resize(n);
        return win32::toUTF8(full);
    };
    return io;
}

}  // namespace velkaro
