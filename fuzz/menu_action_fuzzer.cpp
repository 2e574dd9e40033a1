// The client's answer to a chosen menu item, as
// ShellExtMenuAPI::performMenuItemAction reads it: the input (after byte 0)
// is the JSON body of a well-formed HTTP reply served over a real Unix
// socket, for each request of the call.
//   byte 0, bit 0: the item's index (0 or 1); bit 1: drop; bits 2-3: how
//   many times the error hook answers "try again" (0-3); bit 4: status 404
//   instead of 200.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ShellExtAPI.h"
#include "linuxUtils.h"
#include "reply_server.h"

namespace {

lkfuzz::ReplyServer* server = nullptr;
ShellExtMenuAPI* menu = nullptr;
unsigned retriesLeft = 0;
unsigned retriesGranted = 0;

void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "menu_action_fuzzer: %s\n", what);
        abort();
    }
}

bool answerDialog(const std::string&, const std::string&, bool) {
    if (retriesLeft == 0) return false;
    --retriesLeft;
    ++retriesGranted;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lkfuzz::usePrivateHome();
    server = new lkfuzz::ReplyServer;
    menu = new ShellExtMenuAPI;
    menu->init(server->path().c_str());
    server->setReply(lkfuzz::httpReply(
        R"([{"id":"open","text":"Open"},{"id":"share","text":"Share","submenu":"Larkspire"}])",
        200));
    check(menu->setMenuItems({"/fz/a/file.txt", "/fz/a/dir"}, true, false) &&
              menu->menuItemCount() == 2,
          "the menu for the actions could not be set up");
    server->settle();
    ShellExtMenuAPI::Options options;
    options.errorDialog = answerDialog;
    menu->setOptions(options);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const unsigned index = mode & 1;
    const bool drop = mode & 2;
    retriesLeft = (mode >> 2) & 3;
    retriesGranted = 0;
    const int status = (mode & 16) ? 404 : 200;
    server->setReply(
        lkfuzz::httpReply(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), status));
    server->resetCounts();

    const bool done = menu->performMenuItemAction(index, drop);
    server->settle();

    // One request, and one more for each "try again".
    check(server->requestCount() == 1 + retriesGranted, "requests do not follow the retries");
    check(!done || status == 200, "a 404 reply counted as success");
    check(menu->menuItemCount() == 2, "an action changed the item list");
    check(!menu->performMenuItemAction(2, drop), "an index past the end was sent");
    return 0;
}
