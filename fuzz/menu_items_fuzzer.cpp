// The client's answer to the menu query, as ShellExtMenuAPI::setMenuItems
// reads it: the input (after byte 0) is the JSON body of a well-formed HTTP
// reply served over a real Unix socket; the framing has its own target.
//   byte 0, bit 0: selected; bit 1: drag and drop; bit 2: a selection path
//   that is not UTF-8 joins the two valid ones; bit 3: status 404 instead
//   of 200.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ShellExtAPI.h"
#include "reply_server.h"

namespace {

lkfuzz::ReplyServer* server = nullptr;
ShellExtMenuAPI* menu = nullptr;

void check(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "menu_items_fuzzer: %s\n", what);
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lkfuzz::usePrivateHome();
    server = new lkfuzz::ReplyServer;
    menu = new ShellExtMenuAPI;
    menu->init(server->path().c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    const int status = (mode & 8) ? 404 : 200;
    server->setReply(
        lkfuzz::httpReply(std::string(reinterpret_cast<const char*>(data) + 1, size - 1), status));
    std::vector<std::string> paths = {"/fz/a/file.txt", "/fz/a/dir"};
    if (mode & 4) paths.push_back("/fz/a/\xff\xfe.bin");

    const bool answered = menu->setMenuItems(paths, mode & 1, mode & 2);
    server->settle();

    check(menu->getSelection().isArray() && menu->getSelection().size() == 2,
          "the selection does not hold exactly the valid paths");
    const unsigned count = menu->menuItemCount();
    if (!answered || status != 200) {
        check(!answered || status == 200, "a 404 reply counted as an answer");
        check(count == 0, "a failed query left items");
    }
    // Default items come first; the accessors stay inside the list.
    bool seenOther = false;
    bool anyDefault = false;
    for (unsigned i = 0; i < count; ++i) {
        check(menu->getMenuItemTitle(i) != nullptr, "an item without title text");
        const char* submenu = menu->getMenuItemSubmenu(i);
        check(submenu == nullptr || submenu[0] != '\0', "an empty submenu title is not null");
        if (menu->isDefault(i)) {
            check(!seenOther, "a default item after a non-default one");
            anyDefault = true;
        } else {
            seenOther = true;
        }
        menu->setMenuItemTag(i, i + 1);
    }
    check(anyDefault == menu->getHasDefault(), "hasDefault does not match the items");
    check(menu->getMenuItemTitle(count) == nullptr && menu->getMenuItemSubmenu(count) == nullptr &&
              !menu->isDefault(count),
          "an accessor answered past the end");
    check(menu->menuItemTagToId(0) == count, "an untagged search found an item");
    if (count > 0) check(menu->menuItemTagToId(count) == count - 1, "a tag was not found");
    return 0;
}
