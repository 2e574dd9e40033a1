#include "LoadProbe.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "Subprocess.h"

LoadResult probeLoad(const std::string& self, const std::string& module,
                     const std::vector<std::string>& symbols, std::chrono::milliseconds timeout) {
    std::vector<std::string> argv{self, kLoadProbeArgument, module};
    argv.insert(argv.end(), symbols.begin(), symbols.end());
    const ChildResult child = runChild(argv, timeout);
    LoadResult result;
    if (!child.started) {
        result.error = "the probe did not start: " + child.error;
        return result;
    }
    if (child.timedOut) {
        result.error = "loading took longer than " + std::to_string(timeout.count()) + " ms";
        return result;
    }
    if (child.signal != 0) {
        result.error =
            std::string("loading it crashed the probe (") + strsignal(child.signal) + ")";
        return result;
    }
    std::istringstream lines(child.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("dlopen: ", 0) == 0) result.error = line.substr(8);
        if (line.rfind("missing: ", 0) == 0) result.missingSymbols.push_back(line.substr(9));
        if (line == "loaded") result.loaded = true;
    }
    if (!result.loaded && result.error.empty()) {
        result.error = "the probe ended with status " + std::to_string(child.exitCode);
    }
    return result;
}

int runLoadProbeChild(const std::vector<std::string>& args) {
    if (args.empty()) return 2;
    void* handle = dlopen(args[0].c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        printf("dlopen: %s\n", why ? why : "unknown error");
        fflush(stdout);
        return 3;
    }
    printf("loaded\n");
    bool missing = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (dlsym(handle, args[i].c_str()) == nullptr) {
            printf("missing: %s\n", args[i].c_str());
            missing = true;
        }
    }
    fflush(stdout);
    // The module stays loaded: its static objects and toolkit go with the
    // process, as they would with the file manager's.
    return missing ? 4 : 0;
}
