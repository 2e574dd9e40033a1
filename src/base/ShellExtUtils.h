// Shared helpers: the overlay states and their log names, the process-wide
// registry of Space roots that the emblem provider consults, and the path
// functions (containment, last name, URL encoding). The registry functions
// take spaceListLock inside and may be called from any thread; the path
// functions and overlayToString touch no shared state.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "SpaceRootIndex.h"

// The state of one file as the client reports it; the wire carries the
// number. 4 is a gap in the numbering and has no enumerator. LK_MAX_OVERLAY
// counts the values 0-10 and is never a state. The fixed underlying type makes
// every 32-bit number the client sends a valid value, named or not: without
// it, values above 15 would lie outside the enum. The rows, with their log
// names and emblems, are in overlay_states.def.
enum LKOverlay : unsigned {
#define LK_STATE(value, enumerator, logName, emblem, colour) enumerator = value,
#define LK_STATE_GAP(value)
#include "overlay_states.def"
#undef LK_STATE
#undef LK_STATE_GAP
};

namespace ShellExtUtils {

// The registry: Space name -> root followed by one backslash, with an index of
// the roots for isInSpace. Guarded by spaceListLock, the innermost lock of the
// module: nothing else is taken while it is held.
class SpaceRegistry {
  public:
    // Stores `value` under `name`, replacing an existing entry. Caller holds
    // spaceListLock.
    void set(const std::string& name, std::string value);
    // Erases the entry of `name`; nothing when there is none. Caller holds
    // spaceListLock.
    void erase(const std::string& name);
    // The stored value of `name`, or null. Caller holds spaceListLock.
    const std::string* find(const std::string& name) const;
    // Whether some registered root contains `path`. Caller holds spaceListLock.
    bool contains(std::string_view path) const { return index.find(path, nullptr, nullptr); }
    // For tests and the module's own reset.
    void clear();
    size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }

  private:
    std::map<std::string, std::string> entries;
    SpaceRootIndex index;  // the values less their backslash
};

extern SpaceRegistry& spaceList;
extern std::mutex spaceListLock;

// The log name of a state ("LK_OVERLAY_NONE" ...), "unknown" for 4 and for
// every value without a name. Thread: any; no lock.
const char* overlayToString(LKOverlay value);

// Whether `value` is one of the states the client may send: a number of the
// table of states (overlay_states.def) other than LK_MAX_OVERLAY, which
// counts them and is never a state. Thread: any; no lock.
bool isOverlayState(unsigned value);

// Stores `path` + "\" (unless it already ends in a backslash; an empty path
// becomes "\") under `name`, replacing an existing entry. Thread: any. Takes
// spaceListLock.
void addSpace(const std::string& name, std::string path);

// Erases the entry of `name`; nothing when there is none. Thread: any. Takes
// spaceListLock.
void removeSpace(const std::string& name);

// The stored value of `name`, or "" when there is none (never null). The
// pointer refers to the registry's storage and stays valid until that entry is
// replaced or erased. Thread: any. Takes spaceListLock.
const char* lookupSpace(const char* name);

// True when `path` equals a registered root (the stored value without its
// trailing backslash) or continues one with "/"; an empty root holds only the
// empty path. False for a null path and when the registry is empty.
// Thread: any (the emblem provider calls it on the main thread for every file
// shown). Takes spaceListLock.
bool isInSpace(const char* path);

// True when `path` lies in the Space rooted at `root`: it equals the root or
// continues it with "/". An empty root holds only the empty path. The one
// containment test of the Space table, the registry and the shown paths.
bool pathInRoot(std::string_view root, std::string_view path);

// Pointer into `path` just after its last backslash, or `path` itself when it
// holds none; a path ending in a backslash gives the empty name.
const char* lastNameOfPath(const char* path);

// Ends `path` right after its last backslash (the backslash stays); a path
// without one is left unchanged.
void removeLastNameOfPath(char* path);

// Clears *out and fills it with the percent-encoded `path`: letters, digits
// and ! ' ( ) * - . / _ ~ pass, every other byte becomes %XX (upper-case hex).
void setUrlEncodedPath(const char* path, std::string* out);

// The lower-case product word, "larkspire".
const char* getMainMenuTitle();

}  // namespace ShellExtUtils
