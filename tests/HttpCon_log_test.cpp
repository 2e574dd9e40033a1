// ShellExtHttpCon writing to the module's log. Runs with a private HOME, so
// the log and the logging-level file are this process's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "HttpCon.h"
#include "ShellExtLog.h"
#include "fake_peer.h"
#include "test_env.h"

namespace {

using lktest::FakePeer;
using lktest::httpReply;

std::string logDir() {
    return std::string(getenv("HOME")) + "/.larkspire/logs";
}
std::string logFile() {
    return logDir() + "/shellExt.log";
}
std::string levelFile() {
    return logFile() + "ShellExtDebugMode";
}

// Sets the logging level as a new process would read it; "" removes the file.
void setLevel(const std::string& level) {
    mkdir((std::string(getenv("HOME")) + "/.larkspire").c_str(), 0755);
    mkdir(logDir().c_str(), 0755);
    if (level.empty()) {
        unlink(levelFile().c_str());
    } else {
        lktest::writeFile(levelFile(), level);
    }
    ShellExtLog::resetForTesting();
}

// One request that succeeds and one that fails with a 404.
void twoRequests(FakePeer& peer) {
    ShellExtHttpCon con;
    con.setNamedPipe(peer.path().c_str());
    std::string path = "/api/getFileOverlay?spaceId=1&filePath=%2Fa";
    peer.answer(httpReply("{\"overlay\":2}"));
    con.sendRequest(path, true, "GET", false);
    ASSERT_FALSE(con.wasError()) << con.getError();
    peer.answer(httpReply("{}", 404, "Not Found"));
    con.sendRequest(path, true, "GET", false);
    ASSERT_TRUE(con.wasError());
}

TEST(ShellExtHttpConLogTest, LevelOneWritesTrafficAndErrorsWithItsTag) {
    setLevel("1");
    FakePeer peer;
    size_t before = lktest::readFile(logFile()).size();
    twoRequests(peer);
    std::string written = lktest::readFile(logFile()).substr(before);
    for (const char* expected : {
             " HTTPCONS):line: \"HTTP/1.1 200 OK\"\n",
             " HTTPCONS):line: \"Content-Length: 13\"\n",
             " HTTPCONS):line: \"\"\n",
             " HTTPCONS):sendRequestWithBody(\"/api/getFileOverlay?spaceId=1&filePath=%2Fa\"): "
             "ERROR. Unexpected HTTP reply status:  Not Found\n",
         }) {
        EXPECT_NE(std::string::npos, written.find(expected)) << expected << "\nin:\n" << written;
    }
}

TEST(ShellExtHttpConLogTest, WithoutLevelFileWritesNothing) {
    setLevel("");
    FakePeer peer;
    std::string before = lktest::readFile(logFile());
    twoRequests(peer);
    EXPECT_EQ(before, lktest::readFile(logFile()));
}

}  // namespace
