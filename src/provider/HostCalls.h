// The few calls into a file manager that the shared provider code needs, as
// a table each adapter fills with its file manager's functions. Every call
// runs on the main thread.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>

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
    // Attaches the emblem `name` to the file: in the info provider's call,
    // or outside it to a file whose information holds no emblem of the
    // module's (the host then keeps it until it asks for the file again, and
    // redraws the file).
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
    // A host that shows paths and has no file objects (Dolphin) leaves the
    // file-object calls above null and takes its redraws here instead of
    // lookup and invalidate: the path and the state the cache told with its
    // redraw (`known` false: none told, as for a dropped state; ask
    // emblemForPath).
    void (*redrawPath)(const char* path, bool known, LKOverlay state);
    // Tells the host that the menu provider `provider` has other items now,
    // so that it asks for them again (Nautilus 43 asks on a change of the
    // selection only, and again about 100 ms after this; a menu already open
    // stays as it is); null for a host without such a call (Dolphin asks
    // again at the next opening).
    void (*itemsChanged)(GObject* provider);
};
