// Small socket helpers shared by the test peers (tests/support/fake_peer) and
// the fuzzers' reply server (fuzz/support): listening on a Unix socket path,
// polling and sending without being cut short by signals. Header only, with
// no test framework, so that the fuzz build can use it. Thread: any.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace lktest {

// Fills `addr` for `path` as the client does: up to sizeof(sun_path) bytes,
// no terminating zero for a path that long.
inline void makeAddress(const std::string& path, sockaddr_un* addr) {
    memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    memcpy(addr->sun_path, path.data(), std::min(path.size(), sizeof addr->sun_path));
}

// Non-blocking listening socket at `path` (removed first if stale); -1 with
// errno set.
inline int listenAt(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_un addr;
    makeAddress(path, &addr);
    unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 128) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// Polls, retrying on EINTR. Returns poll's result.
inline int pollRetry(pollfd* fds, nfds_t n, int timeoutMs) {
    for (;;) {
        int r = poll(fds, n, timeoutMs);
        if (r >= 0 || errno != EINTR) return r;
    }
}

// Sends all of `data`, retrying on EINTR; never raises SIGPIPE. False on an
// error (the peer has gone).
inline bool sendAll(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace lktest
