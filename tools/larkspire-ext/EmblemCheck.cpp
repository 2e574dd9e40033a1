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

void checkEmblems(const EmblemCheckContext& context, Findings* out) {
    const std::vector<EmblemName> emblems = stateEmblems();
    std::vector<std::string> missing;
    std::vector<std::string> unlisted;
    std::vector<std::string> folders;
    std::string index;
    std::string first;
    EmblemName firstEmblem;
    for (const EmblemName& emblem : emblems) {
        const IconLookup lookup = findHicolorIcon(context.bases, emblem.name);
        if (!lookup.index.empty()) index = lookup.index;
        if (lookup.path.empty()) {
            missing.push_back(emblem.name);
            for (const std::string& folder : lookup.unlisted) {
                if (std::find(unlisted.begin(), unlisted.end(), folder) == unlisted.end()) {
                    unlisted.push_back(folder);
                }
            }
            continue;
        }
        const std::string folder = folderOf(lookup.path);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(folder);
        }
        if (first.empty()) {
            first = lookup.path;
            firstEmblem = emblem;
        }
    }

    if (index.empty()) {
        out->add(kSection, "emblems.theme", Verdict::Fail,
                 "the hicolor icon theme is missing (no hicolor/index.theme in the icon folders)",
                 "sudo apt-get install hicolor-icon-theme, " + std::string(kRestart));
    } else {
        out->add(kSection, "emblems.theme", Verdict::Ok, "hicolor icon theme: " + index);
    }

    std::string where;
    for (const std::string& folder : folders) where += (where.empty() ? "" : ", ") + folder;
    if (missing.empty()) {
        out->add(kSection, "emblems.installed", Verdict::Ok,
                 std::to_string(emblems.size()) + " emblems found: " + where);
    } else {
        std::string names;
        for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
        std::string text = std::to_string(missing.size()) + " of " +
                           std::to_string(emblems.size()) + " emblems not found: " + names;
        std::string fix =
            "install them: sudo apt-get install larkspire-emblems (or cmake "
            "--install BUILD from a build), " +
            std::string(kRestart);
        if (!unlisted.empty()) {
            text += "; found in " + unlisted.front() +
                    ", a folder the hicolor theme's index.theme does not list";
        } else if (!context.installDir.empty() &&
                   isFile(context.installDir + "/scalable/emblems/" + missing.front() + ".svg")) {
            text += "; they are in " + context.installDir +
                    "/scalable/emblems, which is not among the icon folders searched";
            fix =
                "add that prefix's share folder to XDG_DATA_DIRS of the desktop session, or "
                "install with the prefix /usr/local or /usr; " +
                std::string(kRestart);
        }
        out->add(kSection, "emblems.installed", Verdict::Fail, text, fix);
    }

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
