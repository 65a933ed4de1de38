// Windows runner: CreateProcessW with only the two output pipes and the null
// device inherited, the child in a job object so that a timeout ends
// everything it started, and both pipes read with overlapped I/O, waited on
// together with the process handle; the loop around that wait is
// process.cpp's. Safe to call from several threads at once: every handle is
// created non-inheritable, and each start passes exactly its own three
// through the attribute list. The job kills its members when its last handle
// closes, so nothing a run started outlives this program, however it ends.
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

#include "util/child_process.h"
#include "util/code_page.h"
#include "util/process.h"
#include "util/win_command_line.h"

namespace velkaro {

namespace {

using win32::ScopedHandle;

constexpr size_t kMaxCommandLine = 32767 - 1;  // UTF-16 units, without the final NUL

std::string lastErrorText(const std::string& what) {
    return what + ": " + win32::errorMessage(GetLastError());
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

namespace {

// A child in a job object (or, where it cannot join one, watched with what
// it starts), both outputs read with overlapped I/O.
class Win32Child final : public ChildProcess {
  public:
    explicit Win32Child(std::string program) : program_(std::move(program)) {}
    Win32Child(const Win32Child&) = delete;
    Win32Child& operator=(const Win32Child&) = delete;
    ~Win32Child() override {
        // A read still pending owns its buffer until the cancellation is through.
        for (Stream& s : streams_) {
            if (!s.pending) continue;
            CancelIoEx(s.read(), &s.ov);
            DWORD n = 0;
            GetOverlappedResult(s.read(), &s.ov, &n, TRUE);
        }
    }

    std::string start(const std::string& name, const std::vector<std::string>& args);

    bool wait(RunClock::time_point until, bool watchExit, KeptOutput& kept) override;

    bool exited() override { return exited_; }

    bool outputOpen() const override { return streams_[0].open() || streams_[1].open(); }

    void killTree() override { endTree(5000); }

    ChildExit exitStatus() override {
        DWORD code = 0;
        if (WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0 &&
            GetExitCodeProcess(process_.get(), &code))
            return {code, {}};
        return {std::nullopt, lastErrorText("wait for " + program_)};
    }

    // What the child left behind lives on until this program ends; after an
    // end by force, closing the job finishes what is left.
    void finish(KeptOutput& kept, bool killed, bool) override {
        for (int i = 0; i < 2; ++i) cancelRead(i, kept);
        if (job_ && !killed && hasActiveProcesses(job_.get())) keepUntilExit(std::move(job_));
        if (unjobbed_)
            unjobbedChildren().finished(unjobbed_, !killed && hasRunningDescendants(unjobbed_));
        unjobbed_ = nullptr;
    }

  private:
    // Ends the child and everything it started, and waits a while for it.
    void endTree(DWORD wait) {
        if (job_)
            TerminateJobObject(job_.get(), 1);
        else
            endProcessTree(process_.get());
        WaitForSingleObject(process_.get(), wait);
    }

    void closeStream(int i) {
        streams_[i].pipe.read.reset();
        streams_[i].pending = false;
    }

    // Keeps what fits under the limits; past them the stream is closed.
    void keep(int i, DWORD n, KeptOutput& kept) {
        if (!kept.keep(i, {streams_[i].buf, n})) closeStream(i);
    }

    void readFailed(int i, DWORD err) {
        if (err != ERROR_BROKEN_PIPE) fail("read output: " + win32::errorMessage(err));
        closeStream(i);
    }

    // Starts reads until one is left pending, the pipe ends, or it fails.
    void startReads(int i, KeptOutput& kept) {
        Stream& s = streams_[i];
        while (s.open() && !s.pending) {
            ResetEvent(s.event.get());
            s.ov = OVERLAPPED{};
            s.ov.hEvent = s.event.get();
            DWORD n = 0;
            if (ReadFile(s.read(), s.buf, sizeof s.buf, &n, &s.ov)) {
                keep(i, n, kept);
                continue;
            }
            DWORD err = GetLastError();
            if (err == ERROR_IO_PENDING)
                s.pending = true;
            else
                readFailed(i, err);
        }
    }

    void finishRead(int i, KeptOutput& kept) {
        Stream& s = streams_[i];
        DWORD n = 0;
        s.pending = false;
        if (GetOverlappedResult(s.read(), &s.ov, &n, FALSE))
            keep(i, n, kept);
        else
            readFailed(i, GetLastError());
    }

    // A read still pending owns its buffer until the cancellation is through;
    // what it got by then is kept.
    void cancelRead(int i, KeptOutput& kept) {
        Stream& s = streams_[i];
        if (!s.pending) return;
        CancelIoEx(s.read(), &s.ov);
        DWORD n = 0;
        if (GetOverlappedResult(s.read(), &s.ov, &n, TRUE)) kept.keep(i, {s.buf, n});
        s.pending = false;
    }

    std::string program_;
    Stream streams_[2];
    ScopedHandle job_;
    ScopedHandle process_;
    ScopedHandle thread_;
    HANDLE unjobbed_ = nullptr;  // held by unjobbedChildren() until finish
    bool exited_ = false;
};

std::string Win32Child::start(const std::string& name, const std::vector<std::string>& args) {
    const std::string& program = program_;
    for (Stream& s : streams_) {
        if (auto err = makePipe(s); !err.empty()) return err;
    }
    ScopedHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
    if (!nul) return lastErrorText("cannot open NUL");

    // Only these three handles reach the child, whatever else is inheritable.
    HANDLE inherited[3] = {nul.get(), streams_[0].pipe.write.get(), streams_[1].pipe.write.get()};
    AttributeList attrs;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attrs.storage = std::make_unique<char[]>(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrs.storage.get());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size))
        return lastErrorText("cannot start " + program);
    attrs.list = list;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr))
        return lastErrorText("cannot start " + program);

    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nul.get();
    si.StartupInfo.hStdOutput = streams_[0].pipe.write.get();
    si.StartupInfo.hStdError = streams_[1].pipe.write.get();
    si.lpAttributeList = list;

