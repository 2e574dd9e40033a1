#include "ShellExtLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>

#include "NativePaths.h"
#include "WallClock.h"

std::atomic<int> ShellExtLog::s_logginLevel{99};

namespace {

constexpr int kLevelNotRead = 99;
constexpr int kWindowRecords = 100;
constexpr time_t kWindowSeconds = 60;

// The overflow notices, written once per window after the last record let in.
const char kOverflowNotice[] =
    "Log overflow: detected excesive logging, messages being ignored.\n..\n..\n..\n";
const char kTrafficOverflowNotice[] =
    "Log overflow: detected excessive traffic logging, traffic lines being ignored.\n..\n..\n..\n";
// Ends a message cut at kMaxMessageBytes.
const char kCutMark[] = "\xE2\x80\xA6[cut]";  // "…[cut]"

// logit's copy of the level, fetched by its first call.
std::atomic<bool> initialized{false};
std::atomic<int> loggingLevel{0};

// The window limits: each record counts in the window of its kind (Network,
// Error and Info; Debug and Trace; forced; the HTTP client's traffic), so
// that no kind pushes another out. All windows start and end together.
enum class Window { Ordinary, Verbose, Forced, Traffic };
struct WindowCount {
    std::atomic<int> count{0};
    const int limit;
    const char* const notice;
};
WindowCount windows[] = {
    {{0}, kWindowRecords, kOverflowNotice},
    {{0}, kWindowRecords, kOverflowNotice},
    {{0}, kWindowRecords, kOverflowNotice},
    {{0}, kTrafficWindowRecords, kTrafficOverflowNotice},
};
std::atomic<time_t> limit_time{0};

void writeRecord(Window window, const char* tag, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

struct TypeInfo {
    const char* tag;
    int threshold;
};

TypeInfo typeInfo(ShellExtLoggingMsgType type) {
    switch (type) {
        case LOG_NETWORK:
            return {"Network", 1};
        case LOG_ERROR:
            return {"Error", 1};
        case LOG_INFO:
            return {"Info", 1};
        case LOG_DEBUG:
            return {"Debug", 2};
        case LOG_TRACE:
            return {"Trace", 3};
    }
    return {"Unknown", 3};
}

// std::stoi's rules without its exceptions: white space, a sign, digits.
// False when no digit follows.
bool parseDecimal(const char* text, long* value) {
    const char* p = text;
    while (*p != '\0' && isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    long result = 0;
    while (isdigit(static_cast<unsigned char>(*p)) && result < 100000000L)
        result = result * 10 + (*p++ - '0');
    *value = negative ? -result : result;
    return true;
}

// Closes a descriptor when it goes out of scope.
class ScopedFd {
  public:
    explicit ScopedFd(int fd) : fd_(fd) {}
    ~ScopedFd() { reset(-1); }
    ScopedFd(const ScopedFd&) = delete;
    ScopedFd& operator=(const ScopedFd&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

// Opens the log for one record: appending, never through a symlink, created
// private, and only into a regular file of our own. O_NONBLOCK: a FIFO put
// there must not block the open (with no reader the open fails at once, with
// one the file type check refuses it); on a regular file it has no effect.
// -1 when refused; `size` gets the file's size.
int openLogForRecord(const std::string& path, off_t* size) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                  0600);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return -1;
    }
    *size = st.st_size;
    return fd;
}

// Moves the full log `fd` (open on `path`) to path + ".1", replacing the
// previous one, and opens a new log in `fd`. Only the file held open is
// moved: when the name no longer leads to it, another thread or process has
// rotated first, and the log is opened again. The previous file is thus always
// a log this user created by the rules above. When it cannot be moved (a
// directory or someone else's file named like it), the log starts again
// empty, so it stays within its limit either way. False when no log is open.
bool rotateLog(const std::string& path, ScopedFd& fd, off_t* size) {
    struct stat held, named;
    if (fstat(fd.get(), &held) != 0) return false;
    if (lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino) {
        if (rename(path.c_str(), (path + ".1").c_str()) != 0) {
            if (ftruncate(fd.get(), 0) != 0) return false;
            *size = 0;
            return true;
        }
    }
    fd.reset(openLogForRecord(path, size));
    return fd.get() >= 0;
}

// Writes all of `text`; false on a failure.
bool writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// The message as vfprintf would write it, cut at kMaxMessageBytes (at the
// start of a UTF-8 sequence, so no character is split) with kCutMark.
std::string formatMessage(const char* format, va_list args) {
    std::string message(kMaxMessageBytes + 2, '\0');
    va_list copy;
    va_copy(copy, args);
    const int n = vsnprintf(&message[0], message.size(), format, copy);
    va_end(copy);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) <= kMaxMessageBytes) {
        message.resize(static_cast<size_t>(n));
        return message;
    }
    size_t cut = kMaxMessageBytes;
    // message[cut] is the first byte left out: while it continues a
    // character, that character starts before the cut and goes too.
    for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80;
         ++i)
        --cut;
    message.resize(cut);
    return message + kCutMark;
}

}  // namespace

