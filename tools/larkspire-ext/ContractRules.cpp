#include "ContractRules.h"

#include "ShellExtUtils.h"

namespace {

const char* const kContract = "README.md, \"How the client connects\"";
const char* const kBounds = "docs/ROBUSTNESS.md, \"The bounds\"";

// "0, 1, 2, 3, 5, ...": the states of the module's table.
std::string overlayValues() {
    std::string text;
    for (unsigned value = 0; value < 256; ++value) {
        if (!ShellExtUtils::isOverlayState(value)) continue;
        text += (text.empty() ? "" : ", ") + std::to_string(value);
    }
    return text;
}

}  // namespace

const std::vector<ContractRule>& contractRules() {
    static const std::vector<ContractRule>& rules = *new std::vector<ContractRule>{
        {"socket.listens",
         "The client listens on the Unix-domain stream socket $HOME/.larkspire/.shell-extension.",
         kContract},
        {"socket.same-user", "The client runs as the same user as the file manager.", kContract},
        {"http.status-line",
         "Every reply starts with a status line beginning with HTTP; 200 to 299 mean success.",
         kContract},
        {"http.content-length", "Every reply body is announced by Content-Length, never chunked.",
         kContract},
        {"http.time.menu", "The menu and action replies arrive within 2000 ms.", kContract},
        {"http.time.overlay", "The overlay replies arrive within 500 ms of the request.",
         kContract},
        {"bound.line", "A line of a reply or of the event stream is at most 1 MiB (kMaxLineBytes).",
         kBounds},
        {"bound.event", "An event, its lines joined, is at most 1 MiB (kMaxEventBytes).", kBounds},
        {"bound.header-block", "A reply's header block is at most 64 KiB (kMaxHeaderBlockBytes).",
         kBounds},
        {"bound.body", "A reply body, as announced, is at most 8 MiB (kMaxReplyBodyBytes).",
         kBounds},
        {"stream.no-length", "The event stream's reply has no Content-Length.", kContract},
        {"stream.stays-open", "The event stream stays open.", kContract},
        {"stream.block",
         "Each event is one block of lines holding one JSON object, ended by one empty line: no "
         "keep-alive comments and no second empty line (a block without \"{\" ends the "
         "subscription).",
         kContract},
        {"stream.json", "The JSON of an event (from its first \"{\") is one valid JSON object.",
         kContract},
        {"stream.utf8", "Event text is UTF-8.", kContract},
        {"stream.event-name",
         "Events are OverlayUpdate, SpaceAdded, SpaceRenamed, SpaceDeleted, "
         "VirtualFileSystemMounted and VirtualFileSystemUnmounted.",
         kContract},
        {"stream.event-members",
         "Each event carries its members with their types: OverlayUpdate path and overlay, "
         "SpaceAdded and SpaceRenamed spaceId and path, SpaceDeleted spaceId, the file system "
         "events mountPath; spaceId and overlay unsigned 32-bit numbers, paths strings.",
         kContract},
        {"stream.space-root",
         "A Space's root is an absolute path without a trailing \"/\": a file lies in the Space "
         "when its path equals the root or continues it with \"/\".",
         kContract},
        {"stream.announce",
         "After every new subscription the client announces every Space with SpaceAdded.",
         kContract},
        {"overlay.body", "getFileOverlay answers a JSON object {\"overlay\": N}.", kContract},
        {"overlay.value", "An overlay value is one of the states listed: " + overlayValues() + ".",
         kContract},
        {"menu.array", "contextMenuItems answers a JSON array of items ([] gives no entry).",
         kContract},
        {"menu.item", "Each menu item is a JSON object with a string \"id\" and \"text\".",
         kContract},
        {"menu.count", "A menu reply has at most 256 items (kMaxMenuItems).", kBounds},
        {"menu.text-length",
         "A menu label or submenu title is at most 256 bytes (kMaxMenuTextBytes).", kBounds},
        {"menu.text-utf8", "A menu label or submenu title is UTF-8.", kBounds},
        {"menu.id-length", "A menu item's id is at most 1024 bytes (kMaxMenuIdBytes).", kBounds},
        {"menu.id-utf8", "A menu item's id is UTF-8.", kBounds},
        {"action.result",
         "contextMenuAction answers {\"result\": true}, or {\"result\": false} with "
         "\"errorTitle\" and \"errorText\".",
         kContract},
    };
    return rules;
}

ContractRule contractRule(const std::string& id) {
    for (const ContractRule& rule : contractRules()) {
        if (id == rule.id) return rule;
    }
    return ContractRule{"unknown", "(a rule missing from the table)", ""};
}
