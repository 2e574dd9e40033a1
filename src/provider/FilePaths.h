// The local paths of the file objects a file manager hands the providers:
// a shown file's path is its folder's path, made once per folder, and its
// name, since the file manager hands out one location object per folder but
// builds a new one for every file. Main thread only.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>

#include <string>

#include "HostCalls.h"

// The path of a file object's own location (g_free it), or null when it has
// no local path.
char* localPathOf(const ShellExtHostCalls& host, GObject* fileInfo);

// The folder of the last file asked about and its local path. A reference
// to the folder is held until another folder comes, or forget().
class ShownFilePaths {
  public:
    ShownFilePaths() = default;
    ShownFilePaths(const ShownFilePaths&) = delete;
    ShownFilePaths& operator=(const ShownFilePaths&) = delete;
    ~ShownFilePaths() { forget(); }

    // The local path of `fileInfo` into *path, or false when it has none.
    // The same as its location's path; the file's own location is asked only
    // for a file without a folder, in a folder without a local path (a
    // search, the recent files) or with a name that no path can end with.
    bool pathOf(const ShellExtHostCalls& host, GObject* fileInfo, std::string* path);
    // Lets the last folder go.
    void forget();

  private:
    GFile* folder_ = nullptr;  // a reference of ours
    std::string folderPath_;
    bool folderLocal_ = false;
};
