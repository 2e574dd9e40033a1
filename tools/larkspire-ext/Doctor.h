// The doctor: walks the chain from the file manager to the client, one
// finding per link (the file managers and their modules, the emblems, the
// client's socket and its first events, optionally one file, the log). Every
// wait on the client is bounded by the options. Thread safety: runs on one
// thread; starts child processes for the probes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "EmblemCheck.h"
#include "Findings.h"
#include "Hosts.h"

struct DoctorOptions {
    std::vector<HostEntry> hosts;  // supportedHosts()
    std::string self;              // this program, for the load probe
    uid_t uid = 0;                 // the user the module runs as
    std::chrono::milliseconds probeTimeout{10000};
    EmblemCheckContext emblems;
    std::string socketPath;  // the module's: NativeUtils::getNamedPipe()
    std::string logPath;     // the module's: NativeUtils::logPathFor($HOME)
    // The subscription's answer and the first events are awaited this long
    // in all (the transport retries an unanswered subscription once more).
    std::chrono::milliseconds clientWindow{2000};
    std::string file;  // a file to look at; "" for none
};

// The options for this user and this machine, as the module would see them.
DoctorOptions defaultDoctorOptions(const std::string& self);

Findings runDoctor(const DoctorOptions& options);
