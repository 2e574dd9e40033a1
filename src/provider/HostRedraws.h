// The redraws as the attached file manager takes them: the hand-off's Target
// that, for a file manager of GObject file objects (Nautilus, Nemo, Caja),
// finds the object it has loaded for a path and adds its emblem or
// invalidates it, keeping the state told with the redraw for its answer,
// and for a file manager of paths (Dolphin) hands it the path and that
// state (ShellExtHostCalls::redrawPath). Main thread only; no lock.
#pragma once

#include <glib.h>

#include <string>

#include "AnswerStates.h"
#include "HostCalls.h"
#include "RedrawHandOff.h"
#include "ShellExtUtils.h"

class HostRedraws final : public RedrawHandOff::Target {
  public:
    // `host` (a pointer to the module's host table, which may change) and
    // `handOff` must outlive this object.
    HostRedraws(const ShellExtHostCalls* const* host, RedrawHandOff* handOff)
        : host_(host), handOff_(handOff) {}
    HostRedraws(const HostRedraws&) = delete;
    HostRedraws& operator=(const HostRedraws&) = delete;
    ~HostRedraws() { clear(); }

    // A file manager of paths gets `path` with the told state (known false
    // for kLookUp) and the call is true: it tells its answers apart itself.
    // Otherwise looks up the file manager's object of `path`
    // (ShellExtHostCalls::lookup) and, when it has one, adds the state's
    // emblem to it for a told state with kBlank (nothing, and false, for one
    // without an emblem), or else invalidates it, after it told the hand-off
    // to expect the answer and kept the told state for it (unless kLookUp);
    // false when the file manager has not loaded that file.
    bool deliver(const std::string& path, RedrawHandOff::Told told, gint64 now) override;
    // The state kept for `fileInfo`'s answer, once (AnswerStates::take).
    bool take(GObject* fileInfo, gint64 now, LKOverlay* state) {
        return answers_.take(fileInfo, now, state);
    }
    // Drops every kept state, releasing its file object.
    void clear();

  private:
    static gboolean sweep(gpointer self);
    // The host's loaded object of the file at `path` (transfer full), or null.
    GObject* lookUp(const char* path) const;

    const ShellExtHostCalls* const* host_;
    RedrawHandOff* handOff_;
    // The states kept for the answers, and the timeout that lets them go
    // about a second after the redraws end.
    AnswerStates answers_;
    guint sweepSource_ = 0;
};
