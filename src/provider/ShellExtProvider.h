// What every file-manager adapter shares: the module's two services, the
// emblem answer, the context menu built from the client's items, and the
// redraw hand-off to the main loop. It knows GLib and GObject only: a file
// manager's own calls come in through ShellExtHostCalls, which the adapter's
// entry point attaches. The provider calls and the redraws run on the file
// manager's main thread; updateFileOverlay may be called from any thread.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>

#include <atomic>
#include <cstddef>

#include "PathIndex.h"
#include "ShellExtUtils.h"

// The few calls into a file manager that the shared code needs. The objects
// are that file manager's file-information, menu and menu-item objects.
// Every call runs on the main thread.
struct ShellExtHostCalls {
    // The file's location (transfer full), or null.
    GFile* (*location)(GObject* fileInfo);
    // The location of the folder holding the file (transfer full; the host
    // hands out one object per folder), or null; and the file's name (g_free
    // it), or null. The emblem answer builds a shown file's path from these,
    // which costs the host less than a location of its own per call.
    GFile* (*parentLocation)(GObject* fileInfo);
    char* (*name)(GObject* fileInfo);
    // Attaches the emblem `name` to the file.
    void (*addEmblem)(GObject* fileInfo, const char* name);
    // The file-information object the host has loaded at `location`
    // (transfer full), or null when it has not loaded that file.
    GObject* (*lookup)(GFile* location);
    // Drops the extension information of such an object, so that the host
    // asks for the file's emblem again (Nemo and Caja from inside this call).
    void (*invalidate)(GObject* fileInfo);
    // A new menu item (transfer full) and a new menu (transfer full).
    GObject* (*newMenuItem)(const char* name, const char* label, const char* tip);
    GObject* (*newMenu)();
    // Both take their own reference to their second argument.
    void (*setSubmenu)(GObject* item, GObject* menu);
    void (*appendItem)(GObject* menu, GObject* item);
    // The host makes an action of every menu item, named by the item's name,
    // and drops (with a critical warning) an item whose name another item of
    // the same menu already has: Nemo and Caja. The action and submenu items
    // then get their index appended ("LKExtension::menuAction.3",
    // "LKExtension::submenu.1"); otherwise every action item is named
    // "LKExtension::menuAction" and every submenu item "LKExtension::submenu".
    bool uniqueItemNames;
};

namespace ShellExtProvider {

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
// waiting for them), drops the pending redraws and puts back the SIGPIPE
// disposition. The host may unload the module's code after it. A provider
// call after it starts the workers again (ensureStarted). Nothing when not
// started. Thread: main.
void shutdown();

// Makes `host` the file manager the shared code calls, and routes the
// platform layer's redraw requests to updateFileOverlay. `host` must live as
// long as the module. Thread: main, before any provider call.
void attachHost(const ShellExtHostCalls* host);

// The info provider's work for one file: remembers its path as shown and,
// for a file inside a Space whose state has an emblem, attaches that emblem.
// A call for a file object the redraw hand-off has just invalidated takes
// the state the hand-off looked up for it (once, within about a second)
// instead of the file's path and the cache. Answers from memory; opens the
// redraw gate; counts the call for the hand-off's burst test. Starts the
// workers on the first call (ensureStarted). Takes sLock (and the cache's
// locks under it), so a host that calls it from inside its invalidation is
// served: the redraw hand-off holds no lock while it invalidates.
// Thread: main.
void updateFileInfo(GObject* fileInfo);

// The menu provider's work for a selection (a GList of file-information
// objects): asks the client for its items and returns a list holding one
// root item "Larkspire" with the client's items and submenus (transfer
// full), or null. Each action item carries its own id and the selection
// asked for, freed when the item is finalised: choosing it posts exactly
// that, whatever later queries bring. Blocks for at most the menu query's
// time-out. Starts the workers on the first call (ensureStarted).
// Thread: main.
GList* fileItems(GList* files);

// The label of the root menu item, "Larkspire"; null before initialize.
const char* menuTitle();

}  // namespace ShellExtProvider

