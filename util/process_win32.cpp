// Windows runner: CreateProcessW with only the two output pipes and the null
// device inherited, the child in a job object so that a timeout ends
// everything it started, and both pipes read with overlapped I/O in one wait
// loop with the process handle and the deadline. Safe to call from several
// threads at once: every handle is created non-inheritable, and each start
// passes exactly its own three through the attribute list.
#include <atomic>
#include <memory>
#include <optional>

#include "util/code_page.h"
#include "util/process.h"
#include "util/win32_support.h"
#include "util/win_command_line.h"

namespace velkaro {

namespace {

using Clock = std::chrono::steady_clock;
using win32::ScopedHandle;

constexpr size_t kMaxCommandLine = 32767 - 1;  // UTF-16 units, without the final NUL

std::string lastErrorText(const std::string& what) {
    return what + ": " + win32::errorMessage(GetLastError());
}

bool isProgramFile(const std::string& path) {
    DWORD attr = GetFileAttributesW(win32::toWide(path).c_str());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool fileId(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    ScopedHandle h(CreateFileW(win32::toWide(path).c_str(), 0,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return h && GetFileInformationByHandle(h.get(), &info);
}

bool isSameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (!fileId(a, ia) || !fileId(b, ib)) return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
           ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

// One output stream: the reading end of a named pipe opened for overlapped
// reads (anonymous pipes cannot be waited on), the writing end for the child.
struct Stream {
    ScopedHandle read;
    ScopedHandle write;
    ScopedHandle event;
    OVERLAPPED ov{};
    char buf[65536];
    bool pending = false;
    std::string* sink = nullptr;
    size_t limit = 0;
    bool exceeded = false;

    bool open() const { return static_cast<bool>(read); }
};

std::string makePipe(Stream& s) {
    static std::atomic<unsigned> counter{0};
    std::wstring name = L"\\\\.\\pipe\\velkaro-run-" + std::to_wstring(GetCurrentProcessId()) +
                        L"-" + std::to_wstring(counter++) + L"-" +
                        std::to_wstring(GetTickCount64());
    s.read.reset(CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536,
        0, nullptr));
    if (!s.read) return lastErrorText("cannot create pipe");
    s.write.reset(CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr));
    if (!s.write) return lastErrorText("cannot open pipe");
    s.event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!s.event) return lastErrorText("cannot create event");
    return {};
}

void closeStream(Stream& s) {
    s.read.reset();
    s.pending = false;
}

// Keeps what fits under the limit; past it the stream is closed and marked.
void keep(Stream& s, DWORD n) {
    if (!appendWithin(*s.sink, {s.buf, n}, s.limit)) {
        s.exceeded = true;
        closeStream(s);
    }
}

// Starts reads until one is left pending, the pipe ends, or it fails.
void startReads(Stream& s, std::string& readError) {
    while (s.open() && !s.pending) {
        ResetEvent(s.event.get());
        s.ov = OVERLAPPED{};
        s.ov.hEvent = s.event.get();
        DWORD n = 0;
        if (ReadFile(s.read.get(), s.buf, sizeof s.buf, &n, &s.ov)) {
            keep(s, n);
            continue;
        }
        DWORD err = GetLastError();
        if (err == ERROR_IO_PENDING) {
            s.pending = true;
        } else {
            if (err != ERROR_BROKEN_PIPE && readError.empty())
                readError = "read output: " + win32::errorMessage(err);
            closeStream(s);
        }
    }
}

void finishRead(Stream& s, std::string& readError) {
    DWORD n = 0;
    s.pending = false;
    if (GetOverlappedResult(s.read.get(), &s.ov, &n, FALSE)) {
        keep(s, n);
        return;
    }
    DWORD err = GetLastError();
    if (err != ERROR_BROKEN_PIPE && readError.empty())
        readError = "read output: " + win32::errorMessage(err);
    closeStream(s);
}

// A read still pending owns its buffer until the cancellation is through.
void cancelRead(Stream& s) {
    if (!s.pending) return;
    CancelIoEx(s.read.get(), &s.ov);
    DWORD n = 0;
    if (GetOverlappedResult(s.read.get(), &s.ov, &n, TRUE))
        appendWithin(*s.sink, {s.buf, n}, s.limit);
    s.pending = false;
}

struct AttributeList {
    std::unique_ptr<char[]> storage;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
    ~AttributeList() {
        if (list) DeleteProcThreadAttributeList(list);
    }
};

}  // namespace

CommandResult runCommand(const std::string& name, const std::vector<std::string>& args,
                         const RunLimits& limits) {
    CommandResult r = newCommandResult(name, args);
    const std::string program = findProgramToRun(name, r, isProgramFile, isSameFile);
    if (program.empty()) return r;

    auto streams = std::make_unique<Stream[]>(2);
    streams[0].sink = &r.Stdout;
    streams[1].sink = &r.Stderr;
    streams[0].limit = streams[1].limit = limits.outputLimit;
    for (int i = 0; i < 2; ++i) {
        if (auto err = makePipe(streams[i]); !err.empty()) {
            r.Error = err;
            return r;
        }
    }
    ScopedHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
    if (!nul) {
        r.Error = lastErrorText("cannot open NUL");
        return r;
    }

    // Only these three handles reach the child, whatever else is inheritable.
    HANDLE inherited[3] = {nul.get(), streams[0].write.get(), streams[1].write.get()};
    AttributeList attrs;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attrs.storage = std::make_unique<char[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.storage.get());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
        r.Error = lastErrorText("cannot start " + program);
        return r;
    }
    attrs.list = list;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
        r.Error = lastErrorText("cannot start " + program);
        return r;
    }

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nul.get();
    si.StartupInfo.hStdOutput = streams[0].write.get();
    si.StartupInfo.hStdError = streams[1].write.get();
    si.lpAttributeList = list;

    std::wstring app = win32::toWide(program);
    std::wstring cmdLine = win32::toWide(windowsCommandLine(name, args));
    // CreateProcessW's own limit, checked here so the text says what happened.
    if (cmdLine.size() > kMaxCommandLine) {
        r.Error = "cannot start " + program + ": command line too long (" +
                  std::to_string(cmdLine.size()) + " characters, at most " +
                  std::to_string(kMaxCommandLine) + ")";
        return r;
    }
    // The list may name only inheritable handles. These become so just now and
    // are closed right after the start; a child that another thread starts
    // meanwhile names its own list, so it cannot get them.
    for (HANDLE h : inherited) {
        if (!SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
            r.Error = lastErrorText("cannot start " + program);
            return r;
        }
    }
    PROCESS_INFORMATION pi{};
    // Suspended until it is in the job, so that nothing it starts escapes.
    BOOL started =
        CreateProcessW(app.c_str(), cmdLine.data(), nullptr, nullptr, TRUE,
                       CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                       nullptr, nullptr, &si.StartupInfo, &pi);
    DWORD startError = GetLastError();
    streams[0].write.reset();
    streams[1].write.reset();
    nul.reset();
    if (!started) {
        r.Error = "cannot start " + program + ": " + win32::errorMessage(startError);
        return r;
    }
    ScopedHandle process(pi.hProcess);
    ScopedHandle thread(pi.hThread);
    ScopedHandle job(CreateJobObjectW(nullptr, nullptr));
    if (job && !AssignProcessToJobObject(job.get(), process.get())) job.reset();
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        r.Error = lastErrorText("cannot start " + program);
        if (job)
            TerminateJobObject(job.get(), 1);
        else
            TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), INFINITE);
        return r;
    }

    std::string readError;
    const auto deadline = Clock::now() + limits.timeout;
    std::optional<Clock::time_point> exitedAt;
    bool timedOut = false, drainExpired = false, exceeded = false;

    for (;;) {
        for (int i = 0; i < 2; ++i) startReads(streams[i], readError);
        if (streams[0].exceeded || streams[1].exceeded) {
            // Writing without end: the job ends the child and everything it
            // started; what was kept is all the result holds.
            if (job)
                TerminateJobObject(job.get(), 1);
            else
                TerminateProcess(process.get(), 1);
            WaitForSingleObject(process.get(), 5000);
            exceeded = true;
            break;
        }
        bool anyOpen = streams[0].open() || streams[1].open();
        if (exitedAt && !anyOpen) break;

        auto now = Clock::now();
        Clock::time_point until;
        if (!exitedAt) {
            if (now >= deadline) {
                // Ends the child and everything it started; the pipes then close
                // and the loop collects what is left in them.
                if (job)
                    TerminateJobObject(job.get(), 1);
                else
                    TerminateProcess(process.get(), 1);
                WaitForSingleObject(process.get(), 5000);
                timedOut = true;
                exitedAt = Clock::now();
                continue;
            }
            until = deadline;
        } else {
            until = *exitedAt + limits.drainAfterExit;
            if (now >= until) {
                drainExpired = true;
                break;
            }
        }
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        DWORD waitMs = static_cast<DWORD>(std::min<int64_t>(wait.count(), 0x7FFFFFFF));

        HANDLE handles[3];
        int owners[3] = {-1, -1, -1};
        DWORD n = 0;
        for (int i = 0; i < 2; ++i) {
            if (!streams[i].pending) continue;
            owners[n] = i;
            handles[n++] = streams[i].event.get();
        }
        if (!exitedAt) handles[n++] = process.get();
        DWORD w = WaitForMultipleObjects(n, handles, FALSE, waitMs);
        if (w == WAIT_FAILED) {
            if (readError.empty()) readError = lastErrorText("wait");
            if (!exitedAt) {
                if (job)
                    TerminateJobObject(job.get(), 1);
                else
                    TerminateProcess(process.get(), 1);
                WaitForSingleObject(process.get(), 5000);
            }
            break;
        }
        if (w >= WAIT_OBJECT_0 && w < WAIT_OBJECT_0 + n) {
            DWORD k = w - WAIT_OBJECT_0;
            if (owners[k] >= 0)
                finishRead(streams[owners[k]], readError);
            else
                exitedAt = Clock::now();
        }
        // One signalled handle per wait; the others are found on the next turns.
    }
    for (int i = 0; i < 2; ++i) cancelRead(streams[i]);

    DWORD code = 0;
    bool haveCode = WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0 &&
                    GetExitCodeProcess(process.get(), &code);
    if (exceeded) {
        r.Error = outputExceededText(limits.outputLimit);
    } else if (timedOut) {
        r.Error = timedOutText(limits.timeout);
    } else if (!readError.empty()) {
        r.Error = readError;
    } else if (!haveCode) {
        r.Error = lastErrorText("wait for " + program);
    } else {
        setExitOutcome(r, code, drainExpired, limits);
    }
    // Tools write in the console's code page; the readers and the report take UTF-8.
    r.Stdout = toolOutputText(std::move(r.Stdout));
    r.Stderr = toolOutputText(std::move(r.Stderr));
    return r;
}

}  // namespace velkaro
