#include "Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Closes a descriptor when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

int msLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

void takeStatus(int status, ChildResult* result) {
    if (WIFEXITED(status)) result->exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result->signal = WTERMSIG(status);
}

// Waits for `pid` until the deadline; false when it is still running then.
bool reap(pid_t pid, Clock::time_point deadline, ChildResult* result) {
    const int pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    Fd guard(pidFd);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            takeStatus(status, result);
            return true;
        }
        if (done < 0 && errno != EINTR) return true;  // not ours to wait for any more
        const int left = msLeft(deadline);
        if (left == 0) return false;
        if (pidFd >= 0) {
            pollfd p{pidFd, POLLIN, 0};
            poll(&p, 1, left);
        } else {
            // No pidfd (an old kernel): look again every 10 ms until the deadline.
            poll(nullptr, 0, left < 10 ? left : 10);
        }
    }
}

}  // namespace

ChildResult runChild(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                     size_t maxOutput, const std::vector<std::string>* env) {
    ChildResult result;
    if (argv.empty()) {
        result.error = "no program";
        return result;
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    if (env != nullptr) {
        for (const std::string& entry : *env) envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
    }

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        result.error = std::string("pipe: ") + strerror(errno);
        return result;
    }
    Fd readEnd(pipeFds[0]);
    Fd writeEnd(pipeFds[1]);
    const Clock::time_point deadline = Clock::now() + timeout;
    const pid_t pid = fork();
    if (pid < 0) {
        result.error = std::string("fork: ") + strerror(errno);
        return result;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        const int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0) dup2(devNull, 0);
        dup2(writeEnd.get(), 1);
        dup2(writeEnd.get(), 2);
        if (env != nullptr) {
            if (strchr(args[0], '/') != nullptr) {
                execve(args[0], args.data(), envp.data());
            } else {
                execvpe(args[0], args.data(), envp.data());
            }
        } else {
            execvp(args[0], args.data());
        }
        const char* text = "exec failed: ";
        (void)!write(2, text, strlen(text));
        (void)!write(2, strerror(errno), strlen(strerror(errno)));
        _exit(127);
    }
    writeEnd.reset();
    result.started = true;

    char buffer[4096];
    for (;;) {
        pollfd p{readEnd.get(), POLLIN, 0};
        const int ready = poll(&p, 1, msLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;  // the deadline
        const ssize_t n = read(readEnd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // every writer has closed: the child is ending
        const size_t room = maxOutput > result.output.size() ? maxOutput - result.output.size() : 0;
        result.output.append(buffer, std::min(room, static_cast<size_t>(n)));
    }
    if (!reap(pid, deadline, &result)) {
        kill(pid, SIGKILL);
        result.timedOut = true;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        takeStatus(status, &result);
    }
    if (result.exitCode == 127 && result.output.rfind("exec failed: ", 0) == 0) {
        result.started = false;
        result.error = result.output;
    }
    return result;
}
