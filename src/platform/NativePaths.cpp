#include "NativePaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace NativeUtils {
namespace {

// Closes a descriptor when it goes out of scope.
class ScopedFd {
  public:
    explicit ScopedFd(int fd) : fd_(fd) {}
    ~ScopedFd() {
        if (fd_ >= 0) close(fd_);
    }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// The once-computed values are never destroyed: the workers and the cache's
// release at unload may still log while other static objects are going.
std::string getHome() {
    static const std::string& home = *new std::string([] {
        const char* value = getenv("HOME");
        return std::string(value ? value : "");
    }());
    return home;
}

void makeDirIfMissing(const std::string& dir) {
    if (access(dir.c_str(), F_OK) != 0) mkdir(dir.c_str(), 0755);  // failure: the log stays closed
}

std::string myGetLogPath() {
    const std::string home = getHome();
    if (!home.empty()) {
        makeDirIfMissing(home + "/.larkspire");
        makeDirIfMissing(home + "/.larkspire/logs/");
    }
    return logPathFor(home);
}

const char* shellExtLog() {
    static const std::string& path = *new std::string(levelFilePathFor(myGetLogPath()));
    return path.empty() ? nullptr : path.c_str();
}

// A file we may trust: a regular file that belongs to the user running us.
bool isOwnRegularFile(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

}  // namespace

std::string logPathFor(const std::string& home) {
    if (home.empty()) return "/tmp/larkspire-shellExt.log";
    return home + "/.larkspire/logs/shellExt.log";
}

std::string levelFilePathFor(const std::string& logPath) {
    return logPath + "ShellExtDebugMode";
}

std::string getLogPath() {
    static const std::string& path = *new std::string(myGetLogPath());
    return path;
}

std::string getNamedPipe(const char*, const char*) {
    return getHome() + "/.larkspire/.shell-extension";
}

void saveLoggingLevel(const char* text) {
    const char* path = shellExtLog();
    if (path == nullptr || text == nullptr) return;
    // O_NONBLOCK: a FIFO at the path must not block the open (see readLoggingLevel).
    ScopedFd fd(open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (fd.get() < 0 || !isOwnRegularFile(fd.get())) return;
    if (ftruncate(fd.get(), 0) != 0) return;
    const char* p = text;
    size_t left = strlen(text);
    while (left > 0) {
        ssize_t n = write(fd.get(), p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

bool readLoggingLevel(char* buffer, int size) {
    const char* path = shellExtLog();
    return path != nullptr && readLoggingLevelFile(path, buffer, size);
}

bool readLoggingLevelFile(const char* path, char* buffer, int size) {
    // O_NONBLOCK: opening a FIFO (which anyone may put at the /tmp path when
    // HOME is unset) would otherwise wait for a writer, at start-up, on the
    // file manager's main thread. The open returns at once and the file type
    // check refuses it; on a regular file the flag has no effect.
    ScopedFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0 || !isOwnRegularFile(fd.get())) return false;
    int got = 0;
    while (got < size - 1) {
        ssize_t n = read(fd.get(), buffer + got, static_cast<size_t>(size - 1 - got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<int>(n);
    }
    return true;
}

}  // namespace NativeUtils
