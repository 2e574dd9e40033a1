// check-client's judgement of the event stream: the subscription's reply,
// every block the module would read (framing, JSON, UTF-8, the event and its
// members as the module reads them, Space roots, overlay values), whether
// the stream stays open, and whether a second subscription announces the
// Spaces again. Thread safety: no shared state.
#pragma once

#include <vector>

#include "ContractReport.h"
#include "EventStream.h"

// Adds the deviations of one block of the stream (its framing, JSON, UTF-8,
// the event and its members) to `report`; a visitor of readEventStream.
void judgeBlock(const EventBlock& block, ContractReport* report);

// Adds the deviations of one subscription's reply and end to `report`.
void judgeStream(const StreamRun& run, ContractReport* report);

// Adds a deviation when the second subscription did not announce the Spaces
// that the first did.
void judgeAnnouncements(const StreamRun& first, const StreamRun& second, ContractReport* report);

// The deviation rule of a transport error past one of the read bounds; "" for
// none.
const char* boundRule(HttpCon::ReadLimit limit);