// False from the first updateFileInfo call on; while true, redraw requests are
// dropped. Written on the main thread, read by the workers.
extern std::atomic<bool> delayOverlayUpdate;

// Limits of the redraw hand-off (see updateFileOverlay).
// Distinct paths waiting for their redraw; a new path beyond is dropped, with
// one LOG_ERROR line until the queue has drained.
constexpr size_t kMaxPendingRedraws = 131072;
static_assert(kMaxPendingRedraws < ShellExtUtils::PathIndex::kSlotLimit,
              "held redraws are numbered within a PathIndex");
// Paths one main-loop callback invalidates at most, and the time after which
// it stops early; the rest follows in the next callback, 5 ms later.
constexpr size_t kRedrawsPerCallback = 1000;
constexpr gint64 kCallbackBudgetUs = 4000;
// The file manager is inside a burst of update_file_info calls when it made at
// least kBurstCalls of them in the current and the previous window of
// kBurstWindowUs and the last one less than kBurstQuietUs ago. Redraws wait
// for the burst to end, kMaxHoldUs at most.
constexpr int kBurstCalls = 50;
constexpr gint64 kBurstWindowUs = 50000;
constexpr gint64 kBurstQuietUs = 30000;
constexpr gint64 kMaxHoldUs = 10000000;
// When a hold ends, one callback's worth of its redraws (the first names,
// the files likely on screen) goes at once; what remains waits
// kAfterReleaseUs more. A host that has just loaded a folder builds and draws
// its view right after the burst of calls, and each redraw delivered before
// the view is drawn costs it its re-handling of that file first.
constexpr gint64 kAfterReleaseUs = 250000;
// A path asked for again after kFreeRedraws redraws within kRepeatWindowUs
// (at least half that time, and at least the last 32,768 redraws) is a
// repeat: repeats are delivered at most kRepeatRedrawsPerSecond a second, with
// up to kRepeatBurst at once after a quiet time. Each redraw of a file on
// screen costs the file manager its own re-handling of that file, far more
// than the invalidation; a client that keeps changing the files of a large
// folder would otherwise keep its main thread busy for as long as it sends.
// Two redraws are free: a client that comes back announces its Space (a
// redraw of every shown file in it) and then each fetched state redraws the
// file again.
constexpr gint64 kRepeatWindowUs = 2000000;
constexpr int kRepeatRedrawsPerSecond = 1000;
constexpr int kRepeatBurst = 100;
constexpr unsigned kFreeRedraws = 2;

// Asks the file manager to drop its extension information of `path`, so that
// it asks for the file's emblem again. The state does not matter. Thread: any
// (in practice a worker); takes the hand-off's lock, innermost. Never waits:
// the file manager's objects are touched only from a callback of the default
// main context, which runs at idle priority about 5 ms after the first
// request of a batch. That callback holds no lock of the module while it
// calls the host's invalidate: Nemo and Caja call updateFileInfo
// synchronously from inside it, and updateFileInfo takes sLock and the
// cache's locks. A path already waiting is not queued again. Redraws wait
// while the file manager is inside a burst of update_file_info calls (a
// folder loading) and then come in name order, the first callback's worth at
// once and the rest kAfterReleaseUs later; one callback delivers at most
// kRedrawsPerCallback, and a path redrawn less than kRepeatWindowUs ago waits
// for the repeat allowance.
void updateFileOverlay(const char* path, LKOverlay state);

// True while redraw requests wait for that callback. Thread: any.
bool redrawPending();

// Paths waiting for their redraw, first and repeated. Thread: any.
size_t queuedRedraws();

// Tests only: replaces kMaxHoldUs (0 restores it). Thread: any.
void setMaxRedrawHoldForTesting(gint64 us);

// Tests only: forgets the burst test's calls, which paths were redrawn and
// the spent repeat allowance, as at load. Thread: main, no redraw pending.
void resetRedrawHistoryForTesting();
