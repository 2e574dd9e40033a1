// The file-manager links of the doctor's chain for one host of the table:
// installed and its version, the module in its extension folder, built for
// its extension API, loadable, not disabled in its settings, and whether a
// running instance has it loaded (or must be restarted). Thread safety: no
// shared state; runs child processes (the load probe, dpkg-query).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "Findings.h"
#include "Hosts.h"

struct HostCheckContext {
    std::string self;  // this program, run as the load probe
    uid_t uid = 0;     // whose running instances count
    std::chrono::milliseconds probeTimeout{10000};
    // A missing module is a failure, or only a warning when another
    // installed file manager has its module (the user may not use this one).
    bool missingModuleFails = true;
};

struct HostOutcome {
    bool installed = false;
    bool moduleUsable = false;  // present, built for the host, loadable, enabled
};

// Adds the host's findings (section "file managers", links "<id>",
// "<id>.module", "<id>.api", "<id>.load", "<id>.enabled", "<id>.running").
HostOutcome checkHost(const HostEntry& host, const HostCheckContext& context, Findings* out);

// The path of `program`: itself when it holds a "/", else the first
// executable of that name in PATH; "" when there is none.
std::string findProgram(const std::string& program);

// Whether every module file of the host is in its folder.
bool hostModulesPresent(const HostEntry& host);
