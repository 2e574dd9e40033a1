// The module's face to the file manager: the three entry points, the
// registered type LKExtension with its menu and info providers, and the redraw
// of a file whose state changed. The provider callbacks and the redraws run on
// the file manager's main thread; updateFileOverlay may be called from any
// thread and hands its work to the main context.
#pragma once

#include <atomic>

#include "ShellExtUtils.h"

// False from the first updateFileInfo call on; while true, redraw requests are
// dropped. Written on the main thread, read by the workers.
extern std::atomic<bool> delayOverlayUpdate;

// Asks the file manager to drop its extension information of `path`, so that
// it asks for the file's emblem again. The state does not matter. Thread: any
// (in practice a worker). Never waits: the file manager's objects are touched
// only from a callback of the default main context, which runs at idle
// priority about 5 ms after the first request of a batch.
void updateFileOverlay(const char* path, LKOverlay state);

// True while redraw requests wait for that callback. Thread: any.
bool redrawPending();
