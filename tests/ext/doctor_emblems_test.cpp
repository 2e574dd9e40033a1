// The doctor's emblem links against icon folders of the test's own: every
// emblem found, none found, found only in a folder the theme does not list,
// installed where nothing looks, no hicolor theme, no SVG loader (in a child
// whose gdk-pixbuf reads an empty loader list), and one drawn in its colour.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "EmblemCheck.h"
#include "ext_support.h"
#include "test_env.h"

namespace {

using exttest::findingOf;
using lktest::TempDir;

const char kIndex[] =
    "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps,scalable/emblems\n\n"
    "[48x48/apps]\nSize=48\nType=Fixed\n\n"
    "[scalable/emblems]\nSize=16\nMinSize=8\nMaxSize=512\nType=Scalable\n";

void makeDirs(const std::string& path) {
    std::string at;
    for (size_t slash = 1; slash != std::string::npos;) {
        slash = path.find('/', slash + 1);
        mkdir(path.substr(0, slash).c_str(), 0755);
    }
}

// A base folder with hicolor's index.theme, and the emblems in `folder`
// ("" for none).
std::string iconBase(const TempDir& dir, const std::string& name, const std::string& folder,
                     bool index = true) {
    const std::string base = dir / name;
    makeDirs(base + "/hicolor");
    if (index) lktest::writeFile(base + "/hicolor/index.theme", kIndex);
    if (!folder.empty()) {
        makeDirs(base + "/hicolor/" + folder);
        for (const EmblemName& emblem : stateEmblems()) {
            exttest::copyFile(std::string(LK_ICON_SOURCE_DIR) + "/" + emblem.name + ".svg",
                              base + "/hicolor/" + folder + "/" + emblem.name + ".svg");
        }
    }
    return base;
}

Findings check(const std::vector<std::string>& bases, const std::string& installDir = "") {
    EmblemCheckContext context;
    context.bases = bases;
    context.installDir = installDir;
    Findings findings;
    checkEmblems(context, &findings);
    return findings;
}

TEST(DoctorEmblemsTest, EveryEmblemFoundAndOneDrawnInItsColour) {
    TempDir dir;
    const Findings findings = check({iconBase(dir, "icons", "scalable/emblems")});
    EXPECT_EQ(findingOf(findings, "emblems.theme").verdict, Verdict::Ok);
    const Finding installed = findingOf(findings, "emblems.installed");
    EXPECT_EQ(installed.verdict, Verdict::Ok);
    EXPECT_EQ(installed.text, std::to_string(stateEmblems().size()) + " emblems found: " +
                                  dir.path() + "/icons/hicolor/scalable/emblems");
    EXPECT_EQ(findingOf(findings, "emblems.svg-loader").verdict, Verdict::Ok);
    const Finding render = findingOf(findings, "emblems.render");
    EXPECT_EQ(render.verdict, Verdict::Ok) << render.text;
    EXPECT_NE(render.text.find(stateEmblems()[0].colour), std::string::npos) << render.text;
    EXPECT_TRUE(findings.allHold());
}

TEST(DoctorEmblemsTest, MissingEmblemsSayWhereTheyAreAndWhatToDo) {
    TempDir dir;
    const struct {
        const char* name;
        std::vector<std::string> bases;
        std::string installDir;
        const char* text;
        const char* fix;
    } cases[] = {
        {"not installed",
         {iconBase(dir, "a", "")},
         "",
         "8 of 8 emblems not found: lk_",
         "apt-get install larkspire-emblems"},
        {"in a folder the theme does not list",
         {iconBase(dir, "b", "scalable/other")},
         "",
         "a folder the hicolor theme's index.theme does not list",
         "apt-get install larkspire-emblems"},
        {"installed under a prefix nothing searches",
         {iconBase(dir, "c", "")},
         iconBase(dir, "opt/share/icons", "scalable/emblems") + "/hicolor",
         "which is not among the icon folders searched",
         "XDG_DATA_DIRS"},
    };
    for (const auto& c : cases) {
        const Findings findings = check(c.bases, c.installDir);
        const Finding installed = findingOf(findings, "emblems.installed");
        EXPECT_EQ(installed.verdict, Verdict::Fail) << c.name;
        EXPECT_NE(installed.text.find(c.text), std::string::npos)
            << c.name << ": " << installed.text;
        EXPECT_NE(installed.fix.find(c.fix), std::string::npos) << c.name << ": " << installed.fix;
        EXPECT_EQ(findingOf(findings, "emblems.render").verdict, Verdict::Skip) << c.name;
    }
}

TEST(DoctorEmblemsTest, WithoutTheHicolorThemeNoEmblemIsFound) {
    TempDir dir;
    const Findings findings = check({iconBase(dir, "icons", "scalable/emblems", false)});
    const Finding theme = findingOf(findings, "emblems.theme");
    EXPECT_EQ(theme.verdict, Verdict::Fail);
    EXPECT_NE(theme.fix.find("hicolor-icon-theme"), std::string::npos) << theme.fix;
    EXPECT_EQ(findingOf(findings, "emblems.installed").verdict, Verdict::Fail);
}

TEST(DoctorEmblemsTest, WithoutTheSvgLoaderTheEmblemsAreBrokenImageGlyphs) {
    TempDir dir;
    lktest::writeFile(dir / "loaders.cache", "");
    const std::string base = iconBase(dir, "icons", "scalable/emblems");
    const std::string result =
        lktest::runInChild({{"GDK_PIXBUF_MODULE_FILE", dir / "loaders.cache"}}, [&] {
            const Findings findings = check({base});
            std::string text;
            for (const char* link : {"emblems.installed", "emblems.svg-loader", "emblems.render"}) {
                const Finding* f = findings.find(link);
                text += std::string(link) + "=" + (f ? verdictName(f->verdict) : "none") + ";";
                if (f && f->verdict == Verdict::Fail) text += f->fix + ";";
            }
            return text;
        });
    EXPECT_EQ(result,
              "emblems.installed=ok;emblems.svg-loader=fail;sudo apt-get install "
              "librsvg2-common, then restart the file manager (e.g. nautilus -q; nautilus &);"
              "emblems.render=skip;");
}

TEST(DoctorEmblemsTest, AnEmblemThatCannotBeDrawnIsAFailure) {
    TempDir dir;
    const std::string base = iconBase(dir, "icons", "scalable/emblems");
    lktest::writeFile(base + "/hicolor/scalable/emblems/" + stateEmblems()[0].name + ".svg",
                      "<svg broken");
    const Finding render = findingOf(check({base}), "emblems.render");
    EXPECT_EQ(render.verdict, Verdict::Fail);
    EXPECT_NE(render.text.find("cannot be drawn"), std::string::npos) << render.text;
}

}  // namespace
