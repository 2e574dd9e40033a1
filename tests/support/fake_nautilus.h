// Test doubles for the file manager: a file object implementing
// NautilusFileInfo that records the emblems added to it and the invalidations
// of its extension information, the file manager's lookup of loaded files,
// and a type module into which the module's entry points register their type.
// Use from the test's main thread only.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>
extern "C" {
#include <nautilus-extension.h>
}

#include <string>
#include <vector>

namespace lktest {

// A NautilusFileInfo for `pathOrUri`: an absolute path gives a file with that
// local path; a URI such as "sftp://host/x" gives one without a local path.
// Returns a new reference.
NautilusFileInfo* newFakeFile(const std::string& pathOrUri);

// What the file manager was told about a fake file.
std::vector<std::string> emblemsOf(NautilusFileInfo* file);
int invalidationsOf(NautilusFileInfo* file);
void clearRecords(NautilusFileInfo* file);

// Makes `file` the file manager's loaded object for its location, so that
// nautilus_file_info_lookup() finds it (as the running file manager would for
// a file it shows). The registry holds a reference until forgetLoadedFiles().
void markLoaded(NautilusFileInfo* file);
void forgetLoadedFiles();
// Paths passed to nautilus_file_info_lookup(), in order.
std::vector<std::string> lookedUpPaths();
// Their number, without copying them.
size_t lookedUpCount();
void clearLookedUpPaths();

// Runs the default main context until nothing is pending, waiting for the
// module's batched redraw callback when one is armed, with the fake lookup in
// place.
void drainMainContext();

// Loads the module into a test type module once per process, through its real
// entry points, and returns the registered type (LKExtension).
GType loadModuleOnce();

// A fresh start for tests of the module's units in one process: the fake
// host attached, the module reset (ShellExtProvider::reset: no Space
// registered, the redraw gate open ...), the log on at `logLevel` and empty,
// the main context drained and no lookups recorded.
void resetModuleState(int logLevel = 1);

// Calls the info provider of `extension` for `file` as the file manager does
// and returns its result.
NautilusOperationResult updateFileInfo(gpointer extension, NautilusFileInfo* file);

// A GList of new references to fake files (free with freeFileList).
GList* fileList(const std::vector<std::string>& pathsOrUris);
void freeFileList(GList* files);

}  // namespace lktest
