// What the Space table and overlay cache tell the floor above them: which
// paths may show another emblem now. The provider registers one listener,
// which asks the file manager to redraw those files; the tables call it on
// the worker threads and never wait for it.
#pragma once

#include <string>

#include "ShellExtUtils.h"

class StateListener {
  public:
    // `path`'s state is now `state`, just stored. Told under
    // overlayCacheLock, so that the listener learns the stores of one path
    // in the order they were made: the last state told is the cached one.
    // `blank`: the state is the path's first, fetched because the file
    // manager asked about the file while none was known, so the file shows
    // no emblem of the module's.
    virtual void stateStored(const std::string& path, LKOverlay state, bool blank) = 0;
    // `path` may show another emblem, but no state comes with it: its state
    // was dropped (the Space left, the client went away), or its Space has
    // just become known. Whoever redraws it looks the state up then. Told
    // under overlayCacheLock or spaceTableLock, or under no lock.
    virtual void stateCleared(const std::string& path) = 0;

  protected:
    ~StateListener() = default;
};
