#include "SysComms_unix.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

// The longest single wait: a stop request from another thread that cannot
// wake the wait is seen within one slice.
constexpr int kWaitSliceMs = 1000;
constexpr uint64_t kMicrosPerSecond = 1000000;
constexpr uint64_t kMicrosPerMilli = 1000;

// Wall-clock time in microseconds since the epoch.
uint64_t getNow() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * kMicrosPerSecond + static_cast<uint64_t>(tv.tv_usec);
}

// The caller has set *waitMs to one slice. False when the deadline has passed;
// otherwise shortens *waitMs to the time left when that is under a second,
// rounded up so that a wait never returns before the deadline it aims at.
bool checkTimeout(uint64_t deadline, int* waitMs) {
    uint64_t now = getNow();
    if (deadline < now) return false;
    uint64_t remaining = deadline - now;
    if (remaining < kWaitSliceMs * kMicrosPerMilli) {
        *waitMs = static_cast<int>((remaining + kMicrosPerMilli - 1) / kMicrosPerMilli);
    }
    return true;
}

}  // namespace

SysComms::SysComms() : wakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SysComms::~SysComms() {
    sys_close();
    if (wakeFd >= 0) close(wakeFd);
}

void SysComms::sys_shutdown() {
    shutdownRequested.store(true);
    if (wakeFd < 0) return;
    // The counter is never read, so it stays readable: every later wait of
    // the channel ends at once too.
    const uint64_t one = 1;
    ssize_t written = write(wakeFd, &one, sizeof one);
    (void)written;  // only a full counter fails, and that is readable too
}

void SysComms::sys_setNamedPipe(const char* path) {
    pipeName = path ? path : "";
}

void SysComms::sys_setTimeout(unsigned ms) {
    timeoutUs = static_cast<uint32_t>(ms * static_cast<uint32_t>(kMicrosPerMilli));
}

void SysComms::sys_setStartTime() {
    deadlineUs = getNow() + timeoutUs;
}

void SysComms::setError(const char* prefix, int err) {
    errorFlag = true;
    errorText = prefix;
    errorText += strerror(err);
}

bool SysComms::sys_connect() {
    errorFlag = false;
    timedOutFlag = false;
    if (connectedFlag) return true;
    if (pipeName.empty()) {
        errorFlag = true;
        errorText = "Pipe name has not been set.";
        return false;
    }
    peerKnown = false;

    sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    // As strncpy does: a name of sizeof(sun_path) bytes or more fills the field
    // with no terminating zero; the kernel takes the length from the size.
    memcpy(addr.sun_path, pipeName.c_str(), strnlen(pipeName.c_str(), sizeof addr.sun_path));
    addr.sun_family = AF_UNIX;

    // Close-on-exec from the start: the file manager spawns programs.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        setError("socket() failed: ", errno);
        return false;
    }
    int on = 1;
    if (ioctl(fd, FIONBIO, &on) != 0) {
        setError("ioctl() Set nonblocking failed: ", errno);
        close(fd);
        return false;
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == -1) {
        setError("connect()  failed: ", errno);
        close(fd);
        return false;
    }

    // Only a client of our own user may answer: anyone able to bind the path
    // would otherwise choose the menus and actions we offer.
    ucred cred;
    socklen_t credLen = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &credLen) != 0) {
        setError("connect()  failed: SO_PEERCRED: ", errno);
        close(fd);
        return false;
    }
    peerKnown = true;
    peerPid = cred.pid;
    peerUid = cred.uid;
    uid_t ours = geteuid();
    if (cred.uid != ours) {
        errorFlag = true;
        errorText = "connect()  failed: peer uid " + std::to_string(cred.uid) + " is not ours (" +
                    std::to_string(ours) + ")";
        close(fd);
        return false;
    }

    sockFd = fd;
    connectedFlag = true;
    return true;
}

void SysComms::sys_close() {
    if (!connectedFlag) return;
    close(sockFd);
    sockFd = -1;
    connectedFlag = false;
}

bool SysComms::shutDown() {
    if (!shutdownRequested.load()) return false;
    errorFlag = true;
    errorText = "Shutdown";
    return true;
}

bool SysComms::waitSlice(short events, const char* pollErrorPrefix) {
    // A wait that begins after the stop request ends at once: a retry on a
    // new connection must not hold the stopping thread for another slice.
    if (shutDown()) return false;
    int waitMs = kWaitSliceMs;
    if (timeoutUs != 0 && !checkTimeout(deadlineUs, &waitMs)) {
        timedOutFlag = true;
        return false;
    }
    // poll() rather than select(): the descriptor may lie above FD_SETSIZE.
    pollfd pfds[2] = {{sockFd, events, 0}, {wakeFd, POLLIN, 0}};
    if (poll(pfds, wakeFd >= 0 ? 2 : 1, waitMs) < 0) {
        int err = errno;
        if (err != EINTR) {
            setError(pollErrorPrefix, err);
            return false;
        }
    }
    if (shutDown()) return false;
    // Readable, writable, hung up or just out of time: the caller retries
    // its call, which reports whatever happened.
    return true;
}

bool SysComms::sys_sendData(const char* data, unsigned long len) {
    errorFlag = false;
    timedOutFlag = false;
    if (!connectedFlag) {
        errorFlag = true;
        errorText = "sys_sendData(): Not connected";
        return false;
    }
    while (len > 0) {
        // MSG_NOSIGNAL: a peer that has gone away gives EPIPE, never SIGPIPE,
        // whatever the host process did with that signal.
        ssize_t n = send(sockFd, data, len, MSG_NOSIGNAL);
        if (n >= 0) {
            data += n;
            len -= static_cast<unsigned long>(n);
            continue;
        }
        int err = errno;
        if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
            setError("send()  failed: ", err);
            break;
        }
        if (!waitSlice(POLLOUT, "send select() failed: ")) break;
    }
    return !errorFlag && !timedOutFlag;
}

long SysComms::sys_readData(char* buf, unsigned long size) {
    errorFlag = false;
    timedOutFlag = false;
    if (!connectedFlag) {
        errorFlag = true;
        errorText = "sys_readData(): Not connected";
        return 0;
    }
    for (;;) {
        ssize_t n = recv(sockFd, buf, size, 0);
        if (n != -1) return static_cast<long>(n);  // 0: the peer has closed
        int err = errno;
        if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR) {
            setError("recv failed: ", err);
            return 0;
        }
        if (!waitSlice(POLLIN, "recv select() failed: ")) return 0;
    }
}
