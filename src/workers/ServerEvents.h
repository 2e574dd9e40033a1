// The handling of the client's server events: what each event does to the
// Space table, the overlay cache, the registry (through the Space hooks),
// the fetcher's queue and the file manager's display (redraws). Thread: the
// observer (and tests); takes no lock itself.
#pragma once

#include <json/value.h>

class SpaceTables;
class LKFetcher;

namespace ServerEvents {

// Applies one event of the client's stream to `tables`; a Space that enters
// the table has its root queued on `fetcher` (may be null), and a pushed
// state drops the path's pending retry there. Malformed payloads are logged
// and ignored; nothing throws.
void apply(SpaceTables& tables, LKFetcher* fetcher, Json::Value& payload);

}  // namespace ServerEvents
