#include "FilePaths.h"

#include <cstring>

char* localPathOf(const ShellExtHostCalls& host, GObject* fileInfo) {
    GFile* location = host.location(fileInfo);
    if (location == nullptr) return nullptr;
    char* path = g_file_get_path(location);
    g_object_unref(location);
    return path;
}

void ShownFilePaths::forget() {
    g_clear_object(&folder_);
    folderPath_.clear();
    folderLocal_ = false;
}

bool ShownFilePaths::pathOf(const ShellExtHostCalls& host, GObject* fileInfo, std::string* path) {
    auto ownLocation = [&] {
        char* whole = localPathOf(host, fileInfo);
        if (whole == nullptr) return false;
        path->assign(whole);
        g_free(whole);
        return true;
    };
    GFile* folder = host.parentLocation != nullptr ? host.parentLocation(fileInfo) : nullptr;
    if (folder == nullptr) return ownLocation();  // the root, or a host without the call
    if (folder != folder_) {
        forget();
        folder_ = G_FILE(g_object_ref(folder));
        if (char* folderPath = g_file_get_path(folder)) {
            folderPath_ = folderPath;
            folderLocal_ = true;
            g_free(folderPath);
        }
    }
    g_object_unref(folder);
    // A folder without a local path may still hold files with one (a search,
    // the recent files): the file's own location says it.
    if (!folderLocal_) return ownLocation();
    char* name = host.name(fileInfo);
    if (name == nullptr || name[0] == '\0' || strchr(name, '/') != nullptr) {
        g_free(name);
        return ownLocation();
    }
    path->assign(folderPath_);
    if (path->back() != '/') path->push_back('/');
    path->append(name);
    g_free(name);
    return true;
}
