// The client links of the doctor's chain: the socket file (path, type, owner,
// mode), a client listening on it, its peer credentials the user's own, the
// subscription answered, and its first events: Spaces announced, each root an
// existing folder. Reads the stream for a bounded window. Thread safety: no
// shared state.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "ContractReport.h"
#include "Findings.h"

struct ClientLinkContext {
    std::string socketPath;
    uid_t uid = 0;
    std::chrono::milliseconds window{2000};
};

// Adds the section "client" (links "client.socket", "client.listening",
// "client.peer", "client.subscription", "client.stream", "client.spaces",
// "client.space.<id>"). Returns the Spaces as the module would hold them,
// empty when the client could not be reached.
std::vector<AnnouncedSpace> checkClientLink(const ClientLinkContext& context, Findings* out,
                                            bool* reached);
