// Scripted child for the runner tests: `TESTPROG --child VERB ARGS... [VERB...]`
// runs the verbs in order:
//   out N / err N        write N bytes of a known pattern to stdout / stderr
//   flood / eflood       write the pattern to stdout / stderr without end
//   print TEXT / eprint TEXT   write TEXT as it is to stdout / stderr
//   bytes                every byte value 0..255 once, to stdout
//   read-stdin           read standard input to its end; print the byte count
//   echo-args ARGS...    every following argument on its own line, quoted so
//                        that spaces, newlines and odd bytes are visible
//   sleep MS             sleep
//   exit K               end with exit status K (an unsigned 32-bit number)
//   signal N             (POSIX) kill itself with signal N
//   close-outputs        close stdout and stderr
//   spawn MS             start `--child sleep MS` of itself, sharing the
//                        output pipes, without waiting for it
//   spawn-pidfile PATH MS   the same, and write the new child's id to PATH
//   run-then-exit PATH   run `--child spawn-pidfile PATH 30000 sleep 30000`
//                        through runCommand on another thread; once PATH is
//                        written, exit while that run still goes on
//   run-then-wait PATH   the same, but wait (up to 60 s) instead of exiting
//   orphan-print TEXT    (POSIX) start a copy of itself in a session of its
//                        own, outside this process group, sharing the output
//                        pipes, that prints TEXT once this process has died
//   self                 the path of this program's own file, to stdout
//   cwd                  the working directory, to stdout
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "util/process.h"
#include "util/program_path.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "util/win32_support.h"
#else
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
extern char** environ;
#endif

#ifdef _WIN32
// The C runtime's own wide argv (the narrow one passes through the ANSI code page).
struct CrtStartInfo {
    int newMode;
};
extern "C" int __wgetmainargs(int*, wchar_t***, wchar_t***, int, CrtStartInfo*);
#endif

namespace velkaro::test {

std::string childPattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

namespace {

void writeAll(FILE* f, const std::string& data) {
    std::fwrite(data.data(), 1, data.size(), f);
    std::fflush(f);
}

// Starts `--child sleep MS` of this program with the same standard handles;
// returns its process id, 0 on failure.
unsigned long spawnSleeper(const std::string& ms) {
#ifdef _WIN32
    std::wstring self = selfPath().wstring();
    std::wstring cmd = L"\"" + self + L"\" --child sleep " + win32::toWide(ms);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                        &pi))
        return 0;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return pi.dwProcessId;
#else
    std::string self = selfPath().string();
    std::vector<std::string> args = {self, "--child", "sleep", ms};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return 0;
    return static_cast<unsigned long>(pid);
#endif
}

#ifndef _WIN32
// Starts `--child await-reparent PID print TEXT` of this program in a new
// session, so that a kill of this process group does not reach it.
bool spawnOrphanPrinter(const std::string& text) {
    std::string self = selfPath().string();
    std::vector<std::string> args = {
        self, "--child", "await-reparent", std::to_string(::getpid()), "print", text};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const bool started = posix_spawn(&pid, self.c_str(), nullptr, &attr, argv.data(), environ) == 0;
    posix_spawnattr_destroy(&attr);
    return started;
}
#endif

