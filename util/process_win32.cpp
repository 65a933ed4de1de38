// Windows runner: CreateProcessW with only the two output pipes and the null
// device inherited, the child in a job object so that a timeout ends
// everything it started, and both pipes read with overlapped I/O in one wait
// loop with the process handle and the deadline. Safe to call from several
// threads at once: every handle is created non-inheritable, and each start
// passes exactly its own three through the attribute list. The job kills its
// members when its last handle closes, so nothing a run started outlives this
// program, however it ends.
#include "util/process_win32.h"

// clang-format off
#include <tlhelp32.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "util/code_page.h"
#include "util/process.h"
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

// The security descriptor of the output pipes: one entry, for this
// process's user. Without it the default lets every user read.
class OwnerOnlySecurity {
  public:
    OwnerOnlySecurity() = default;
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    std::string init() {
        ScopedHandle token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()))
            return lastErrorText("cannot read the process's user");
        DWORD size = 0;
        GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
        user_.resize(size);
        if (size == 0 || !GetTokenInformation(token.get(), TokenUser, user_.data(), size, &size))
            return lastErrorText("cannot read the process's user");
        PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
        const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
        acl_.resize(aclSize);
        auto* acl = reinterpret_cast<ACL*>(acl_.data());
        if (!InitializeAcl(acl, aclSize, ACL_REVISION) ||
            !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) ||
            !InitializeSecurityDescriptor(&sd_, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&sd_, TRUE, acl, FALSE))
            return lastErrorText("cannot make the pipe's security descriptor");
        sa_.nLength = sizeof sa_;
        sa_.lpSecurityDescriptor = &sd_;
        sa_.bInheritHandle = FALSE;
        return {};
    }
    SECURITY_ATTRIBUTES* attributes() { return &sa_; }

  private:
    std::vector<unsigned char> user_;
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR sd_{};
    SECURITY_ATTRIBUTES sa_{};
};

// The system's cryptographic generator: BCryptGenRandom from System32's
// bcrypt.dll, which is not among the DLLs Windows always loads from there.
bool systemRandom(void* buf, ULONG size) {
    using GenRandom = LONG(WINAPI*)(void* algorithm, PUCHAR buf, ULONG size, ULONG flags);
    constexpr ULONG kSystemPreferredRNG = 0x00000002;  // BCRYPT_USE_SYSTEM_PREFERRED_RNG
    static const GenRandom genRandom = [] {
        HMODULE bcrypt = LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        return bcrypt ? reinterpret_cast<GenRandom>(
                            reinterpret_cast<void*>(GetProcAddress(bcrypt, "BCryptGenRandom")))
                      : nullptr;
    }();
    return genRandom &&
           genRandom(nullptr, static_cast<PUCHAR>(buf), size, kSystemPreferredRNG) >= 0;
}

// 128 random bits: another user cannot take the name first, nor find the
// pipe to open it.
std::wstring newPipeName() {
    uint32_t bits[4];
    if (!systemRandom(bits, sizeof bits)) {
        std::random_device random;
        for (auto& b : bits) b = random();
    }
    wchar_t hex[40];
    std::swprintf(hex, sizeof hex / sizeof hex[0], L"%08x%08x%08x%08x", bits[0], bits[1], bits[2],
                  bits[3]);
    return L"\\\\.\\pipe\\velkaro-run-" + std::wstring(hex);
}

// One output stream and its read in progress.
struct Stream {
    OutputPipe pipe;
    ScopedHandle event;
    OVERLAPPED ov{};
    char buf[65536];
    bool pending = false;
    OutputBuffer* sink = nullptr;
    size_t limit = 0;
    OutputBudget* budget = nullptr;
    OutputCut cut = OutputCut::none;

    bool open() const { return static_cast<bool>(pipe.read); }
    HANDLE read() const { return pipe.read.get(); }
};

std::string makePipe(Stream& s) {
    if (auto err = createOutputPipe(s.pipe); !err.empty()) return err;
    s.event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!s.event) return lastErrorText("cannot create event");
    return {};
}