    // Made absolute here: the child starts in another folder than this program.
    std::wstring app = win32::toWide(program);
    if (DWORD n = GetFullPathNameW(app.c_str(), 0, nullptr, nullptr); n != 0) {
        std::wstring full(n, L'\0');
        n = GetFullPathNameW(app.c_str(), n, full.data(), nullptr);
        if (n != 0 && n < full.size()) app.assign(full.data(), n);
    }
    const std::wstring workingDir = childWorkingDirectory();
    if (workingDir.empty()) return lastErrorText("cannot start " + program + ": no system folder");
    if (auto err = newJob(job_); !err.empty()) return "cannot start " + program + ": " + err;
    std::wstring cmdLine = win32::toWide(windowsCommandLine(name, args));
    // CreateProcessW's own limit, checked here so the text says what happened.
    if (cmdLine.size() > kMaxCommandLine) {
        return "cannot start " + program + ": command line too long (" +
               std::to_string(cmdLine.size()) + " characters, at most " +
               std::to_string(kMaxCommandLine) + ")";
    }
    // The list may name only inheritable handles. These become so just now and
    // are closed right after the start; a child that another thread starts
    // meanwhile names its own list, so it cannot get them.
    for (HANDLE h : inherited) {
        if (!SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
            return lastErrorText("cannot start " + program);
    }
    PROCESS_INFORMATION pi{};
    // Suspended until it is in the job, so that nothing it starts escapes.
    BOOL started =
        CreateProcessW(app.c_str(), cmdLine.data(), nullptr, nullptr, TRUE,
                       CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT,
                       nullptr, workingDir.c_str(), &si.StartupInfo, &pi);
    DWORD startError = GetLastError();
    streams_[0].pipe.write.reset();
    streams_[1].pipe.write.reset();
    nul.reset();
    if (!started) return "cannot start " + program + ": " + win32::errorMessage(startError);
    process_.reset(pi.hProcess);
    thread_.reset(pi.hThread);
    // A program that runs in a job itself may not be able to put its
    // children into another (Windows 7): then the child's own children are
    // found by their parents when it must end, and at the run's limit.
    if (!runnerJobCalls().assign(job_.get(), process_.get())) {
        job_.reset();
        HANDLE kept = nullptr;
        if (DuplicateHandle(GetCurrentProcess(), process_.get(), GetCurrentProcess(), &kept,
                            PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE,
                            FALSE, 0)) {
            unjobbed_ = kept;
            unjobbedChildren().add(unjobbed_);
        }
    }
    if (ResumeThread(thread_.get()) == static_cast<DWORD>(-1)) {
        std::string err = lastErrorText("cannot start " + program);
        endTree(INFINITE);
        return err;
    }
    return {};
}

bool Win32Child::wait(RunClock::time_point until, bool watchExit, KeptOutput& kept) {
    for (int i = 0; i < 2; ++i) startReads(i, kept);
    // A cut stream is closed; the loop ends the child before anything else.
    if (kept.cut() != OutputCut::none) return true;

    HANDLE handles[3];
    int owners[3] = {-1, -1, -1};
    DWORD n = 0;
    for (int i = 0; i < 2; ++i) {
        if (!streams_[i].pending) continue;
        owners[n] = i;
        handles[n++] = streams_[i].event.get();
    }
    if (watchExit) handles[n++] = process_.get();
    if (n == 0) return true;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - RunClock::now());
    wait = std::max(wait, std::chrono::milliseconds(0));
    DWORD waitMs = static_cast<DWORD>(std::min<int64_t>(wait.count(), 0x7FFFFFFF));
    DWORD w = WaitForMultipleObjects(n, handles, FALSE, waitMs);
    if (w == WAIT_FAILED) {
        fail(lastErrorText("wait"));
        return false;
    }
    if (w >= WAIT_OBJECT_0 && w < WAIT_OBJECT_0 + n) {
        DWORD k = w - WAIT_OBJECT_0;
        if (owners[k] >= 0)
            finishRead(owners[k], kept);
        else
            exited_ = true;
    }
    // One signalled handle per wait; the others are found on the next turns.
    return true;
}

}  // namespace

bool isProgramFile(const std::string& path) {
    DWORD attr = GetFileAttributesW(win32::toWide(path).c_str());
    return attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A child in a job object is ended with everything it started when the job's
// last handle closes, which the end of this process does; a child that could
// not join one is ended here.
void killRunningChildren() { unjobbedChildren().killAll(); }

std::unique_ptr<ChildProcess> startChild(const std::string& program, const std::string& name,
                                         const std::vector<std::string>& args, std::string& error) {
    auto child = std::make_unique<Win32Child>(program);
    error = child->start(name, args);
    if (!error.empty()) return nullptr;
    return child;
}

std::string startDetachedChild(const std::string& program, const std::string& name,
                               const std::vector<std::string>& args) {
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
