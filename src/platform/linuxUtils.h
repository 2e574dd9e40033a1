// The platform layer on Linux: the home-derived paths (log, logging-level
// file, the client's socket; NativePaths.h), the wall clock (WallClock.h),
// process set-up, the Space hooks that keep the
// registry in step with the Space table, the emblem names, the error hook and
// the redraw forwards. Every function may be called from any thread unless its
// comment names one; the once-computed paths use thread-safe initialisation.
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
// Test seam: a non-null function gives errorDialog's answer (after its log
// line) until reset with null. Thread: main.
void setErrorDialogAnswerForTesting(bool (*answer)(const std::string& title,
                                                   const std::string& text, bool offerTryAgain));

// Ask the file manager to redraw `path` (the state does not matter), through
// the hook that the file-manager side registered; nothing before it did.
// Thread: worker; never waits for the main thread.
void updateOverlayForPath(const char* path, LKOverlay state);
void clearOverlayForPath(const char* path);
// Registers the file-manager side's redraw request (null: none). The platform
// layer never calls up into the file-manager side otherwise. Thread: main,
// before the workers start.
using OverlayRefreshHook = void (*)(const char* path, LKOverlay state);
void setOverlayRefreshHook(OverlayRefreshHook hook);

}  // namespace NativeUtils