void ShellExtLog::logit(bool force, ShellExtLoggingMsgType type, const char* format, ...) {
    if (!initialized.load(std::memory_order_acquire)) {
        loggingLevel.store(getLoggingLevel());
        initialized.store(true, std::memory_order_release);
    }
    const int level = loggingLevel.load();
    if (level == 0) return;
    const TypeInfo info = typeInfo(type);
    if (level < info.threshold) return;
    const Window window = force                ? Window::Forced
                          : info.threshold > 1 ? Window::Verbose
                                               : Window::Ordinary;
    va_list args;
    va_start(args, format);
    writeRecord(window, info.tag, format, args);
    va_end(args);
}

void ShellExtLog::logit_va(bool force, const char* tag, const char* format, va_list args) {
    writeRecord(force ? Window::Forced : Window::Ordinary, tag, format, args);
}

void ShellExtLog::logTraffic_va(const char* tag, const char* format, va_list args) {
    writeRecord(Window::Traffic, tag, format, args);
}

namespace {

void writeRecord(Window window, const char* tag, const char* format, va_list args) {
    // Never destroyed: records may still come while static objects are going.
    static const std::string& log_path = *new std::string(NativeUtils::getLogPath());
    static const int pid = getpid();

    const time_t now = NativeUtils::wallClock();
    if (now > limit_time.load()) {
        for (WindowCount& w : windows) w.count.store(0);
        limit_time.store(now + kWindowSeconds);
    }
    WindowCount& counted = windows[static_cast<int>(window)];
    if (counted.count.load() >= counted.limit) return;
    const int count = ++counted.count;

    struct tm local;
    localtime_r(&now, &local);
    char prefix[160];
    snprintf(prefix, sizeof prefix, "%d(%d-%02d-%02d %02d:%02d:%02d %.64s):", pid,
             local.tm_year % 100, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
             local.tm_sec, tag);
    std::string record = prefix + formatMessage(format, args) + "\n";
    if (count == counted.limit) record += counted.notice;

    off_t size = 0;
    ScopedFd fd(openLogForRecord(log_path, &size));
    if (fd.get() < 0) return;
    if (size > 0 && static_cast<unsigned long long>(size) + record.size() > kMaxLogBytes &&
        !rotateLog(log_path, fd, &size))
        return;
    writeAll(fd.get(), record);  // a record that cannot be written is lost silently
}

}  // namespace

int ShellExtLog::getLoggingLevel() {
    const int known = s_logginLevel.load();
    if (known != kLevelNotRead) return known;
    char buffer[kLevelFileBytes + 1] = {};
    const int level =
        NativeUtils::readLoggingLevel(buffer, sizeof(buffer)) ? levelFromText(buffer) : 0;
    s_logginLevel.store(level);
    return level;
}

int ShellExtLog::levelFromText(const char* text) {
    long value = 0;
    if (!parseDecimal(text, &value)) return 1;  // the file exists but names no level
    if (value >= 0 && value <= 2) return static_cast<int>(value);
    return 3;
}

void ShellExtLog::setLoggingLevel(unsigned level) {
    if (static_cast<long long>(level) == s_logginLevel.load()) return;
    static const char* const texts[] = {"0", "1", "2", "3"};
    NativeUtils::saveLoggingLevel(texts[level < 3 ? level : 3]);
}

void ShellExtLog::resetForTesting() {
    s_logginLevel.store(kLevelNotRead);
    initialized.store(false);
    loggingLevel.store(0);
    for (WindowCount& w : windows) w.count.store(0);
    limit_time.store(0);
}
