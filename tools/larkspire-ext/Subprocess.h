// A program run in a child process with a bound on its time and on the
// output kept: for the probes that must not run inside the doctor (loading a
// module that pulls in a toolkit) and for the package manager's queries.
// Thread safety: no shared state; may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

struct ChildResult {
    bool started = false;   // fork and exec succeeded
    bool timedOut = false;  // killed at the deadline
    int exitCode = -1;      // when it exited by itself
    int signal = 0;         // when a signal ended it (SIGKILL after a time-out)
    std::string output;     // stdout and stderr together, the first maxOutput bytes
    std::string error;      // why it did not start
};

// Runs argv[0] (searched in PATH when it holds no "/") with the arguments,
// stdin from /dev/null, stdout and stderr into one pipe. Waits at most
// `timeout` for it to end, then kills it (SIGKILL) and reaps it. Output past
// `maxOutput` bytes is read and dropped, so a chatty child cannot block or
// grow the doctor. `env`, when given, is the child's whole environment.
ChildResult runChild(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                     size_t maxOutput = 64 * 1024, const std::vector<std::string>* env = nullptr);
