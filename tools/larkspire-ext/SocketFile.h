// What the file system says about the client's socket before anything
// connects: whether the path exists, is a socket, whose it is and its mode,
// and the folder it is in. Thread safety: no shared state.
#pragma once

#include <sys/types.h>

#include <string>

struct SocketFile {
    bool exists = false;
    bool isSocket = false;
    bool viaLink = false;  // the path is a symbolic link (to `target`)
    std::string target;
    std::string type;  // "socket", "regular file", "directory", ...
    uid_t owner = 0;
    mode_t mode = 0;  // permission bits
    bool folderExists = false;
    uid_t folderOwner = 0;
    mode_t folderMode = 0;
    int error = 0;  // errno of the stat when it failed
};

// Looks at `path` (following a symbolic link, as connect() does) and its
// folder.
SocketFile inspectSocketFile(const std::string& path);

// "0600"
std::string modeText(mode_t mode);
// The user name of `uid`, or the number.
std::string userName(uid_t uid);
