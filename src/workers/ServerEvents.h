// The handling of the client's server events: what each event does to the
// Space table, the overlay cache, the registry (through the Space hooks),
// the fetcher's queue and the file manager's display (redraws). Thread: the
// observer (and tests); takes no lock itself.
#pragma once

#include <json/value.h>

#include <string>

#include "ShellExtUtils.h"

class SpaceTables;
class LKFetcher;

namespace ServerEvents {

// One event of the client's stream as the module reads it: which event, and
// its members read with the module's rules (absent and null members read as
// "" and 0).
struct Event {
    enum class Kind {
        OverlayUpdate,
        SpaceAdded,
        SpaceRenamed,
        SpaceDeleted,
        Mounted,    // VirtualFileSystemMounted
        Unmounted,  // VirtualFileSystemUnmounted
        Unknown,    // an "event" the module does not know
        Malformed,  // dropped: `why` says what is wrong
    };
    Kind kind = Kind::Malformed;
    std::string name;  // the "event" member
    // "path" of OverlayUpdate, SpaceAdded and SpaceRenamed; "mountPath" of
    // the file system events.
    std::string path;
    LKOverlay overlay = LK_OVERLAY_NONE;
    unsigned spaceId = 0;
    bool hasSpaceId = false;  // for Unknown: the event has a "spaceId"
    std::string why;
};

// Reads one event's payload; what apply() acts on. Never throws, whatever
// the JSON. Thread: any.
Event read(const Json::Value& payload);

// Applies one event of the client's stream to `tables`; a Space that enters
// the table has its root queued on `fetcher` (may be null), and a pushed
// state drops the path's pending retry there. Malformed payloads are logged
// and ignored; nothing throws.
void apply(SpaceTables& tables, LKFetcher* fetcher, Json::Value& payload);

}  // namespace ServerEvents
