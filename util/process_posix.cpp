// POSIX runner: posix_spawn into a new process group, both pipes and the
// child's exit waited on with one poll; the loop around it is process.cpp's.
// Safe to call from several threads at once: every descriptor it opens is
// close-on-exec from the start and each call keeps its state to itself.
// The groups of children still running are killed when this process exits.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "util/child_process.h"
#include "util/process.h"

#ifdef __linux__
#include <sys/syscall.h>
#endif

extern char** environ;

namespace velkaro {

namespace {

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

std::error_code lastError() { return {errno, std::generic_category()}; }

// A pipe whose ends are close-on-exec and above the standard descriptors, so
// that dup2 onto 1 and 2 in the child always makes a fresh, inheritable copy.
// Close-on-exec from the start: another thread may be starting a child of its
// own at this very moment, and that child must not get these ends.
std::error_code makePipe(Fd& readEnd, Fd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return lastError();
    for (int i = 0; i < 2; ++i) {
        int fd = fds[i];
        if (fd <= 2) {
            int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            int err = errno;
            ::close(fd);
            if (moved < 0) {
                ::close(fds[1 - i]);
                return {err, std::generic_category()};
            }
            fds[i] = moved;
        }
    }
    readEnd = Fd(fds[0]);
    writeEnd = Fd(fds[1]);
    return {};
}

// A descriptor that becomes readable when the child exits, where the kernel
// offers one; otherwise the loop looks at the child on a short tick.
Fd openExitNotifier([[maybe_unused]] pid_t pid) {
#if defined(__linux__) && defined(SYS_pidfd_open)
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) return Fd(static_cast<int>(fd));
#endif
    return Fd();
}

std::string signalName(int sig) {
    switch (sig) {
        case SIGHUP:
            return "hangup";
        case SIGINT:
            return "interrupt";
        case SIGQUIT:
            return "quit";
        case SIGILL:
            return "illegal instruction";
        case SIGTRAP:
            return "trace/breakpoint trap";
        case SIGABRT:
            return "aborted";
        case SIGBUS:
            return "bus error";
        case SIGFPE:
            return "floating point exception";
        case SIGKILL:
            return "killed";
        case SIGUSR1:
            return "user defined signal 1";
        case SIGSEGV:
            return "segmentation fault";
        case SIGUSR2:
            return "user defined signal 2";
        case SIGPIPE:
            return "broken pipe";
        case SIGALRM:
            return "alarm clock";
        case SIGTERM:
            return "terminated";
        case SIGXCPU:
            return "CPU time limit exceeded";
        case SIGXFSZ:
            return "file size limit exceeded";
        default:
            return "signal " + std::to_string(sig);
    }
}

// How a child ended, read without reaping it: until it is reaped its id
// cannot be reused, so its process group can still be killed safely.
struct Ending {
    enum { exited, signaled, lost } how = lost;
    int value = 0;  // exit status or signal number
};

bool hasEnded(pid_t pid, Ending& ending) {
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            if (info.si_pid == 0) return false;
            if (info.si_code == CLD_EXITED) {
                ending = {Ending::exited, info.si_status};
            } else {
                ending = {Ending::signaled, info.si_status};
            }
            return true;
        }
        if (errno == EINTR) continue;
        // Someone else reaped it (a SIGCHLD set to ignore); its status is lost.
        ending = {Ending::lost, 0};
        return true;
    }
}

// The process groups of children not yet reaped. They are killed when this
// process exits, as a job object with kill-on-close does on Windows: a run
// that is abandoned at its time limit leaves no tool behind.
class LiveGroups {
  public:
    static LiveGroups& get() {
        static LiveGroups* groups = new LiveGroups;  // outlives every other static
        return *groups;
    }
    void add(pid_t pid) {
        static std::once_flag hooked;
        std::call_once(hooked, [] {
            std::atexit(killAll);
            std::at_quick_exit(killAll);
        });
        std::lock_guard lock(mutex_);
        pids_.insert(pid);
    }
    // Reaps the child (which has ended); its id is free for reuse from here on.
    void reap(pid_t pid) {
        std::lock_guard lock(mutex_);
        pids_.erase(pid);
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }

    static void killAll() {
        LiveGroups& g = get();
        std::lock_guard lock(g.mutex_);
        for (pid_t pid : g.pids_) ::kill(-pid, SIGKILL);
    }

  private:
    std::mutex mutex_;
    std::set<pid_t> pids_;
};

// A child in its own process group, its outputs read in one poll loop.
class PosixChild final : public ChildProcess {
  public:
    explicit PosixChild(std::string program) : program_(std::move(program)) {}

    std::string start(const std::string& name, const std::vector<std::string>& args);

    bool wait(RunClock::time_point until, bool watchExit, KeptOutput& kept) override;

    bool exited() override {
        if (!ended_) ended_ = hasEnded(pid_, ending_);
        return ended_;
    }

