// Dolphin's side of the one core: the host table of a file manager that
// shows paths (no file objects), and the few calls its two Qt plugins make.
// Built with the core into the one private library both plugins link, so
// that Dolphin's process holds one core, one cache and one event stream.
// Knows neither Qt nor KDE. Every call runs on Dolphin's main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ShellExtProvider.h"

#define LK_DOLPHIN_API __attribute__((visibility("default")))

namespace DolphinHost {

// Receives a redraw on the main thread: the path, and whether the hand-off
// found a state stored for it (then `state`, else ask emblemFor).
using RedrawFn = void (*)(const char* path, bool known, LKOverlay state);

// Attaches Dolphin's host table and runs the module's cheap start
// (ShellExtProvider::initialize) the first time; a non-null `redraw`
// receives the redraws from then on (before one is given they are dropped). The workers start with
// the first emblem or menu query. Thread: main.
LK_DOLPHIN_API void attach(RedrawFn redraw);

// Tells the core whether Dolphin's event loop runs GLib's default main
// context, where the redraw hand-off's callback runs (Qt's GLib event
// dispatcher, unless QT_NO_GLIB is set). Without it no redraw reaches
// Dolphin, which shows a changed state only when it asks again (on scrolling
// or a view change): logged once as an error. Thread: main.
LK_DOLPHIN_API void noteEventLoop(bool runsGlib);

// The emblem name for the local path `path` (a static string), or null;
// answers from memory and hands a miss to the fetcher. `answer`: the call
// answers a redraw handed to the RedrawFn (Dolphin asks from inside the
// signal that carries it). Thread: main.
LK_DOLPHIN_API const char* emblemFor(const std::string& path, bool answer);

// The emblem name of `state`, or null for a state without one. Thread: any.
LK_DOLPHIN_API const char* emblemOf(LKOverlay state);

// The root menu's label, "Larkspire". Thread: main, after attach.
LK_DOLPHIN_API const char* menuTitle();

// ShellExtProvider::buildMenu and choose, for the menu plugin. Thread: main.
LK_DOLPHIN_API bool buildMenu(const std::vector<std::string>& paths,
                              ShellExtProvider::MenuBuilder* builder);
LK_DOLPHIN_API void choose(const ShellExtProvider::MenuChoice& choice);

}  // namespace DolphinHost
