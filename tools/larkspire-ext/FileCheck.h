// The doctor's look at one file: the Space it lies in (the module's rule:
// the root itself or the root followed by "/", the lowest identifier among
// nested Spaces), the state the client gives it, the emblem of that state and
// whether the icon is found, and the menu the client offers (titles only:
// nothing is chosen). Each request waits the module's own time-out. Thread
// safety: no shared state.
#pragma once

#include <string>
#include <vector>

#include "ContractReport.h"
#include "Findings.h"

struct FileCheckContext {
    std::string path;  // as the user gave it
    std::string socketPath;
    std::vector<AnnouncedSpace> spaces;  // as the client announced them
    bool reached = false;                // the client answered the subscription
    std::vector<std::string> iconBases;
};

// Adds the section "file": links "file.path", "file.space", "file.state",
// "file.emblem", "file.menu".
void checkFile(const FileCheckContext& context, Findings* out);
