// The platform layer on Linux: the home-derived paths (log, logging-level
// file, the client's socket; NativePaths.h), the wall clock (WallClock.h),
// process set-up, the Space hooks that keep the registry in step with the
// Space table, the emblem names and the error hook. Every function may be
// called from any thread unless its comment names one; the once-computed
// paths use thread-safe initialisation.
#pragma once

#include <string>
#include <string_view>

#include "NativePaths.h"
#include "ShellExtUtils.h"
#include "WallClock.h"

namespace NativeUtils {

// Installs the SIGPIPE handler once per process (it logs and returns, so a
// write to a vanished peer fails with EPIPE instead of ending the process).
void initExtension();
// Puts back the SIGPIPE disposition that initExtension replaced, unless
// another handler has replaced ours since; a module about to be unloaded
// must leave no handler pointing into its code. initExtension may run again
// afterwards. Thread: main.
void finishExtension();

// No effect on Linux.
void activateExtension();
void deactivateExtension();

// Space hooks, called by the overlay cache when a Space enters or leaves its
// table. They keep the registry (ShellExtUtils) in step; the registry lock is
// taken inside. `path` is not kept.
void finderSyncAddSpace(const char* path);
void finderSyncRemoveSpace(const char* path);

// Virtual file system hooks: no effect on Linux; VFSMountPoint returns "".
void setVFSMounted(bool mounted);
const char* VFSMountPoint(const char* mountPath);

// The emblem icon name of a state, or null for a state without emblem (0, 4,
// 10, anything above 10 or negative). The text belongs to a static table.
const char* overlayIconName(LKOverlay state);

// Error hook of the menu actions: on Linux the client does its own user
// interaction, so this only logs and answers false (no retry).
bool errorDialog(const std::string& title, const std::string& text, bool offerTryAgain);

}  // namespace NativeUtils