// Jobs whose members outlived the child (what it left behind holding its
// pipes): kept open until this program ends, which then ends them too.
void keepUntilExit(ScopedHandle job) {
    static auto* mutex = new std::mutex;
    static auto* kept = new std::vector<HANDLE>;
    std::lock_guard lock(*mutex);
    kept->push_back(job.release());
}

bool hasActiveProcesses(HANDLE job) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    return QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info,
                                     nullptr) &&
           info.ActiveProcesses > 0;
}

// A job that ends everything in it when its last handle closes: when the run
// is done with it, or when this program ends in any way (a management tool
// ending it included). A job without that limit would let the child's
// children outlive everything, so its failure is the run's.
std::string newJob(ScopedHandle& job) {
    job.reset(CreateJobObjectW(nullptr, nullptr));
    if (!job) return lastErrorText("cannot create a job object");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!runnerJobCalls().setInformation(job.get(), JobObjectExtendedLimitInformation, &limits,
                                         sizeof limits)) {
        std::string err = lastErrorText("cannot set the job object's limits");
        job.reset();
        return err;
    }
    return {};
}

// Children that are in no job (Windows 7 puts no process of a job into a
// second one), each held open so that its process id is not reused: ended
// with everything they started by killRunningChildren, at the run's limit.
class UnjobbedChildren {
  public:
    void add(HANDLE process) {
        std::lock_guard lock(mutex_);
        handles_.push_back(process);
    }
    // Closes `process` unless something it started still runs, in which case
    // it stays until the program ends (or killAll ends it).
    void finished(HANDLE process, bool leftSomethingRunning) {
        std::lock_guard lock(mutex_);
        if (leftSomethingRunning) return;
        auto it = std::find(handles_.begin(), handles_.end(), process);
        if (it == handles_.end()) return;
        handles_.erase(it);
        CloseHandle(process);
    }
    void killAll() {
        std::lock_guard lock(mutex_);
        for (HANDLE h : handles_) endProcessTree(h);
    }

  private:
    std::mutex mutex_;
    std::vector<HANDLE> handles_;
};

UnjobbedChildren& unjobbedChildren() {
    static auto* children = [] {
        // A job ends its members when this program ends; these end here.
        std::atexit([] { unjobbedChildren().killAll(); });
        return new UnjobbedChildren;
    }();
    return *children;
}

FILETIME creationTime(HANDLE process) {
    FILETIME created{}, exited, kernel, user;
    GetProcessTimes(process, &created, &exited, &kernel, &user);
    return created;
}

// The processes `root` started, and theirs, as open handles (held, so no id
// is reused while they are looked at).
std::vector<ScopedHandle> descendants(HANDLE root) {
    std::vector<ScopedHandle> found;
    ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return found;
    std::vector<PROCESSENTRY32W> all;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry))
        all.push_back(entry);
    struct Parent {
        DWORD id;
        FILETIME created;
    };
    std::vector<Parent> parents = {{GetProcessId(root), creationTime(root)}};
    for (size_t i = 0; i < parents.size(); ++i) {
        const Parent parent = parents[i];
        for (const PROCESSENTRY32W& e : all) {
            if (e.th32ParentProcessID != parent.id || e.th32ProcessID == parent.id) continue;
            ScopedHandle child(
                OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE,
                            FALSE, e.th32ProcessID));
            if (!child) continue;
            const FILETIME created = creationTime(child.get());
            // Started before its "parent": another process that got a freed id.
            if (CompareFileTime(&created, &parent.created) < 0) continue;
            parents.push_back({e.th32ProcessID, created});
            found.push_back(std::move(child));
        }
    }
    return found;
}

bool hasRunningDescendants(HANDLE root) {
    for (const ScopedHandle& h : descendants(root))
        if (WaitForSingleObject(h.get(), 0) == WAIT_TIMEOUT) return true;
    return false;
}

void closeStream(Stream& s) {
    s.pipe.read.reset();
    s.pending = false;
}

// Keeps what fits under the limits; past them the stream is closed and marked.
void keep(Stream& s, DWORD n) {
    s.cut = keepOutput(*s.sink, {s.buf, n}, s.limit, *s.budget);
    if (s.cut != OutputCut::none) closeStream(s);
}

