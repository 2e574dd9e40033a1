// The byte channel to the Larkspire client: one non-blocking Unix-domain stream
// socket, with a per-request deadline and waits of at most one second. A stop
// request from another thread wakes a wait through an event descriptor of the
// channel's own, or, when that could not be made, is seen within one slice.
// Thread safety: a channel is used by one thread at a time; only sys_shutdown()
// may be called from any other thread while the owner is blocked in a wait.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>

class SysComms {
  public:
    // Opens the channel's wake-up descriptor (an eventfd, close-on-exec); a
    // channel without one (no descriptor left) works the same, its stop
    // request seen within one slice.
    SysComms();
    // Closes the socket when connected, and the wake-up descriptor.
    ~SysComms();

    SysComms(const SysComms&) = delete;
    SysComms& operator=(const SysComms&) = delete;

    // Path of the client's socket. Paths of 108 bytes or more are cut to their
    // first 108 bytes when connecting (no terminating zero in the address).
    void sys_setNamedPipe(const char* path);
    // Time-out of each request; 0 = wait without limit. Kept across close and
    // reconnect.
    void sys_setTimeout(unsigned ms);
    // Starts the clock of a request: the send and every read that follow share
    // one deadline, now + the time-out. Without a call the deadline is 0, so a
    // channel with a time-out times out at its first wait.
    void sys_setStartTime();

    // Opens and connects the socket (close-on-exec, non-blocking). Returns true
    // at once when already connected. The peer must run under this process's
    // effective uid: otherwise the socket is closed and the error text is
    // "connect()  failed: peer uid N is not ours (M)". Every failure is final
    // (no waiting for a busy listener). On failure sys_wasError() is true and
    // sys_getError() tells why.
    bool sys_connect();
    // Closes the descriptor when connected; the flags and the error text stay.
    void sys_close();

    // The peer's process and user as the last sys_connect read them
    // (SO_PEERCRED), also when it refused the peer for its uid; false before a
    // connect got that far.
    bool sys_peerKnown() const { return peerKnown; }
    pid_t sys_peerPid() const { return peerPid; }
    uid_t sys_peerUid() const { return peerUid; }

    // Sends all `len` bytes, waiting while the socket is full. True when the
    // whole buffer went out; false on an error (sys_wasError) or when the
    // deadline passed (sys_didTimeout). A peer that has gone away gives
    // "send()  failed: Broken pipe"; no SIGPIPE is raised.
    bool sys_sendData(const char* data, unsigned long len);
    // Receives what one recv() delivers, at most `size` bytes, waiting while
    // nothing is there. Returns the count, or 0: the peer closed (both flags
    // clear), an error (sys_wasError) or the deadline passed (sys_didTimeout).
    long sys_readData(char* buf, unsigned long size);

    bool sys_connected() const { return connectedFlag; }
    // These describe the last sys_connect/sys_sendData/sys_readData alone.
    bool sys_didTimeout() const { return timedOutFlag; }
    bool sys_wasError() const { return errorFlag; }
    // Text of the last failure; not cleared by later successes.
    std::string sys_getError() const { return errorText; }

    // Makes every wait of this channel end with the error "Shutdown": a wait
    // in progress at once (within one wait slice, one second, when the
    // channel has no wake-up descriptor), a later one before it begins.
    // One-way. Never blocks.
    // Thread: any.
    void sys_shutdown();
    // True once sys_shutdown() was called. Thread: any.
    bool sys_shutdownRequested() const { return shutdownRequested.load(); }

  private:
    // Sets errorFlag and errorText = prefix + strerror(err).
    void setError(const char* prefix, int err);
    // One wait of at most a second (or the time left) for `events` on the
    // socket, or for the wake-up descriptor. True: try the call again.
    // False: the call ends, with timedOutFlag or errorFlag set ("Shutdown",
    // or pollErrorPrefix + strerror).
    bool waitSlice(short events, const char* pollErrorPrefix);
    // True, with the error "Shutdown" set, once sys_shutdown() was called.
    bool shutDown();

    uint32_t timeoutUs = 0;   // 0 = no time-out
    uint64_t deadlineUs = 0;  // microseconds since the epoch
    std::atomic<bool> shutdownRequested{false};
    bool errorFlag = false;
    bool timedOutFlag = false;
    bool connectedFlag = false;
    std::string errorText;
    std::string pipeName;
    int sockFd = -1;  // meaningful only while connectedFlag is true
    bool peerKnown = false;
    pid_t peerPid = 0;
    uid_t peerUid = 0;
    // Readable once sys_shutdown() was called; -1 when it could not be made.
    // Set by the constructor only.
    int wakeFd = -1;
};
