// What every file-manager adapter shares: the one object that holds what
// the module keeps (the host, the two services, the redraw hand-off, the
// last folder, the redraw gate), the emblem answer, the context menu built
// from the client's items, start and stop. It knows GLib and GObject only:
// a file manager's own calls come in through ShellExtHostCalls, which the
// adapter's entry point attaches. The provider calls and the redraws run on
// the file manager's main thread; updateFileOverlay may be called from any
// thread.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>
#include <json/value.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "HostCalls.h"
#include "MenuBuilder.h"
#include "MenuQuery.h"
#include "RedrawHandOff.h"
#include "ShellExtAPI.h"
#include "ShellExtUtils.h"
#include "StateListener.h"

// The module's two services and its redraw gate, members of the module's
// one object under the names they have always had.
extern ShellExtMenuAPI& g_menuAPI;
extern ShellExtOverlayAPI& g_overlayAPI;
// False from the first updateFileInfo call on; while true, redraw requests are
// dropped. Written on the main thread, read by the workers.
extern std::atomic<bool>& delayOverlayUpdate;

namespace ShellExtProvider {

// The module's waits; the defaults are the contract's and the constants',
// a test shortens them.
struct Parameters {
    ShellExtMenuAPI::Options menu;  // for actions and the menu query's client
    unsigned menuAskMs = kMenuAskSliceMs;
    ShellExtCache::Timings workers;  // for the shared cache created after
    RedrawHandOff::Timing redraws;
};

// The module's start, kept cheap (a file manager may run it in a helper
// process without a main loop, or unload the module right after it): attaches
// `host` (see attachHost), computes the client's socket path, initialises the
// menu client with it and builds the menu label. It starts no thread and
// installs no process-wide handler: ensureStarted does. Thread: main.
void initialize(const ShellExtHostCalls* host);

// The first use of a provider: installs the process set-up (the SIGPIPE
// handler), takes the views' case rule from the locale's collation
// (ViewTop::setCaseBlind) and initialises the overlay facade, which creates
// the shared cache and starts its workers. Nothing once started.
// updateFileInfo and fileItems call it; an adapter need not. Thread: main,
// after initialize.
void ensureStarted();
// True between ensureStarted and shutdown. Thread: main.
bool started();

// The module's end: releases the shared cache (stopping its workers and
// waiting for them), stops the menu query's worker, drops the pending
// redraws and puts back the SIGPIPE disposition. The host may unload the
// module's code after it. A provider call after it starts the workers again
// (ensureStarted). Nothing when not started. Thread: main.
void shutdown();

// Makes `host` the file manager the shared code calls: the redraw hand-off
// delivers to it (through its lookup and invalidate, or its redrawPath), and
// the shared cache, once created, tells the module which paths to redraw
// (updateFileOverlay). `host` must live as long as the module. Thread: main,
// before any provider call.
void attachHost(const ShellExtHostCalls* host);

// The module's listener of the shared cache (updateFileOverlay for each path
// told), for a cache made apart from the facade's. Thread: any.
StateListener* listener();

// The info provider's work for one file: remembers its path as shown and,
// for a file inside a Space whose state has an emblem, attaches that emblem.
// A call for a file object the redraw hand-off has just invalidated takes
// the state told with its redraw (once, within about a second)
// instead of the file's path and the cache. Answers from memory; opens the
// redraw gate; counts the call for the hand-off's burst test. Starts the
// workers on the first call (ensureStarted). Takes sLock (and the cache's
// locks under it), so a host that calls it from inside its invalidation is
// served: the redraw hand-off holds no lock while it invalidates.
// Thread: main.
void updateFileInfo(GObject* fileInfo);

// The menu provider `provider`'s work for a selection (a GList of
// file-information objects): buildMenu with the files' local paths, and a
// list holding one root item "Larkspire" with the client's items and
// submenus (transfer full), or null. Each action item carries its own id and
// the selection asked for, freed when the item is finalised: choosing it
// posts exactly that, whatever later queries bring. When the client's answer
// comes after the ask gave up, `provider` (held weakly) is told through the
// host's itemsChanged. Thread: main.
GList* fileItems(GObject* provider, GList* files);

// The label of the root menu item, "Larkspire"; null before initialize.
const char* menuTitle();

// The emblem answer for a host that shows paths: what updateFileInfo does for
// a file object, for the local path `path`. Returns the emblem name of its
// state (a static string) or null. `answer`: the call answers one of the
// hand-off's redraws (it is not counted for the burst test, and the path was
// remembered as shown when first asked about). Starts the workers on the
// first call. Thread: main.
const char* emblemForPath(const std::string& path, bool answer);

// Posts `choice` (performChoice): its id with its selection; logs and sends
// nothing when the selection has expired. Blocks for at most the action's
// time-out. Thread: main.
void choose(const MenuChoice& choice);

// Asks the client for the items of `paths` (local paths, in selection order)
// and builds them through `builder`: the client's items in order, default
// items first, consecutive items with the same submenu title in one submenu.
// False (nothing built) when the selection is empty, the query fails or the
// client offers no item, or none yet. The query runs on the menu worker
// (MenuQuery::ask): this waits Parameters::menuAskMs at most, and an answer
// that comes later serves the next call for the same paths. Starts the
// workers on the first call. Thread: main.
bool buildMenu(const std::vector<std::string>& paths, MenuBuilder* builder);

// Replaces the module's waits: the menu client's at once, the hand-off's at
// once, the workers' for the shared cache created next. Thread: main.
void setParameters(const Parameters& parameters);

// Back to the state after load and the file manager's first info call, for
// tests: no Space registered, no shown path remembered, no redraw waiting,
// no state kept for an answer, no memory of earlier redraws and info calls,
// no last folder, no guess of a view's top, the menu query's worker stopped
// with what it kept (the next ask starts it again), the parameters at their
// defaults and the redraw gate open. The host, the services and the cache's
// workers are left as they are. Thread: main.
void reset();

}  // namespace ShellExtProvider

// Asks the file manager to redraw `path`: to drop its extension information
// of the file, so that it asks for the file's emblem again. With `stored`,
// `state` is the state just stored for it, which that answer takes as it is;
// otherwise the answer looks the state up. With `blank` too, the file shows
// no emblem of the module's (StateListener::stateStored): the emblem is
// added to it without the file manager asking for it again. Nothing while
// the redraw gate delayOverlayUpdate is closed (a LOG_DEBUG line) or for a null path (a
// LOG_INFO line). Thread: any (in practice a worker, from the shared cache's
// listener); takes the hand-off's lock, innermost, and never waits: the file
// manager's objects are touched only from the hand-off's callback on the
// default main context (RedrawHandOff), which holds no lock of the module
// while it calls the host: Nemo and Caja call updateFileInfo synchronously
// from inside an invalidation, and updateFileInfo takes sLock and the cache's
// locks.
void updateFileOverlay(const char* path, LKOverlay state, bool stored = false, bool blank = false);

// True while redraw requests wait for that callback. Thread: any.
bool redrawPending();

// Paths waiting for their redraw, first and repeated. Thread: any.
size_t queuedRedraws();
