#include "SocketFile.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>

namespace {

std::string typeOf(mode_t mode) {
    if (S_ISSOCK(mode)) return "socket";
    if (S_ISREG(mode)) return "regular file";
    if (S_ISDIR(mode)) return "directory";
    if (S_ISFIFO(mode)) return "FIFO";
    if (S_ISLNK(mode)) return "symbolic link";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "device";
    return "special file";
}

}  // namespace

SocketFile inspectSocketFile(const std::string& path) {
    SocketFile file;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        file.viaLink = true;
        char target[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n > 0) file.target.assign(target, static_cast<size_t>(n));
    }
    if (stat(path.c_str(), &st) == 0) {
        file.exists = true;
        file.isSocket = S_ISSOCK(st.st_mode);
        file.type = typeOf(st.st_mode);
        file.owner = st.st_uid;
        file.mode = st.st_mode & 07777;
    } else {
        file.error = errno;
        file.type = file.viaLink ? "dangling symbolic link" : "";
    }
    const size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
    if (stat(folder.c_str(), &st) == 0) {
        file.folderExists = true;
        file.folderOwner = st.st_uid;
        file.folderMode = st.st_mode & 07777;
    }
    return file;
}

std::string modeText(mode_t mode) {
    char text[8];
    snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string userName(uid_t uid) {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
        return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
    }
    return "uid " + std::to_string(uid);
}