    bool outputOpen() const override { return outputs_[0] || outputs_[1]; }

    // Kills the whole process group. A process stuck in the kernel may not
    // die at once; the wait for it is bounded, so that the run goes on.
    void killTree() override {
        ::kill(-pid_, SIGKILL);
        for (int i = 0; i < 500 && !ended_; ++i) {
            if (hasEnded(pid_, ending_)) {
                ended_ = true;
                return;
            }
            ::usleep(10000);
        }
        if (!ended_) ending_ = {Ending::lost, 0};
    }

    ChildExit exitStatus() override {
        switch (ending_.how) {
            case Ending::exited:
                return {static_cast<uint32_t>(ending_.value), {}};
            case Ending::signaled:
                return {std::nullopt, "signal: " + signalName(ending_.value)};
            case Ending::lost:
                break;
        }
        return {std::nullopt, "wait for " + program_ + ": the exit status was lost"};
    }

    // What the child left behind still holding its outputs lives on until
    // this process ends; the unreaped child keeps the group's id from being
    // reused.
    void finish(KeptOutput&, bool killed, bool outputLeftOpen) override {
        if (ended_ && (killed || !outputLeftOpen)) LiveGroups::get().reap(pid_);
    }

  private:
    void readSome(int stream, KeptOutput& kept);

    std::string program_;
    pid_t pid_ = -1;
    Fd outputs_[2];
    Fd exitFd_;
    bool ended_ = false;  // the child's own end was seen
    Ending ending_;
};

std::string PosixChild::start(const std::string& name, const std::vector<std::string>& args) {
    Fd outWrite, errWrite;
    if (auto ec = makePipe(outputs_[0], outWrite); ec)
        return "cannot create pipe: " + errString(ec);
    if (auto ec = makePipe(outputs_[1], errWrite); ec)
        return "cannot create pipe: " + errString(ec);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors that someone opened without close-on-exec stay here too.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    // Its own process group, so that a timeout kills everything it started;
    // default signal handling and no blocked signals, whatever this process has.
    sigset_t noSignals, allSignals;
    sigemptyset(&noSignals);
    sigfillset(&allSignals);
    sigdelset(&allSignals, SIGKILL);
    sigdelset(&allSignals, SIGSTOP);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigmask(&attr, &noSignals);
    posix_spawnattr_setsigdefault(&attr, &allSignals);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    int spawnErr = ::posix_spawn(&pid_, program_.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawnErr != 0)
        return "cannot start " + program_ + ": " + errString({spawnErr, std::generic_category()});
    LiveGroups::get().add(pid_);
    exitFd_ = openExitNotifier(pid_);
    return {};
}

bool PosixChild::wait(RunClock::time_point until, bool watchExit, KeptOutput& kept) {
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - RunClock::now());
    wait = std::max(wait, std::chrono::milliseconds(0));
    if (watchExit && !exitFd_) wait = std::min(wait, std::chrono::milliseconds(10));

    pollfd fds[3];
    int owners[3] = {-1, -1, -1};
    nfds_t n = 0;
    for (int i = 0; i < 2; ++i) {
        if (!outputs_[i]) continue;
        fds[n] = {outputs_[i].get(), POLLIN, 0};
        owners[n++] = i;
    }
    if (watchExit && exitFd_) fds[n++] = {exitFd_.get(), POLLIN, 0};
    int ready = ::poll(fds, n, static_cast<int>(std::min<int64_t>(wait.count(), 1 << 30)));
    if (ready < 0 && errno != EINTR) {
        fail("read output: " + errString(lastError()));
        return false;
    }
    for (nfds_t i = 0; i < n && ready > 0; ++i) {
        if (owners[i] >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
            readSome(owners[i], kept);
    }
    return true;
}

// Reads what is there; closes the output at its end, on an error, or when
// what it read did not fit.
void PosixChild::readSome(int stream, KeptOutput& kept) {
    Fd& fd = outputs_[stream];
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n > 0) {
            if (!kept.keep(stream, {buf, static_cast<size_t>(n)})) fd.reset();
            return;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0) fail("read output: " + errString(lastError()));
        fd.reset();
        return;
    }
}

}  // namespace

bool isProgramFile(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

void killRunningChildren() { LiveGroups::killAll(); }

std::unique_ptr<ChildProcess> startChild(const std::string& program, const std::string& name,
                                         const std::vector<std::string>& args, std::string& error) {
    auto child = std::make_unique<PosixChild>(program);
    error = child->start(name, args);
    if (!error.empty()) return nullptr;
    return child;
}

std::string startDetachedChild(const std::string& program, const std::string& name,
                               const std::vector<std::string>& args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawnErr =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawnErr != 0)
        return "cannot start " + program + ": " + errString({spawnErr, std::generic_category()});
    // Not waited for; reaped when it ends, so that it leaves no zombie.
    try {
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    } catch (...) {
    }
    return {};
}

}  // namespace velkaro
