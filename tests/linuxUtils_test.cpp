// Every case that reads HOME runs in a child process: the module computes the
// home directory and the paths once per process.
#include "linuxUtils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <random>
#include <unordered_map>

#include "ShellExtLog.h"
#include "ShownPaths.h"
#include "module_state.h"
#include "test_env.h"

namespace {

using lktest::fileExists;
using lktest::readFile;
using lktest::removeTree;
using lktest::runInChild;
using lktest::TempDir;
using lktest::writeFile;

// lstat does not follow a symbolic link, so a link to a directory counts as no directory here. A
// missing path gives false as well.
bool isDir(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Joins the log path and the socket path with a bar, because a child hands back a single string.
// It has to run inside the child, where HOME has been set before the paths are computed.
std::string paths() {
    return NativeUtils::getLogPath() + "|" + NativeUtils::getNamedPipe();
}

// Only the home directory itself exists beforehand. The two directories found afterwards were made
// in the child while it asked for the paths, and they stay on disk for the parent to check.
TEST(NativePaths, FollowHome) {
    TempDir tmp;
    const std::string home = tmp / "home";
    mkdir(home.c_str(), 0700);
    EXPECT_EQ(home + "/.larkspire/logs/shellExt.log|" + home + "/.larkspire/.shell-extension",
              runInChild({{"HOME", home}}, paths));
    EXPECT_TRUE(isDir(home + "/.larkspire"));
    EXPECT_TRUE(isDir(home + "/.larkspire/logs"));
}

// An unset and an empty HOME must give the same pair. The log moves to a file directly under /tmp,
// while the socket path keeps its usual tail behind an empty home, which makes it start at the
// root directory.
TEST(NativePaths, FallBackWithoutHome) {
    const std::string expected = "/tmp/larkspire-shellExt.log|/.larkspire/.shell-extension";
    EXPECT_EQ(expected, runInChild({{"HOME", std::nullopt}}, paths));
    EXPECT_EQ(expected, runInChild({{"HOME", std::string()}}, paths));
}

// The home directory is joined as plain text, so a HOME ending in a slash gives a double slash in
// both strings. The file system reads that as one slash, which is why the directory is found under
// the ordinary path.
TEST(NativePaths, KeepATrailingSlashAsItIs) {
    TempDir tmp;
    const std::string home = tmp.path() + "/";
    EXPECT_EQ(tmp.path() + "//.larkspire/logs/shellExt.log|" + tmp.path() +
                  "//.larkspire/.shell-extension",
              runInChild({{"HOME", home}}, paths));
    EXPECT_TRUE(isDir(tmp / ".larkspire/logs"));
}

// With a plain file in the way, the directories cannot be made. The path strings must come out
// unchanged all the same, and the file must keep its content.
TEST(NativePaths, LeaveAPlainFileNamedLikeTheDirectoryAlone) {
    TempDir tmp;
    writeFile(tmp / ".larkspire", "not a directory");
    EXPECT_EQ(
        tmp.path() + "/.larkspire/logs/shellExt.log|" + tmp.path() + "/.larkspire/.shell-extension",
        runInChild({{"HOME", tmp.path()}}, paths));
    EXPECT_EQ("not a directory", readFile(tmp / ".larkspire"));
    // No logging-level file can exist there: logging stays off instead of failing.
    EXPECT_EQ("0", runInChild({{"HOME", tmp.path()}}, [] {
                  // Logging comes first, so that a failed write to the unreachable log has already
                  // happened when the level is read.
                  ShellExtLog::logit(false, LOG_ERROR, "nowhere to go");
                  return std::to_string(ShellExtLog::getLoggingLevel());
              }));
}

// The result is the same for every mix of null and non-null arguments tried here. All calls share
// one child, so they see the same HOME.
TEST(NativePaths, IgnoreTheirArgumentsForTheSocket) {
    TempDir tmp;
    EXPECT_EQ("same", runInChild({{"HOME", tmp.path()}}, [] {
                  const std::string a = NativeUtils::getNamedPipe();
                  const bool same = a == NativeUtils::getNamedPipe("x", nullptr) &&
                                    a == NativeUtils::getNamedPipe(nullptr, "y") &&
                                    a == NativeUtils::getNamedPipe("x", "y");
                  return std::string(same ? "same" : "different");
              }));
}

// Each test gets a fresh temporary home. The level file's name is the log path with a suffix
// attached directly, without a separator.
class LevelFileTest : public testing::Test {
  protected:
    std::string levelFile() const { return tmp_ / ".larkspire/logs/shellExt.logShellExtDebugMode"; }
    // Each call starts another child, so nothing cached by an earlier call survives. What carries
    // over from one call to the next is the content of the home directory.
    std::string inHome(const std::function<std::string()>& body) {
        return runInChild({{"HOME", tmp_.path()}}, body);
    }
    // The outer directory must come first, since mkdir makes one level at a time. The results are
    // ignored, so directories that already exist do no harm.
    void makeDirs() {
        mkdir((tmp_ / ".larkspire").c_str(), 0755);
        mkdir((tmp_ / ".larkspire/logs").c_str(), 0755);
    }
    TempDir tmp_;
};

// The prefix tells an empty file ("true:") from a failed read ("false"). The size may be at most
// 8, the length of the buffer, and strnlen stays inside it even if no terminator was written.
std::string readLevel(int size) {
    char buffer[8] = {0};
    if (!NativeUtils::readLoggingLevel(buffer, size)) return "false";
    return "true:" + std::string(buffer, strnlen(buffer, sizeof(buffer)));
}

// The old content is longer than the new one: overwriting "3\n" in place with "2" would leave
// "2\n". The exact comparison therefore proves that the old bytes are gone.
TEST_F(LevelFileTest, SaveReplacesTheWholeContent) {
    makeDirs();
    writeFile(levelFile(), "3\n");
    inHome([] {
        NativeUtils::saveLoggingLevel("2");
        return std::string();
    });
    EXPECT_EQ("2", readFile(levelFile()));
    struct stat st;
    ASSERT_EQ(0, stat(levelFile().c_str(), &st));
}

// The directories are deliberately not made first, so the save has to work in an empty home. The
// mask drops the file type and leaves the permission bits, which must grant access to the owner
// alone.
TEST_F(LevelFileTest, SaveCreatesAPrivateFile) {
    inHome([] {
        NativeUtils::saveLoggingLevel("1");
        return std::string();
    });
    EXPECT_EQ("1", readFile(levelFile()));
    struct stat st;
    ASSERT_EQ(0, stat(levelFile().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);
}

// Size 5 leaves room for four characters and the terminator, so "12345" is read as "1234". A
// missing file is a failure, while an empty one is a successful read of no text.
TEST_F(LevelFileTest, ReadTakesAtMostSizeMinusOneBytes) {
    EXPECT_EQ("false", inHome([] { return readLevel(5); }));
    makeDirs();
    writeFile(levelFile(), "12345");
    EXPECT_EQ("true:1234", inHome([] { return readLevel(5); }));
    writeFile(levelFile(), "");
    EXPECT_EQ("true:", inHome([] { return readLevel(5); }));
}

TEST_F(LevelFileTest, NeitherFollowsNorTrustsAFileThatIsNotOurs) {
    makeDirs();
    const std::string target = tmp_ / "elsewhere";
    // The target holds a valid level, so following the link would show up as "true:3" on reading,
    // and as a changed target after the save.
    writeFile(target, "3");
    ASSERT_EQ(0, symlink(target.c_str(), levelFile().c_str()));
    EXPECT_EQ("false", inHome([] { return readLevel(5); }));
    inHome([] {
        NativeUtils::saveLoggingLevel("0");
        return std::string();
    });
    EXPECT_EQ("3", readFile(target));

    // The link checks above have already run at this point; without root only the ownership part
    // is left out.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the file to another user";
    // The link has to go first, otherwise the next write would pass through it to the target
    // instead of creating a file of its own.
    unlink(levelFile().c_str());
    writeFile(levelFile(), "3");
    // The child runs as root, which permission bits do not keep out. A refusal to read or write
    // must therefore come from comparing the owner.
    ASSERT_EQ(0, chown(levelFile().c_str(), 65534, 65534));
    EXPECT_EQ("false", inHome([] { return readLevel(5); }));
    inHome([] {
        NativeUtils::saveLoggingLevel("1");
        return std::string();
    });
    EXPECT_EQ("3", readFile(levelFile()));
}

// A FIFO (which any local user can make at the /tmp paths when HOME is unset)
// at the logging-level path or at the log path: start-up reads the level and
// logs, and neither may wait for a writer or a reader that never comes. The
// child is killed by an alarm if it blocks. With a reader on the FIFO, nothing
// is written into it either.
TEST_F(LevelFileTest, AFifoAtEitherPathBlocksNothingAndReceivesNothing) {
    const std::string logFile = tmp_ / ".larkspire/logs/shellExt.log";
    const struct {
        const char* name;
        bool fifoIsLevelFile;
        bool withReader;
        const char* expected;  // the level read
    } cases[] = {
        {"level file, no reader", true, false, "0"},
        {"level file, a reader", true, true, "0"},
        {"log, no reader", false, false, "1"},
        {"log, a reader", false, true, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The FIFO of the previous case would still be there, and mkfifo fails on an existing
        // path.
        removeTree(tmp_ / ".larkspire");
        makeDirs();
        const std::string fifo = c.fifoIsLevelFile ? levelFile() : logFile;
        // When the log is the FIFO, level 1 turns logging on, so the record below really heads for
        // it. In the other cases no level can be read and the result is 0.
        if (!c.fifoIsLevelFile) writeFile(levelFile(), "1");
        ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
        // Without O_NONBLOCK this open would wait for a writer. The reader is in place before the
        // child starts, so a non-blocking open for writing would succeed there, and opening that
        // way is not enough to keep data out.
        const int reader = c.withReader ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        if (c.withReader) {
            ASSERT_GE(reader, 0);
        }
        EXPECT_EQ(c.expected, inHome([] {
                      alarm(5);
                      const int level = ShellExtLog::getLoggingLevel();
                      ShellExtLog::logit(false, LOG_ERROR, "start-up record");
                      // In the first two cases this save is aimed at the FIFO, which must receive
                      // nothing. In the log cases it goes to a regular file and must succeed.
                      NativeUtils::saveLoggingLevel("2");
                      return std::to_string(level);
                  }));
        if (reader >= 0) {
            char buf[64];
            // An empty FIFO gives 0 when no writer has it open and -1 when one does. Either
            // passes; a positive count would mean that data arrived.
            EXPECT_GE(0, read(reader, buf, sizeof buf));  // nothing was written
            close(reader);
        }
        struct stat st;
        // The FIFO must still be in place: neither the save nor the log may replace it with a
        // regular file.
        ASSERT_EQ(0, lstat(fifo.c_str(), &st));
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        if (!c.fifoIsLevelFile) {
            EXPECT_EQ("2", readFile(levelFile()));
        }
    }
}

// The default action is put back by hand between the two calls. If the second call installed the
// handler again, the last query would show it.
TEST(InitExtension, InstallsTheBrokenPipeHandlerOnce) {
    TempDir tmp;
    EXPECT_EQ("installed;unchanged", runInChild({{"HOME", tmp.path()}}, [] {
                  NativeUtils::initExtension();
                  struct sigaction now;
                  // A null new action makes this a pure query. The flags are checked too, because
                  // sa_handler is the valid member only when SA_SIGINFO is not set.
                  sigaction(SIGPIPE, nullptr, &now);
                  std::string out = now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN &&
                                            (now.sa_flags & (SA_RESTART | SA_SIGINFO)) == 0
                                        ? "installed;"
                                        : "missing;";
                  signal(SIGPIPE, SIG_DFL);
                  NativeUtils::initExtension();
                  sigaction(SIGPIPE, nullptr, &now);
                  return out + (now.sa_handler == SIG_DFL ? "unchanged" : "reinstalled");
              }));
}

// The default action of SIGPIPE ends the process, so getting "alive" back proves that the handler
// ran and returned. raise comes back only after the handler has finished, so the log line is
// written by then.
TEST(InitExtension, TurnsABrokenPipeIntoALogLine) {
    TempDir tmp;
    mkdir((tmp / ".larkspire").c_str(), 0755);
    mkdir((tmp / ".larkspire/logs").c_str(), 0755);
    writeFile(tmp / ".larkspire/logs/shellExt.logShellExtDebugMode", "1");
    EXPECT_EQ("alive", runInChild({{"HOME", tmp.path()}}, [] {
                  NativeUtils::initExtension();
                  raise(SIGPIPE);
                  return std::string("alive");
              }));
    const std::string log = readFile(tmp / ".larkspire/logs/shellExt.log");
    EXPECT_NE(std::string::npos, log.find(" Info):Broken Pipe signalled\n\n")) << log;
}

TEST(SpaceHooks, KeepTheRegistryInStepAndLogEachCall) {
    TempDir tmp;
    mkdir((tmp / ".larkspire").c_str(), 0755);
    mkdir((tmp / ".larkspire/logs").c_str(), 0755);
    writeFile(tmp / ".larkspire/logs/shellExt.logShellExtDebugMode", "1");
    // Adding the same path twice leaves one entry, which lookup returns with a backslash at its
    // end. Removing an unknown path and setting the mounted flag keep the count at 1, and the last
    // removal brings it to 0.
    EXPECT_EQ("1:/s/A\\;1;0", runInChild({{"HOME", tmp.path()}}, [] {
                  NativeUtils::finderSyncAddSpace("/s/A");
                  NativeUtils::finderSyncAddSpace("/s/A");
                  std::string out = std::to_string(lktest::registeredSpaces()) + ":" +
                                    ShellExtUtils::lookupSpace("/s/A") + ";";
                  NativeUtils::finderSyncRemoveSpace("/never/added");
                  NativeUtils::setVFSMounted(true);
                  out += std::to_string(lktest::registeredSpaces()) + ";";
                  NativeUtils::finderSyncRemoveSpace("/s/A");
                  return out + std::to_string(lktest::registeredSpaces());
              }));
    const std::string log = readFile(tmp / ".larkspire/logs/shellExt.log");
    size_t adds = 0;
    // Stepping one character past each match keeps the search from finding the same line again.
    // Two matches are expected, as a repeated add is logged although it registers nothing new.
    for (size_t at = 0;
         (at = log.find("Info):addSpace(\"/s/A\", \"/s/A\")\n", at)) != std::string::npos; ++at)
        ++adds;
    EXPECT_EQ(2u, adds) << log;
    EXPECT_NE(std::string::npos, log.find("Info):removeSpace(\"/never/added\")\n")) << log;
    EXPECT_NE(std::string::npos, log.find("Info):removeSpace(\"/s/A\")\n")) << log;
}

// The result must be an empty string and not null, also for a null argument; EXPECT_STREQ tells
// the two apart.
TEST(SpaceHooks, MountPointIsAlwaysEmpty) {
    EXPECT_STREQ("", NativeUtils::VFSMountPoint(nullptr));
    EXPECT_STREQ("", NativeUtils::VFSMountPoint("/mnt/vfs"));
}

// The states are given as numbers, so the test also pins which value stands for which emblem.
// Values on both sides of the named range, such as -1 and 12, must give null.
TEST(OverlayIconName, NamesTheStatesWithAnEmblem) {
    const struct {
        int state;
        const char* name;
    } cases[] = {
        {0, nullptr},       {1, "lk_synchronizing"}, {2, "lk_green_check"}, {3, "lk_conflict"},
        {4, nullptr},       {5, "lk_published"},     {6, "lk_locked"},      {7, "lk_grey_check"},
        {8, "lk_download"}, {9, "lk_readconf"},      {10, nullptr},         {11, nullptr},
        {12, nullptr},      {-1, nullptr},
    };
    for (const auto& c : cases) {
        const char* name = NativeUtils::overlayIconName(static_cast<LKOverlay>(c.state));
        if (c.name == nullptr) {
            EXPECT_EQ(nullptr, name) << c.state;
        } else {
            EXPECT_STREQ(c.name, name) << c.state;
        }
    }
}

// The last argument is true and the answer must still be false. Title and text both have to appear
// in the log, each in quotes, at the level set by the file written here.
TEST(ErrorDialog, OnlyLogsAndNeverOffersARetry) {
    TempDir tmp;
    mkdir((tmp / ".larkspire").c_str(), 0755);
    mkdir((tmp / ".larkspire/logs").c_str(), 0755);
    writeFile(tmp / ".larkspire/logs/shellExt.logShellExtDebugMode", "1");
    EXPECT_EQ(
        "false", runInChild({{"HOME", tmp.path()}}, [] {
            return std::string(NativeUtils::errorDialog("Title", "Text", true) ? "true" : "false");
        }));
    EXPECT_NE(std::string::npos,
              readFile(tmp / ".larkspire/logs/shellExt.log")
                  .find("Info):Unexpected call to mailTo() assumed to be handled by the client "
                        "directly. : \"Title\" : \"Text\"\n"));
}

}  // namespace
