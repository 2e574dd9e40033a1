// Paths kept as folder and name, and the folders of a table.
#include "SplitPath.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SplitPath, SplitsAfterTheLastSlashAndComposesTheWholePath) {
    const struct {
        const char* path;
        const char* folder;
        const char* name;
    } cases[] = {
        {"/tmp/Space/file-00042.txt", "/tmp/Space/", "file-00042.txt"},
        {"/file", "/", "file"},
        {"/tmp/Space/", "/tmp/Space/", ""},
        {"relative", "", "relative"},
        {"", "", ""},
        {"/a\\b/c\\d", "/a\\b/", "c\\d"},  // a backslash is an ordinary byte here
    };
    ShellExtUtils::FolderTable folders;
    std::vector<ShellExtUtils::SplitPath> records(std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].path);
        const auto [folder, name] = ShellExtUtils::splitPath(cases[i].path);
        EXPECT_EQ(cases[i].folder, folder);
        EXPECT_EQ(cases[i].name, name);
        ShellExtUtils::assignPath(folders, &records[i], cases[i].path);
        EXPECT_TRUE(ShellExtUtils::samePath(folders, records[i], cases[i].path));
        EXPECT_FALSE(
            ShellExtUtils::samePath(folders, records[i], std::string(cases[i].path) + "x"));
        std::string composed = "left over";
        ShellExtUtils::composePath(folders, records[i], &composed);
        EXPECT_EQ(cases[i].path, composed);
    }
    // "/tmp/Space/" twice, "/" and "" once each, "/a\b/" once.
    EXPECT_EQ(4u, folders.size());
    for (auto& record : records) ShellExtUtils::releasePath(folders, &record);
    EXPECT_EQ(0u, folders.size());
}

// A folder's text is kept once, counted per path, and goes with its last path;
// a record moved to another path gives up its old folder.
TEST(FolderTable, KeepsEachFolderOnceUntilItsLastPathGoes) {
    ShellExtUtils::FolderTable folders;
    ShellExtUtils::SplitPath a, b, c;
    ShellExtUtils::assignPath(folders, &a, "/tmp/one/a");
    ShellExtUtils::assignPath(folders, &b, "/tmp/one/b");
    ShellExtUtils::assignPath(folders, &c, "/tmp/two/c");
    EXPECT_EQ(a.folder, b.folder);
    EXPECT_NE(a.folder, c.folder);
    EXPECT_EQ(2u, folders.size());
    ShellExtUtils::assignPath(folders, &a, "/tmp/one/a2");  // same folder, new name
    EXPECT_EQ(b.folder, a.folder);
    EXPECT_EQ(2u, folders.size());
    ShellExtUtils::releasePath(folders, &b);
    EXPECT_EQ(2u, folders.size());  // a still holds /tmp/one/
    ShellExtUtils::assignPath(folders, &a, "/tmp/two/a");
    EXPECT_EQ(c.folder, a.folder);
    EXPECT_EQ(1u, folders.size());  // /tmp/one/ went with its last path
    EXPECT_EQ("/tmp/two/", folders.text(a.folder));
    ShellExtUtils::assignPath(folders, &b, "/tmp/three/b");  // may take the freed number
    EXPECT_EQ("/tmp/three/", folders.text(b.folder));
    EXPECT_EQ("/tmp/two/", folders.text(c.folder));
    for (auto* record : {&a, &b, &c}) ShellExtUtils::releasePath(folders, record);
    EXPECT_EQ(0u, folders.size());
}

// The order of split paths is that of their whole texts, also where a
// folder's text and another path's folder and name part at different places.
TEST(SplitPath, ComparesAsTheWholeTexts) {
    const std::vector<std::string> paths = {
        "/a/b-c",  "/a/b/x",    "/a/b",    "/a/b/",   "/a/",    "/a",    "a",
        "",        "/a/b/x/y",  "/a/bc",   "/a/b.x",  "/a/b0",  "/ab/c", "/a/\xff",
        "/a/\x01", "/a/b/\xff", "/a/b/xa", "/a/b/x/", "/a/b//", "/a//b", "relative/x",
    };
    ShellExtUtils::FolderTable folders;
    std::vector<ShellExtUtils::SplitPath> records(paths.size());
    for (size_t i = 0; i < paths.size(); ++i)
        ShellExtUtils::assignPath(folders, &records[i], paths[i]);
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (size_t i = 0; i < paths.size(); ++i) {
        for (size_t j = 0; j < paths.size(); ++j) {
            EXPECT_EQ(sign(paths[i].compare(paths[j])),
                      sign(ShellExtUtils::comparePaths(folders, records[i], records[j])))
                << paths[i] << " against " << paths[j];
        }
    }
    for (auto& record : records) ShellExtUtils::releasePath(folders, &record);
}

}  // namespace
