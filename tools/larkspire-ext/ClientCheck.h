// check-client: connects to a running client as the module does and
// exercises the whole contract with the module's own transport, parsers and
// bounds: two subscriptions to the event stream, getFileOverlay for paths
// inside and outside each announced Space, contextMenuItems for a selection
// (and one outside every Space), contextMenuAction only when asked. Every
// wait is bounded: twice the module's time-out per attempt, an endpoint given
// up after a few time-outs or once its requests took the endpoint's budget.
// Thread safety: runs on one thread.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "ContractReport.h"

struct ClientCheckOptions {
    std::string socket;                  // the client's socket
    std::vector<std::string> selection;  // the menu query's; "" picks a file of the first Space
    std::string act;                     // the item to choose; "" chooses none
    std::chrono::milliseconds streamWindow{2000};  // each subscription is read this long
    unsigned overlayRounds = 3;                    // requests per path
    unsigned menuRounds = 10;                      // menu queries for the selection
    size_t spacesProbed = 4;                       // Spaces whose paths are asked about
    size_t pathsPerSpace = 4;             // files of a Space's folder asked about, beside its root
    unsigned timeoutsBeforeGivingUp = 3;  // per endpoint
    // No new request to an endpoint once its requests took this long in all.
    std::chrono::milliseconds endpointBudget{20000};
};

ContractReport checkClient(const ClientCheckOptions& options);

// The process name of `pid` (its /proc comm), "" when unknown.
std::string processName(int pid);
