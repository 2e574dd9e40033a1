// The doctor's probes on their own: the ELF reader, the child runner, the
// load probe and the /proc scan.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "ElfFile.h"
#include "LoadProbe.h"
#include "Processes.h"
#include "Subprocess.h"
#include "ext_support.h"
#include "test_env.h"

namespace {

using std::chrono::milliseconds;

TEST(ElfFileTest, ReadsTheLibrariesAModuleNeeds) {
    ElfInfo info;
    std::string error;
    ASSERT_TRUE(readElf(LK_NAUTILUS_MODULE, &info, &error)) << error;
    EXPECT_TRUE(info.is64);
    EXPECT_EQ(info.type, 3);  // ET_DYN
    EXPECT_NE(std::find(info.needed.begin(), info.needed.end(), "libnautilus-extension.so.4"),
              info.needed.end());
    ASSERT_TRUE(readElf(LK_FAKE_OLD_API, &info, &error)) << error;
    EXPECT_NE(std::find(info.needed.begin(), info.needed.end(), "libnautilus-extension.so.1"),
              info.needed.end());
}

TEST(ElfFileTest, RefusesWhatIsNoWholeElfFile) {
    lktest::TempDir dir;
    const std::string module = lktest::readFile(LK_NAUTILUS_MODULE);
    const struct {
        const char* name;
        std::string content;
        const char* error;
    } cases[] = {
        {"text", "not a module\n", "not an ELF file"},
        {"empty", "", "not an ELF file"},
        {"header only", module.substr(0, 64), "truncated program headers"},
        {"cut in the middle", module.substr(0, 4096), "truncated"},
    };
    for (const auto& c : cases) {
        lktest::writeFile(dir / "m.so", c.content);
        ElfInfo info;
        std::string error;
        EXPECT_FALSE(readElf(dir / "m.so", &info, &error)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
    ElfInfo info;
    std::string error;
    EXPECT_FALSE(readElf(dir / "missing.so", &info, &error));
    EXPECT_EQ(error, "No such file or directory");
}

TEST(SubprocessTest, GivesTheStatusAndOutputOfAChild) {
    ChildResult done = runChild({"sh", "-c", "echo out; echo err >&2; exit 3"}, milliseconds(5000));
    EXPECT_TRUE(done.started);
    EXPECT_FALSE(done.timedOut);
    EXPECT_EQ(done.exitCode, 3);
    EXPECT_EQ(done.output, "out\nerr\n");

    ChildResult missing = runChild({"/nonexistent/program"}, milliseconds(5000));
    EXPECT_FALSE(missing.started);
    EXPECT_NE(missing.error.find("No such file"), std::string::npos) << missing.error;
}

TEST(SubprocessTest, KillsAChildAtItsDeadlineAndKeepsOnlyTheFirstOutput) {
    const auto start = std::chrono::steady_clock::now();
    ChildResult hung = runChild({"sleep", "30"}, milliseconds(200));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(hung.timedOut);
    EXPECT_EQ(hung.signal, SIGKILL);
    EXPECT_LT(took, milliseconds(5000));

    // A child that writes 10 MB: read to its end, 1,000 bytes kept.
    ChildResult chatty = runChild({"sh", "-c", "head -c 10000000 /dev/zero | tr '\\0' x"},
                                  milliseconds(20000), 1000);
    EXPECT_EQ(chatty.exitCode, 0);
    EXPECT_EQ(chatty.output, std::string(1000, 'x'));
}

TEST(LoadProbeTest, TellsALoadableModuleFromOneThatIsNot) {
    const std::vector<std::string> entries{
        "nautilus_module_initialize", "nautilus_module_list_types", "nautilus_module_shutdown"};
    LoadResult good = probeLoad(LK_EXT_TOOL, LK_NAUTILUS_MODULE, entries, milliseconds(20000));
    EXPECT_TRUE(good.loaded) << good.error;
    EXPECT_TRUE(good.missingSymbols.empty());

    LoadResult gone = probeLoad(LK_EXT_TOOL, LK_FAKE_NEEDS_GONE, entries, milliseconds(20000));
    EXPECT_FALSE(gone.loaded);
    EXPECT_NE(gone.error.find("liblkfake_gone.so"), std::string::npos) << gone.error;

    LoadResult bare = probeLoad(LK_EXT_TOOL, LK_FAKE_NO_ENTRIES, entries, milliseconds(20000));
    EXPECT_TRUE(bare.loaded) << bare.error;
    EXPECT_EQ(bare.missingSymbols, entries);
}

TEST(ProcessesTest, FindsTheUsersProcessesOfAProgramAndWhatTheyMap) {
    lktest::TempDir dir;
    const std::string program = dir / "fakefm";
    ASSERT_TRUE(exttest::copyFile(LK_FAKE_FM, program, 0755));
    exttest::Instance instance(program, LK_NAUTILUS_MODULE);
    ASSERT_TRUE(instance.ready());
    std::vector<RunningProcess> found = processesOf(program, geteuid());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].pid, instance.pid());
    EXPECT_FALSE(found[0].exeDeleted);
    EXPECT_LE(std::abs(found[0].started - time(nullptr)), 5);
    EXPECT_TRUE(processesOf(program, geteuid() + 1).empty());
    EXPECT_EQ(moduleMapping(instance.pid(), program), Mapping::Current);
    EXPECT_EQ(moduleMapping(instance.pid(), LK_NAUTILUS_MODULE), Mapping::Current);
    EXPECT_EQ(moduleMapping(instance.pid(), LK_FAKE_NO_ENTRIES), Mapping::None);

    // The program replaced while it runs, as by an upgrade.
    ASSERT_TRUE(exttest::copyFile(LK_FAKE_FM, program, 0755));
    found = processesOf(program, geteuid());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].exeDeleted);
    EXPECT_EQ(moduleMapping(instance.pid(), program), Mapping::Replaced);
}

}  // namespace
