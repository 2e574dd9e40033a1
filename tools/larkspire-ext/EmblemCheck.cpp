#include "EmblemCheck.h"

#include <sys/stat.h>

#include <algorithm>

#include "EmblemRender.h"
#include "IconTheme.h"

namespace {

const char* const kSection = "emblems";
const char* const kRestart = "then restart the file manager (e.g. nautilus -q; nautilus &)";

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

bool isFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::vector<EmblemName> stateEmblems() {
    std::vector<EmblemName> names;
#define LK_STATE(value, enumerator, logName, emblem, colour) \
    if (emblem[0] != '\0') names.push_back(EmblemName{emblem, colour});
#define LK_STATE_GAP(value)
#include "overlay_states.def"
#undef LK_STATE
#undef LK_STATE_GAP
    return names;
}

namespace {

// Where the state emblems were found in the icon folders.
struct EmblemSearch {
    std::vector<std::string> missing;   // the emblems found nowhere
    std::vector<std::string> unlisted;  // folders holding them the theme does not list
    std::vector<std::string> folders;   // the folders the found ones are in
    std::string index;                  // the hicolor theme's index.theme, if any
    std::string first;                  // the first emblem found, its file
    EmblemName firstEmblem;
};

void addOnce(std::vector<std::string>* list, const std::string& item) {
    if (std::find(list->begin(), list->end(), item) == list->end()) list->push_back(item);
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

EmblemSearch searchEmblems(const EmblemCheckContext& context,
                           const std::vector<EmblemName>& emblems) {
    EmblemSearch found;
    for (const EmblemName& emblem : emblems) {
        const IconLookup lookup = findHicolorIcon(context.bases, emblem.name);
        if (!lookup.index.empty()) found.index = lookup.index;
        if (lookup.path.empty()) {
            found.missing.push_back(emblem.name);
            for (const std::string& folder : lookup.unlisted) addOnce(&found.unlisted, folder);
            continue;
        }
        addOnce(&found.folders, folderOf(lookup.path));
        if (found.first.empty()) {
            found.first = lookup.path;
            found.firstEmblem = emblem;
        }
    }
    return found;
}

void reportTheme(const EmblemSearch& found, Findings* out) {
    if (found.index.empty()) {
        out->add(kSection, "emblems.theme", Verdict::Fail,
                 "the hicolor icon theme is missing (no hicolor/index.theme in the icon folders)",
                 "sudo apt-get install hicolor-icon-theme, " + std::string(kRestart));
    } else {
        out->add(kSection, "emblems.theme", Verdict::Ok, "hicolor icon theme: " + found.index);
    }
}

void reportInstalled(const EmblemCheckContext& context, const EmblemSearch& found, size_t all,
                     Findings* out) {
    if (found.missing.empty()) {
        out->add(kSection, "emblems.installed", Verdict::Ok,
                 std::to_string(all) + " emblems found: " + joined(found.folders));
        return;
    }
    std::string text = std::to_string(found.missing.size()) + " of " + std::to_string(all) +
                       " emblems not found: " + joined(found.missing);
    std::string fix =
        "install them: sudo apt-get install larkspire-emblems (or cmake "
        "--install BUILD from a build), " +
        std::string(kRestart);
    if (!found.unlisted.empty()) {
        text += "; found in " + found.unlisted.front() +
                ", a folder the hicolor theme's index.theme does not list";
    } else if (!context.installDir.empty() &&
               isFile(context.installDir + "/scalable/emblems/" + found.missing.front() + ".svg")) {
        text += "; they are in " + context.installDir +
                "/scalable/emblems, which is not among the icon folders searched";
        fix =
            "add that prefix's share folder to XDG_DATA_DIRS of the desktop session, or "
            "install with the prefix /usr/local or /usr; " +
            std::string(kRestart);
    }
    out->add(kSection, "emblems.installed", Verdict::Fail, text, fix);
}

bool reportLoader(Findings* out) {
    std::string loader;
    const bool haveLoader = svgLoaderPresent(&loader);
    if (haveLoader) {
        out->add(kSection, "emblems.svg-loader", Verdict::Ok,
                 "SVG loader of gdk-pixbuf: " + loader);
    } else {
        out->add(kSection, "emblems.svg-loader", Verdict::Fail,
                 "gdk-pixbuf has no SVG loader: every emblem shows as a grey broken-image glyph",
                 "sudo apt-get install librsvg2-common, " + std::string(kRestart));
    }
    return haveLoader;
}

void reportRender(const EmblemCheckContext& context, const EmblemSearch& found, bool haveLoader,
                  Findings* out) {
    const std::string& first = found.first;
    const EmblemName& firstEmblem = found.firstEmblem;
    if (first.empty()) {
        out->add(kSection, "emblems.render", Verdict::Skip, "no emblem to draw (none found)");
        return;
    }
    if (!haveLoader && first.size() > 4 && first.compare(first.size() - 4, 4, ".svg") == 0) {
        out->add(kSection, "emblems.render", Verdict::Skip,
                 "not drawn: " + firstEmblem.name + " is SVG and there is no SVG loader");
        return;
    }
    const Rendered rendered = renderEmblem(first, context.size, firstEmblem.colour);
    const std::string what = firstEmblem.name + " drawn at " + std::to_string(context.size) + " px";
    if (!rendered.ok) {
        out->add(kSection, "emblems.render", Verdict::Fail,
                 firstEmblem.name + " cannot be drawn: " + rendered.error,
                 "install the emblems again: sudo apt-get install --reinstall larkspire-emblems");
    } else if (rendered.opaque == 0 || (!firstEmblem.colour.empty() && rendered.coloured == 0)) {
        out->add(kSection, "emblems.render", Verdict::Fail,
                 what + ", but " +
                     (rendered.opaque == 0 ? "it is blank"
                                           : "none of it is its colour " + firstEmblem.colour),
                 "install the emblems again: sudo apt-get install --reinstall larkspire-emblems");
    } else {
        const size_t all = static_cast<size_t>(rendered.width) * rendered.height;
        out->add(kSection, "emblems.render", Verdict::Ok,
                 what + ": " + std::to_string(rendered.coloured) + " of " + std::to_string(all) +
                     " pixels in its colour " + firstEmblem.colour);
    }
}

}  // namespace

void checkEmblems(const EmblemCheckContext& context, Findings* out) {
    const std::vector<EmblemName> emblems = stateEmblems();
    const EmblemSearch found = searchEmblems(context, emblems);
    reportTheme(found, out);
    reportInstalled(context, found, emblems.size(), out);
    const bool haveLoader = reportLoader(out);
    reportRender(context, found, haveLoader, out);
}
