// Whether a file manager could load a module: the module is opened with
// dlopen (every symbol bound at once) in a child process of its own, so that
// its toolkit, its static constructors or a crash stay out of the doctor and
// out of the other modules' probes. Thread safety: no shared state.
#pragma once

#include <chrono>
#include <string>
#include <vector>

// The hidden first argument that makes the program the probe's child.
constexpr const char* kLoadProbeArgument = "--load-probe";

struct LoadResult {
    bool loaded = false;                      // dlopen succeeded
    std::vector<std::string> missingSymbols;  // entry points not found
    std::string error;                        // dlerror(), a crash or a time-out
};

// Runs `self` (this program) as `self --load-probe MODULE SYMBOL...` and
// reads its verdict; waits at most `timeout`. Thread: any.
LoadResult probeLoad(const std::string& self, const std::string& module,
                     const std::vector<std::string>& symbols, std::chrono::milliseconds timeout);

// The child's side: argv holds MODULE and the SYMBOLs. Prints one line per
// finding and returns the exit status: 0 loaded with every symbol, 3 dlopen
// failed, 4 a symbol is missing, 2 bad arguments.
int runLoadProbeChild(const std::vector<std::string>& args);