// Starts a run of a child that leaves a grandchild behind, sleeping, and
// waits until the grandchild's id is in `pidFile`.
void startRunThatSpawns(const std::string& pidFile) {
    std::thread([pidFile] {
        runCommand(selfPath().string(),
                   {"--child", "spawn-pidfile", pidFile, "30000", "sleep", "30000"});
    }).detach();
    for (int i = 0; i < 2000 && readFileBytes(pidFile).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

int childMain(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    std::vector<std::string> a(argv + 2, argv + argc);
    for (size_t i = 0; i < a.size();) {
        const std::string& verb = a[i++];
        auto next = [&]() -> std::string { return i < a.size() ? a[i++] : std::string(); };
        if (verb == "out") {
            writeAll(stdout, childPattern(std::stoull(next())));
        } else if (verb == "err") {
            writeAll(stderr, childPattern(std::stoull(next())));
        } else if (verb == "flood" || verb == "eflood") {
            FILE* f = verb == "flood" ? stdout : stderr;
            // A whole number of pattern rounds, so the stream is one long pattern.
            const std::string chunk = childPattern(26 * 2048);
            while (std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size()) {
            }
            return 1;
        } else if (verb == "print") {
            writeAll(stdout, next());
        } else if (verb == "eprint") {
            writeAll(stderr, next());
        } else if (verb == "bytes") {
            std::string all(256, '\0');
            for (int b = 0; b < 256; ++b) all[b] = static_cast<char>(b);
            writeAll(stdout, all);
        } else if (verb == "read-stdin") {
            size_t total = 0;
            char buf[4096];
            while (size_t n = std::fread(buf, 1, sizeof buf, stdin)) total += n;
            writeAll(stdout, std::to_string(total));
        } else if (verb == "echo-args") {
            std::string text;
#ifdef _WIN32
            int wargc = 0;
            wchar_t** wargv = nullptr;
            wchar_t** wenv = nullptr;
            CrtStartInfo info{0};
            __wgetmainargs(&wargc, &wargv, &wenv, 0, &info);
            for (; i + 2 < static_cast<size_t>(wargc); ++i)
                text += quoteName(win32::toUTF8(wargv[i + 2])) + "\n";
#else
            for (; i < a.size(); ++i) text += quoteName(a[i]) + "\n";
#endif
            writeAll(stdout, text);
        } else if (verb == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(next())));
        } else if (verb == "exit") {
            return static_cast<int>(static_cast<unsigned int>(std::stoul(next())));
        } else if (verb == "signal") {
            int sig = std::stoi(next());
#ifndef _WIN32
            // Sanitizers catch some signals themselves; the test wants the plain death.
            ::signal(sig, SIG_DFL);
            ::kill(::getpid(), sig);
#endif
            (void)sig;
        } else if (verb == "close-outputs") {
            std::fclose(stdout);
            std::fclose(stderr);
        } else if (verb == "spawn") {
            if (spawnSleeper(next()) == 0) return 101;
        } else if (verb == "run-then-exit") {
            startRunThatSpawns(next());
            std::exit(0);
        } else if (verb == "run-then-wait") {
            startRunThatSpawns(next());
            std::this_thread::sleep_for(std::chrono::seconds(60));
#ifndef _WIN32
        } else if (verb == "orphan-print") {
            if (!spawnOrphanPrinter(next())) return 101;
        } else if (verb == "await-reparent") {
            // Until the process that started this one has died (for 30 s at most).
            const pid_t parent = static_cast<pid_t>(std::stol(next()));
            for (int n = 0; n < 3000 && ::getppid() == parent; ++n)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
#endif
        } else if (verb == "self") {
#ifdef _WIN32
            wchar_t buf[32768];
            const DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
            writeAll(stdout, win32::toUTF8(std::wstring(buf, n)));
#else
            writeAll(stdout, std::filesystem::read_symlink("/proc/self/exe").string());
#endif
        } else if (verb == "cwd") {
            std::error_code ec;
#ifdef _WIN32
            writeAll(stdout, win32::toUTF8(std::filesystem::current_path(ec).wstring()));
#else
            writeAll(stdout, std::filesystem::current_path(ec).string());
#endif
        } else if (verb == "spawn-pidfile") {
            std::string path = next();
            unsigned long pid = spawnSleeper(next());
            if (pid == 0) return 101;
            std::ofstream(path) << pid;
        } else {
            std::fprintf(stderr, "unknown child verb %s\n", verb.c_str());
            return 100;
        }
    }
    return 0;
}

}  // namespace velkaro::test