// Starts reads until one is left pending, the pipe ends, or it fails.
void startReads(Stream& s, std::string& readError) {
    while (s.open() && !s.pending) {
        ResetEvent(s.event.get());
        s.ov = OVERLAPPED{};
        s.ov.hEvent = s.event.get();
        DWORD n = 0;
        if (ReadFile(s.read(), s.buf, sizeof s.buf, &n, &s.ov)) {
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
    if (GetOverlappedResult(s.read(), &s.ov, &n, FALSE)) {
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
    CancelIoEx(s.read(), &s.ov);
    DWORD n = 0;
    if (GetOverlappedResult(s.read(), &s.ov, &n, TRUE))
        keepOutput(*s.sink, {s.buf, n}, s.limit, *s.budget);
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

std::string createOutputPipe(OutputPipe& pipe) {
    OwnerOnlySecurity security;
    if (auto err = security.init(); !err.empty()) return err;
    try {
        pipe.name = newPipeName();
    } catch (const std::exception& e) {
        return std::string("cannot create pipe: no random name: ") + e.what();
    }
    // The first instance, and the only one: if the name were taken, this fails.
    pipe.read.reset(CreateNamedPipeW(
        pipe.name.c_str(),
        PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536,
        0, security.attributes()));
    if (!pipe.read) return lastErrorText("cannot create pipe");
    pipe.write.reset(CreateFileW(pipe.name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
    if (!pipe.write) return lastErrorText("cannot open pipe");
    return {};
}

JobCalls& runnerJobCalls() {
    static JobCalls calls;
    return calls;
}

std::wstring childWorkingDirectory() {
    wchar_t dir[MAX_PATH + 1];
    const UINT n = GetSystemDirectoryW(dir, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return {};
    return std::wstring(dir, n);
}

void endProcessTree(HANDLE root) {
    // A few rounds: what is found is ended at once, and a process may have
    // started another in between.
    for (int round = 0; round < 5; ++round) {
        std::vector<ScopedHandle> found = descendants(root);
        TerminateProcess(root, 1);
        bool anyRunning = false;
        for (const ScopedHandle& h : found) {
            if (WaitForSingleObject(h.get(), 0) != WAIT_TIMEOUT) continue;
            anyRunning = true;
            TerminateProcess(h.get(), 1);
        }
        if (!anyRunning) return;
    }
}

// A child in a job object is ended with everything it started when the job's
// last handle closes, which the end of this process does; a child that could
// not join one is ended here.
void killRunningChildren() { unjobbedChildren().killAll(); }

CommandResult runCommand(const std::string& name, const std::vector<std::string>& args,
                         const RunLimits& asked) {
    const RunLimits limits = withinThreadDeadline(asked);
    CommandResult r = newCommandResult(name, args);
    const std::string program = findProgramToRun(name, r, isProgramFile);
    if (program.empty()) return r;

    auto streams = std::make_unique<Stream[]>(2);
    OutputBuffer out, err;
    streams[0].sink = &out;
    streams[1].sink = &err;
    streams[0].limit = streams[1].limit = limits.outputLimit;
    streams[0].budget = streams[1].budget = &budgetOf(limits);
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
    HANDLE inherited[3] = {nul.get(), streams[0].pipe.write.get(), streams[1].pipe.write.get()};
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
    si.StartupInfo.hStdOutput = streams[0].pipe.write.get();
    si.StartupInfo.hStdError = streams[1].pipe.write.get();
    si.lpAttributeList = list;

    // Made absolute here: the child starts in another folder than this program.
    std::wstring app = win32::toWide(program);
    if (DWORD n = GetFullPathNameW(app.c_str(), 0, nullptr, nullptr); n != 0) {
        std::wstring full(n, L'\0');
        n = GetFullPathNameW(app.c_str(), n, full.data(), nullptr);
        if (n != 0 && n < full.size()) app.assign(full.data(), n);
    }
    const std::wstring workingDir = childWorkingDirectory();
    if (workingDir.empty()) {
        r.Error = lastErrorText("cannot start " + program + ": no system folder");
        return r;
    }
    ScopedHandle job;
    if (auto err = newJob(job); !err.empty()) {
        r.Error = "cannot start " + program + ": " + err;
        return r;
    }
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
                       nullptr, workingDir.c_str(), &si.StartupInfo, &pi);
    DWORD startError = GetLastError();
    streams[0].pipe.write.reset();
    streams[1].pipe.write.reset();
    nul.reset();
    if (!started) {
        r.Error = "cannot start " + program + ": " + win32::errorMessage(startError);
        return r;
    }
    ScopedHandle process(pi.hProcess);
    ScopedHandle thread(pi.hThread);
    // A program that runs in a job itself may not be able to put its
    // children into another (Windows 7): then the child's own children are
    // found by their parents when it must end, and at the run's limit.
    HANDLE unjobbed = nullptr;
    if (!runnerJobCalls().assign(job.get(), process.get())) {
        job.reset();
        HANDLE kept = nullptr;
        if (DuplicateHandle(GetCurrentProcess(), process.get(), GetCurrentProcess(), &kept,
                            PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE,
                            FALSE, 0)) {
            unjobbed = kept;
            unjobbedChildren().add(unjobbed);
        }
    }
    // Ends the child and everything it started, and waits a while for it.
    auto endTree = [&](DWORD wait) {
        if (job)
            TerminateJobObject(job.get(), 1);
        else
            endProcessTree(process.get());
        WaitForSingleObject(process.get(), wait);
    };
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
        r.Error = lastErrorText("cannot start " + program);
        endTree(INFINITE);
        return r;
    }

    std::string readError;
    const auto deadline = Clock::now() + limits.timeout;
    std::optional<Clock::time_point> exitedAt;
    bool timedOut = false, drainExpired = false, ended = false;
    OutputCut cut = OutputCut::none;

    for (;;) {
        for (int i = 0; i < 2; ++i) startReads(streams[i], readError);
        if (streams[0].cut != OutputCut::none || streams[1].cut != OutputCut::none) {
            // Writing without end: the job ends the child and everything it
            // started; what was kept is all the result holds.
            cut = streams[0].cut != OutputCut::none ? streams[0].cut : streams[1].cut;
            endTree(5000);
            ended = true;
            break;
        }
        bool anyOpen = streams[0].open() || streams[1].open();
        if (exitedAt && !anyOpen) break;

        auto now = Clock::now();
        Clock::time_point until;
        if (!exitedAt) {
            if (now >= deadline) {
                // The pipes then close and the loop collects what is left in them.
                endTree(5000);
                ended = true;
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
            if (!exitedAt) endTree(5000);
            ended = true;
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
    // What the child left behind lives on until this program ends; after an
    // end by force, closing the job finishes what is left.
    if (job && !ended && hasActiveProcesses(job.get())) keepUntilExit(std::move(job));
    if (unjobbed) unjobbedChildren().finished(unjobbed, !ended && hasRunningDescendants(unjobbed));

    if (cut != OutputCut::none) {
        r.Error = outputCutText(cut, limits);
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
    r.Stdout = toolOutputText(out, budgetOf(limits));
    r.Stderr = toolOutputText(err, budgetOf(limits));
    return r;
}

std::string startDetached(const std::string& name, const std::vector<std::string>& args) {
    CommandResult r = newCommandResult(name, args);
    const std::string program = findProgramToRun(name, r, isProgramFile);
    if (program.empty()) return r.Error;
    const std::wstring app = win32::toWide(program);
    std::wstring cmdLine = win32::toWide(windowsCommandLine(name, args));
    if (cmdLine.size() > kMaxCommandLine)
        return "cannot start " + program + ": command line too long";
    const std::wstring workingDir = childWorkingDirectory();
    if (workingDir.empty()) return lastErrorText("cannot start " + program + ": no system folder");
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // No handle inherited, no job: it lives on its own.
    if (!CreateProcessW(app.c_str(), cmdLine.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT, nullptr, workingDir.c_str(), &si, &pi))
        return lastErrorText("cannot start " + program);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return {};
}

}  // namespace velkaro
