#include "ShellExtLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "linuxUtils.h"

std::atomic<int> ShellExtLog::s_logginLevel{99};

namespace {

constexpr int kLevelNotRead = 99;
constexpr int kWindowRecords = 100;
constexpr time_t kWindowSeconds = 60;

// logit's copy of the level, fetched by its first call.
std::atomic<bool> initialized{false};
std::atomic<int> loggingLevel{0};

// The window limit of logit_va.
std::atomic<int> cnt{0};
std::atomic<time_t> limit_time{0};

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

// Opens the log for one record: appending, never through a symlink, created
// private, and only into a regular file of our own.
FILE* openLogForRecord(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "a");
    if (file == nullptr) close(fd);
    return file;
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
    va_list args;
    va_start(args, format);
    logit_va(force, info.tag, format, args);
    va_end(args);
}

void ShellExtLog::logit_va(bool force, const char* tag, const char* format, va_list args) {
    // Never destroyed: records may still come while static objects are going.
    static const std::string& log_path = *new std::string(NativeUtils::getLogPath());
    static const int pid = getpid();

    const time_t now = NativeUtils::wallClock();
    if (now > limit_time.load()) {
        cnt.store(0);
        limit_time.store(now + kWindowSeconds);
    }
    if (cnt.load() >= kWindowRecords && !force) return;
    const int count = ++cnt;

    FILE* file = openLogForRecord(log_path);
    if (file == nullptr) return;
    struct tm local;
    localtime_r(&now, &local);
    fprintf(file, "%d(%d-%02d-%02d %02d:%02d:%02d %s):", pid, local.tm_year % 100, local.tm_mon + 1,
            local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, tag);
    vfprintf(file, format, args);
    fputs("\n", file);
    if (count == kWindowRecords) {
        fputs("Log overflow: detected excesive logging, messages being ignored.\n..\n..\n..\n",
              file);
    }
    fclose(file);
}

int ShellExtLog::getLoggingLevel() {
    const int known = s_logginLevel.load();
    if (known != kLevelNotRead) return known;
    char buffer[5] = {0, 0, 0, 0, 0};
    int level = 0;
    if (NativeUtils::readLoggingLevel(buffer, sizeof(buffer))) {
        long value = 0;
        if (!parseDecimal(buffer, &value)) {
            level = 1;  // the file exists but names no level: the basic level
        } else if (value >= 0 && value <= 2) {
            level = static_cast<int>(value);
        } else {
            level = 3;
        }
    }
    s_logginLevel.store(level);
    return level;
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
    cnt.store(0);
    limit_time.store(0);
}
