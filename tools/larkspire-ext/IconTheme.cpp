#include "IconTheme.h"

#include <dirent.h>
#include <glib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace {

bool isFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> splitList(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// The folders an index.theme lists; empty when it cannot be read.
std::vector<std::string> themeFolders(const std::string& index) {
    std::vector<std::string> folders;
    g_autoptr(GKeyFile) file = g_key_file_new();
    if (!g_key_file_load_from_file(file, index.c_str(), G_KEY_FILE_NONE, nullptr)) return folders;
    for (const char* key : {"Directories", "ScaledDirectories"}) {
        g_autofree char* value = g_key_file_get_string(file, "Icon Theme", key, nullptr);
        if (value == nullptr) continue;
        for (std::string& folder : splitList(value, ',')) {
            while (!folder.empty() && folder.front() == ' ') folder.erase(0, 1);
            while (!folder.empty() && folder.back() == ' ') folder.pop_back();
            if (!folder.empty()) folders.push_back(folder);
        }
    }
    return folders;
}

// Every folder under `themeDir` (two levels: "scalable/emblems") holding
// one of the files.
void foldersHolding(const std::string& themeDir, const std::string& name,
                    std::vector<std::string>* out) {
    std::unique_ptr<DIR, int (*)(DIR*)> top(opendir(themeDir.c_str()), closedir);
    if (!top) return;
    while (dirent* size = readdir(top.get())) {
        if (size->d_name[0] == '.') continue;
        const std::string sizeDir = themeDir + "/" + size->d_name;
        std::unique_ptr<DIR, int (*)(DIR*)> inner(opendir(sizeDir.c_str()), closedir);
        if (!inner) continue;
        while (dirent* context = readdir(inner.get())) {
            if (context->d_name[0] == '.') continue;
            const std::string folder = std::string(size->d_name) + "/" + context->d_name;
            for (const char* ext : {".png", ".svg", ".xpm"}) {
                if (isFile(themeDir + "/" + folder + "/" + name + ext)) {
                    out->push_back(themeDir + "/" + folder);
                    break;
                }
            }
        }
    }
}

}  // namespace

std::vector<std::string> iconBaseDirs() {
    std::vector<std::string> bases;
    const char* home = getenv("HOME");
    const char* dataHome = getenv("XDG_DATA_HOME");
    if (dataHome != nullptr && dataHome[0] != '\0') {
        bases.push_back(std::string(dataHome) + "/icons");
    } else if (home != nullptr && home[0] != '\0') {
        bases.push_back(std::string(home) + "/.local/share/icons");
    }
    if (home != nullptr && home[0] != '\0') bases.push_back(std::string(home) + "/.icons");
    const char* dataDirs = getenv("XDG_DATA_DIRS");
    const std::string dirs =
        dataDirs != nullptr && dataDirs[0] != '\0' ? dataDirs : "/usr/local/share:/usr/share";
    for (const std::string& dir : splitList(dirs, ':')) bases.push_back(dir + "/icons");
    bases.push_back("/usr/share/pixmaps");
    return bases;
}

IconLookup findHicolorIcon(const std::vector<std::string>& bases, const std::string& name) {
    IconLookup lookup;
    std::vector<std::string> folders;
    for (const std::string& base : bases) {
        const std::string index = base + "/hicolor/index.theme";
        if (isFile(index)) {
            lookup.index = index;
            folders = themeFolders(index);
            break;
        }
    }
    for (const std::string& base : bases) {
        for (const std::string& folder : folders) {
            for (const char* ext : {".png", ".svg", ".xpm"}) {
                const std::string candidate = base + "/hicolor/" + folder + "/" + name + ext;
                if (lookup.path.empty() && isFile(candidate)) lookup.path = candidate;
            }
        }
    }
    if (lookup.path.empty()) {
        std::vector<std::string> holding;
        for (const std::string& base : bases) foldersHolding(base + "/hicolor", name, &holding);
        lookup.unlisted = holding;
    }
    return lookup;
}
