// The core links and runs without any file manager: this program is built
// against the core library alone (no file-manager include path or library).
// It drives the core as an adapter would, through a host table of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HttpCon.h"
#include "ShellExtCache.h"
#include "ShellExtProvider.h"
#include "ShellExtUtils.h"
#include "linuxUtils.h"

namespace {

std::vector<std::string> invalidated;

// Every file counts as loaded: the object stands for it.
GObject* recordLookup(GFile* location) {
    char* path = g_file_get_path(location);
    invalidated.emplace_back(path ? path : "");
    g_free(path);
    return G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
}

void ignoreInvalidate(GObject*) {}

const ShellExtHostCalls kHost = {
    nullptr, nullptr, nullptr, nullptr, recordLookup, ignoreInvalidate, nullptr,
    nullptr, nullptr, nullptr, false,   nullptr,      nullptr,
};

TEST(CoreAlone, TransportFailsCleanlyWithoutAClient) {
    ShellExtHttpCon con;
    con.setNamedPipe("/nonexistent/socket");
    con.setTimeout(100);
    std::string target = "/api/getFileOverlay?spaceId=1&filePath=/";
    con.sendRequest(target, true, "GET", false);
    EXPECT_TRUE(con.wasError());
    EXPECT_EQ(0u, con.getError().find("connect()  failed: "));
}

TEST(CoreAlone, AStoredStateReachesTheAttachedHostOnTheMainContext) {
    ShellExtProvider::attachHost(&kHost);
    delayOverlayUpdate = false;
    ShellExtCache cache;
    cache.setListener(ShellExtProvider::listener());
    std::string root = "/core/space";
    ASSERT_TRUE(cache.addSpace(root, 1));
    std::string path = "/core/space/file";
    EXPECT_TRUE(cache.setOverlay(path, LK_OVERLAY_GREEN_CHECK));
    while (redrawPending()) g_main_context_iteration(nullptr, TRUE);
    EXPECT_EQ(std::vector<std::string>{"/core/space/file"}, invalidated);
    EXPECT_TRUE(ShellExtUtils::isInSpace("/core/space/file"));
}

}  // namespace
