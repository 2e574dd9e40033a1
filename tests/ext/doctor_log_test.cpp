// The doctor's log links: the file and its size, the level read with the
// module's rules (absent, a number, no number, a file that is not the
// user's own), and the last Error records, a record spanning lines included.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LogCheck.h"
#include "ext_support.h"
#include "test_env.h"

namespace {

using exttest::findingOf;
using lktest::TempDir;

Findings check(const std::string& logPath, size_t maxErrors = 5) {
    LogCheckContext context;
    context.logPath = logPath;
    context.maxErrors = maxErrors;
    Findings findings;
    checkLog(context, &findings);
    return findings;
}

TEST(DoctorLogTest, FindsTheErrorRecordsAmongTheRecords) {
    const std::string text =
        "ord of a record cut by the tail\n"
        "12(26-01-05 10:42:17 Info):LKDaemon LKObserver Created.\n"
        "12(26-01-05 10:42:18 Error):LKObserver : connect()  failed: No such file or directory\n"
        "12(26-01-05 10:42:19 Debug):processServerEvent: /a\n"
        "13(26-01-05 10:42:20 Error):setMenuItems() : a path with\n"
        "a newline\n"
        "13(26-01-05 10:42:21 HTTPCONS):line: \"HTTP/1.1 200 OK\"\n";
    EXPECT_EQ(errorRecords(text),
              (std::vector<std::string>{
                  "12(26-01-05 10:42:18 Error):LKObserver : connect()  failed: No such file or "
                  "directory",
                  "13(26-01-05 10:42:20 Error):setMenuItems() : a path with\na newline"}));
    EXPECT_TRUE(errorRecords("no record at all\n").empty());
}

TEST(DoctorLogTest, NoLogAndNoLevelFileIsOffWithHowToSwitchItOn) {
    TempDir dir;
    const Findings findings = check(dir / "shellExt.log");
    EXPECT_EQ(findingOf(findings, "log.file").text, "no log yet at " + dir / "shellExt.log");
    const Finding level = findingOf(findings, "log.level");
    EXPECT_EQ(level.verdict, Verdict::Info);
    EXPECT_NE(level.text.find("level: off"), std::string::npos);
    ASSERT_EQ(level.details.size(), 1u);
    EXPECT_EQ(level.details[0], "to switch it on: printf 2 > " + dir / "shellExt.log" +
                                    "ShellExtDebugMode; then restart the file manager");
    EXPECT_EQ(findings.find("log.errors"), nullptr);
    EXPECT_TRUE(findings.allHold());
}

TEST(DoctorLogTest, TheLevelIsReadWithTheModulesRules) {
    TempDir dir;
    const std::string levelFile = dir / "shellExt.logShellExtDebugMode";
    const struct {
        const char* content;
        const char* text;
    } cases[] = {{"2", "level: 2"}, {"", "level: 1"}, {"abc", "level: 1"}, {"7", "level: 3"}};
    for (const auto& c : cases) {
        lktest::writeFile(levelFile, c.content);
        const Finding level = findingOf(check(dir / "shellExt.log"), "log.level");
        EXPECT_EQ(level.verdict, Verdict::Info) << c.content;
        EXPECT_EQ(level.text.rfind(c.text, 0), 0u) << c.content << ": " << level.text;
    }
    // What the module ignores: a symbolic link, a FIFO.
    unlink(levelFile.c_str());
    lktest::writeFile(dir / "elsewhere", "3");
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), levelFile.c_str()), 0);
    EXPECT_EQ(findingOf(check(dir / "shellExt.log"), "log.level").verdict, Verdict::Warn);
    unlink(levelFile.c_str());
    ASSERT_EQ(mkfifo(levelFile.c_str(), 0600), 0);
    const Finding fifo = findingOf(check(dir / "shellExt.log"), "log.level");
    EXPECT_EQ(fifo.verdict, Verdict::Warn);
    EXPECT_NE(fifo.text.find("not a regular file of yours"), std::string::npos) << fifo.text;
}

TEST(DoctorLogTest, ShowsTheSizeAndTheLastErrorRecords) {
    TempDir dir;
    std::string log;
    for (int i = 0; i < 8; ++i) {
        log += "7(26-01-05 10:00:0" + std::to_string(i) + " Error):error " + std::to_string(i) +
               "\n7(26-01-05 10:00:0" + std::to_string(i) + " Info):info\n";
    }
    lktest::writeFile(dir / "shellExt.log", log);
    lktest::writeFile(dir / "shellExt.log.1", "x");
    const Findings findings = check(dir / "shellExt.log", 3);
    EXPECT_EQ(findingOf(findings, "log.file").text,
              "log: " + dir / "shellExt.log" + ", " + std::to_string(log.size()) +
                  " bytes (and 1 in the previous, " + dir / "shellExt.log.1)");
    const Finding errors = findingOf(findings, "log.errors");
    EXPECT_EQ(errors.text, "8 Error record(s) in the last " + std::to_string(log.size()) +
                               " bytes; the last 3:");
    EXPECT_EQ(errors.details, (std::vector<std::string>{"7(26-01-05 10:00:05 Error):error 5",
                                                        "7(26-01-05 10:00:06 Error):error 6",
                                                        "7(26-01-05 10:00:07 Error):error 7"}));
}

}  // namespace
