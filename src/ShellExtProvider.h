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

#include "ShellExtUtils.h"

// The few calls into a file manager that the shared code needs. The objects
// are that file manager's file-information, menu and menu-item objects.
// Every call runs on the main thread.
struct ShellExtHostCalls {
    // The file's location (transfer full), or null.
    GFile* (*location)(GObject* fileInfo);
    // Attaches the emblem `name` to the file.
    void (*addEmblem)(GObject* fileInfo, const char* name);
    // Drops the extension information of the file the host has loaded at
    // `location`, so that it asks for the emblem again; false when the host
    // has not loaded that file.
    bool (*invalidate)(GFile* location);
    // A new menu item (transfer full) and a new menu (transfer full).
    GObject* (*newMenuItem)(const char* name, const char* label, const char* tip);
    GObject* (*newMenu)();
    // Both take their own reference to their second argument.
    void (*setSubmenu)(GObject* item, GObject* menu);
    void (*appendItem)(GObject* menu, GObject* item);
};

namespace ShellExtProvider {

// The module's start: attaches `host` (see attachHost), installs the
// process set-up, initialises the menu client and the overlay facade with
// the client's socket path (starting the shared cache and its workers) and
// builds the menu label. Thread: main.
void initialize(const ShellExtHostCalls* host);

// Makes `host` the file manager the shared code calls, and routes the
// platform layer's redraw requests to updateFileOverlay. `host` must live as
// long as the module. Thread: main, before any provider call.
void attachHost(const ShellExtHostCalls* host);

// The info provider's work for one file: remembers its path as shown and,
// for a file inside a Space whose state has an emblem, attaches that emblem.
// Answers from memory; opens the redraw gate. Thread: main.
void updateFileInfo(GObject* fileInfo);

// The menu provider's work for a selection (a GList of file-information
// objects): asks the client for its items and returns a list holding one
// root item "Larkspire" with the client's items and submenus (transfer
// full), or null. Blocks for at most the menu query's time-out. Thread: main.
GList* fileItems(GList* files);

// The label of the root menu item, "Larkspire"; null before initialize.
const char* menuTitle();

}  // namespace ShellExtProvider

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
