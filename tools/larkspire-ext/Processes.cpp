#include "Processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr size_t kMaxProcesses = 64;
constexpr size_t kMaxMapsBytes = 16u << 20;
constexpr const char* kDeleted = " (deleted)";

// The content of a small file of /proc, at most `limit` bytes.
std::string readProcFile(const std::string& path, size_t limit) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[65536];
    while (text.size() < limit) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

// Seconds since the epoch at which the system booted (btime of /proc/stat).
time_t bootTime(const std::string& procRoot) {
    const std::string stat = readProcFile(procRoot + "/stat", 1u << 20);
    const size_t at = stat.find("\nbtime ");
    return at == std::string::npos ? 0 : static_cast<time_t>(atoll(stat.c_str() + at + 7));
}

// Field 22 of /proc/PID/stat: the start in clock ticks after boot. The
// command name in field 2 may hold blanks and parentheses: count from the
// last ")".
bool startTicks(const std::string& statText, unsigned long long* ticks) {
    const size_t close = statText.rfind(')');
    if (close == std::string::npos) return false;
    const char* p = statText.c_str() + close + 1;
    for (int field = 3; field < 22; ++field) {
        p = strchr(p + 1, ' ');
        if (p == nullptr) return false;
    }
    *ticks = strtoull(p + 1, nullptr, 10);
    return true;
}

}  // namespace

std::vector<RunningProcess> processesOf(const std::string& program, uid_t uid,
                                        const std::string& procRoot) {
    std::vector<RunningProcess> found;
    const std::string wanted = resolved(program);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(procRoot.c_str()), closedir);
    if (!dir) return found;
    const time_t boot = bootTime(procRoot);
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    while (dirent* entry = readdir(dir.get())) {
        char* end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == getpid()) continue;
        const std::string base = procRoot + "/" + entry->d_name;
        struct stat st;
        if (stat(base.c_str(), &st) != 0 || st.st_uid != uid) continue;
        char link[PATH_MAX];
        const ssize_t n = readlink((base + "/exe").c_str(), link, sizeof link - 1);
        if (n <= 0) continue;
        std::string exe(link, static_cast<size_t>(n));
        bool deleted = false;
        const size_t marker = strlen(kDeleted);
        if (exe.size() > marker && exe.compare(exe.size() - marker, marker, kDeleted) == 0) {
            exe.resize(exe.size() - marker);
            deleted = true;
        }
        if (exe != wanted) continue;
        RunningProcess process;
        process.pid = static_cast<pid_t>(pid);
        process.exe = exe;
        process.exeDeleted = deleted;
        unsigned long long ticks = 0;
        if (ticksPerSecond > 0 && startTicks(readProcFile(base + "/stat", 4096), &ticks)) {
            process.started = boot + static_cast<time_t>(ticks / ticksPerSecond);
        }
        found.push_back(process);
        if (found.size() >= kMaxProcesses) break;
    }
    return found;
}

Mapping moduleMapping(pid_t pid, const std::string& path, const std::string& procRoot) {
    const std::string maps =
        readProcFile(procRoot + "/" + std::to_string(pid) + "/maps", kMaxMapsBytes);
    Mapping result = Mapping::None;
    size_t start = 0;
    while (start < maps.size()) {
        size_t end = maps.find('\n', start);
        if (end == std::string::npos) end = maps.size();
        const std::string line = maps.substr(start, end - start);
        start = end + 1;
        // address perms offset dev inode path: the path begins at the first "/"
        // after the inode.
        const size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string mapped = line.substr(slash);
        if (mapped == path) return Mapping::Current;
        if (mapped == path + kDeleted) result = Mapping::Replaced;
    }
    return result;
}

std::string localTimeText(time_t when) {
    struct tm parts;
    char text[32];
    if (localtime_r(&when, &parts) == nullptr ||
        strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0) {
        return std::to_string(static_cast<long long>(when));
    }
    return text;
}
