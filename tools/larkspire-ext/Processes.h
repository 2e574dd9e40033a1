// The user's running processes of a program, read from /proc: when each
// started and whether it has a given module mapped. The doctor uses them to
// tell a file manager that runs without the module (started before it was
// installed, or never loaded it) from one that has it. Thread safety: no
// shared state.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>
#include <vector>

struct RunningProcess {
    pid_t pid = 0;
    std::string exe;          // the program's path as /proc/PID/exe gives it
    bool exeDeleted = false;  // the program file was replaced since it started
    time_t started = 0;       // seconds since the epoch, within a second
};

// The processes of `uid` whose program is `program` (after resolving its
// symbolic links), also when that file was replaced since they started; not
// this process. At most the first 64 found. Reads /proc under `procRoot`.
std::vector<RunningProcess> processesOf(const std::string& program, uid_t uid,
                                        const std::string& procRoot = "/proc");

enum class Mapping {
    None,      // the process does not have the file mapped
    Current,   // it has this very file mapped
    Replaced,  // it has a file of that path mapped that has since been deleted or replaced
};

// Whether process `pid` maps `path` (its /proc/PID/maps, read up to 16 MiB).
Mapping moduleMapping(pid_t pid, const std::string& path, const std::string& procRoot = "/proc");

// "2026-01-05 10:42:17" in local time.
std::string localTimeText(time_t when);
