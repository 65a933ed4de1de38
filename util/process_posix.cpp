// POSIX runner: posix_spawn into a new process group, both pipes and the
// child's exit read in one poll loop, a deadline in the same loop. Safe to
// call from several threads at once: every descriptor it opens is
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

#include "util/process.h"

#ifdef __linux__
#include <sys/syscall.h>
#endif

extern char** environ;

namespace velkaro {

namespace {

using Clock = std::chrono::steady_clock;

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

bool isProgramFile(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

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

struct Stream {
    Fd fd;
    OutputBuffer* sink;
    size_t limit;
    OutputBudget* budget;
    OutputCut cut = OutputCut::none;
};

// Reads what is there; closes the stream at its end or on an error.
void readSome(Stream& s, std::error_code& readError) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(s.fd.get(), buf, sizeof buf);
        if (n > 0) {
            s.cut = keepOutput(*s.sink, {buf, static_cast<size_t>(n)}, s.limit, *s.budget);
            if (s.cut != OutputCut::none) s.fd.reset();
            return;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n < 0 && !readError) readError = lastError();
        s.fd.reset();
        return;
    }
}

// After the group was killed: whatever is already in the pipes, without waiting
// for writers that escaped the group.
void readRest(Stream& s, std::error_code& readError) {
    if (!s.fd) return;
    ::fcntl(s.fd.get(), F_SETFL, ::fcntl(s.fd.get(), F_GETFL) | O_NONBLOCK);
    while (s.fd) {
        size_t before = s.sink->size();
        readSome(s, readError);
        if (s.fd && s.sink->size() == before) return;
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

// Kills the child's whole process group and waits for the child to end. A
// process stuck in the kernel may not die at once; the wait for it is
// bounded, so that the run goes on.
bool killGroup(pid_t pid, Ending& ending) {
    ::kill(-pid, SIGKILL);
    for (int i = 0; i < 500; ++i) {
        if (hasEnded(pid, ending)) return true;
        ::usleep(10000);
    }
    ending = {Ending::lost, 0};
    return false;
}

}  // namespace

void killRunningChildren() { LiveGroups::killAll(); }

CommandResult runCommand(const std::string& name, const std::vector<std::string>& args,
                         const RunLimits& asked) {
    const RunLimits limits = withinThreadDeadline(asked);
    CommandResult r = newCommandResult(name, args);
    const std::string program = findProgramToRun(name, r, isProgramFile);
    if (program.empty()) return r;

    Fd outRead, outWrite, errRead, errWrite;
    if (auto ec = makePipe(outRead, outWrite); ec) {
        r.Error = "cannot create pipe: " + errString(ec);
        return r;
    }
    if (auto ec = makePipe(errRead, errWrite); ec) {
        r.Error = "cannot create pipe: " + errString(ec);
        return r;
    }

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

    pid_t pid = -1;
    int spawnErr = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    outWrite.reset();
    errWrite.reset();
    if (spawnErr != 0) {
        r.Error = "cannot start " + program + ": " + errString({spawnErr, std::generic_category()});
        return r;
    }

    LiveGroups::get().add(pid);
    Fd exitFd = openExitNotifier(pid);
    OutputBudget& budget = budgetOf(limits);
    OutputBuffer out, err;
    Stream streams[2] = {{std::move(outRead), &out, limits.outputLimit, &budget},
                         {std::move(errRead), &err, limits.outputLimit, &budget}};
    std::error_code readError;
    const auto deadline = Clock::now() + limits.timeout;
    std::optional<Clock::time_point> exitedAt;
    Ending ending;
    bool ended = false;  // the child's own end was seen
    bool timedOut = false, drainExpired = false;
    OutputCut cut = OutputCut::none;

    for (;;) {
        if (streams[0].cut != OutputCut::none || streams[1].cut != OutputCut::none) {
            // Writing without end: stop it and everything it started; what
            // was kept is all the result holds.
            cut = streams[0].cut != OutputCut::none ? streams[0].cut : streams[1].cut;
            if (!exitedAt)
                ended = killGroup(pid, ending);
            else
                ::kill(-pid, SIGKILL);
            break;
        }
        bool anyOpen = streams[0].fd || streams[1].fd;
        if (!exitedAt && hasEnded(pid, ending)) {
            ended = true;
            exitedAt = Clock::now();
        }
        if (exitedAt && !anyOpen) break;

        auto now = Clock::now();
        Clock::time_point until;
        if (!exitedAt) {
            if (now >= deadline) {
                ended = killGroup(pid, ending);
                for (auto& s : streams) readRest(s, readError);
                timedOut = true;
                break;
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
        if (!exitedAt && !exitFd) wait = std::min(wait, std::chrono::milliseconds(10));

        pollfd fds[3];
        Stream* owners[3] = {};
        nfds_t n = 0;
        for (auto& s : streams) {
            if (!s.fd) continue;
            fds[n] = {s.fd.get(), POLLIN, 0};
            owners[n++] = &s;
        }
        if (!exitedAt && exitFd) fds[n++] = {exitFd.get(), POLLIN, 0};
        int ready = ::poll(fds, n, static_cast<int>(std::min<int64_t>(wait.count(), 1 << 30)));
        if (ready < 0 && errno != EINTR) {
            // Cannot wait on the pipes any more: end the child rather than hang.
            if (!readError) readError = lastError();
            if (!exitedAt) {
                ended = killGroup(pid, ending);
                exitedAt = Clock::now();
            }
            break;
        }
        for (nfds_t i = 0; i < n && ready > 0; ++i) {
            if (owners[i] && (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
                readSome(*owners[i], readError);
        }
    }
    // What the child left behind still holding its pipes lives on until this
    // process ends; the unreaped child keeps the group's id from being reused.
    if (ended && !drainExpired) LiveGroups::get().reap(pid);
    r.Stdout = out.take();
    r.Stderr = err.take();

    if (cut != OutputCut::none) {
        r.Error = outputCutText(cut, limits);
    } else if (timedOut) {
        r.Error = timedOutText(limits.timeout);
    } else if (readError) {
        r.Error = "read output: " + errString(readError);
    } else if (ending.how == Ending::lost) {
        r.Error = "wait for " + program + ": the exit status was lost";
    } else if (ending.how == Ending::signaled) {
        r.Error = "signal: " + signalName(ending.value);
    } else {
        setExitOutcome(r, static_cast<uint32_t>(ending.value), drainExpired, limits);
    }
    return r;
}

std::string startDetached(const std::string& name, const std::vector<std::string>& args) {
    CommandResult r = newCommandResult(name, args);
    const std::string program = findProgramToRun(name, r, isProgramFile);
    if (program.empty()) return r.Error;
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
