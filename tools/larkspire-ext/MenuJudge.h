// check-client's judgement of a menu reply (POST /api/contextMenuItems): read
// as the module reads it (only the first kMaxMenuItems elements parsed), then
// each item's shape, its label and submenu title against the label bounds
// and its id against the id bounds. Thread safety: no shared state.
#pragma once

#include <string>
#include <vector>

#include "ContractReport.h"
#include "Exchange.h"

// Judges the reply; *titles, when given, receives the labels the menu would
// show ("Submenu > Label" for an item of a submenu), in the module's order.
void judgeMenuReply(const Exchange& reply, Latency* latency, ContractReport* report,
                    std::vector<std::string>* titles = nullptr);
