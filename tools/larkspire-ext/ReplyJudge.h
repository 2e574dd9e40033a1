// check-client's judgement of single replies: the HTTP level every reply
// shares (status line, Content-Length, the read bounds, the time against the
// module's time-out), then the overlay reply and the action reply as the
// module reads them. Thread safety: no shared state.
#pragma once

#include <string>

#include "ContractReport.h"
#include "Exchange.h"

// Judges the HTTP level of `reply` to `endpoint` and records its time in
// `latency`; `timeRule` is the rule of the endpoint's time-out. A status
// outside 200-299 is a deviation only when `successExpected`. True when the
// body is to be judged further (a whole reply with a success status).
bool judgeHttp(const Exchange& reply, const std::string& endpoint, const char* timeRule,
               bool successExpected, Latency* latency, ContractReport* report);

// GET /api/getFileOverlay: `inside` for a path of an announced Space (a
// success status is expected), else for one the client may refuse.
void judgeOverlayReply(const Exchange& reply, bool inside, Latency* latency,
                       ContractReport* report);

// POST /api/contextMenuAction.
void judgeActionReply(const Exchange& reply, Latency* latency, ContractReport* report);
