#include "MenuJudge.h"

#include "JsonRead.h"
#include "Printable.h"
#include "ReplyJudge.h"
#include "ShellExtAPI.h"
#include "Utf8.h"

namespace {

const char* const kMenu = "POST /api/contextMenuItems";

void judgeText(const std::string& what, const std::string& text, ContractReport* report) {
    if (!ShellExtUtils::isValidUtf8(text)) {
        report->deviate("menu.text-utf8", kMenu,
                        what + " \"" + printable(text) +
                            "\" has bytes that are not UTF-8 (shown as "
                            "U+FFFD)");
    } else if (text.size() > kMaxMenuTextBytes) {
        report->deviate("menu.text-length", kMenu,
                        what + " of " + std::to_string(text.size()) + " bytes is cut: \"" +
                            shortened(text, 60) + "\"");
    }
}

void judgeItem(const Json::Value& element, ContractReport* report) {
    const std::string shown = "\"" + shortened(element.toStyledString(), 200) + "\"";
    if (!element.isObject()) {
        report->deviate("menu.item", kMenu, "an item that is no JSON object (skipped): " + shown);
        return;
    }
    const Json::Value* id = ShellExtUtils::jsonMember(element, "id");
    const Json::Value* text = ShellExtUtils::jsonMember(element, "text");
    if (id == nullptr || !id->isString() || id->asString().empty() || text == nullptr ||
        !text->isString() || text->asString().empty()) {
        report->deviate("menu.item", kMenu,
                        "an item without a string \"id\" and \"text\": " + shown);
    }
    const std::string idText = ShellExtUtils::jsonText(element, "id");
    if (!ShellExtUtils::isValidUtf8(idText)) {
        report->deviate("menu.id-utf8", kMenu, "an id that is not UTF-8 (the item is dropped)");
    } else if (idText.size() > kMaxMenuIdBytes) {
        report->deviate("menu.id-length", kMenu,
                        "an id of " + std::to_string(idText.size()) +
                            " bytes (the item is dropped): \"" + shortened(idText, 60) + "\"");
    }
    judgeText("the label", ShellExtUtils::jsonText(element, "text"), report);
    if (ShellExtUtils::jsonMember(element, "submenu") != nullptr) {
        judgeText("the submenu title", ShellExtUtils::jsonText(element, "submenu"), report);
    }
}

}  // namespace

void judgeMenuReply(const Exchange& reply, Latency* latency, ContractReport* report,
                    std::vector<std::string>* titles) {
    if (!judgeHttp(reply, kMenu, "http.time.menu", true, latency, report)) return;
    const MenuReply menu = readMenuReply(reply.body, true);
    const std::string body = "\"" + shortened(reply.body, 200) + "\"";
    if (!menu.ok) {
        report->deviate("menu.array", kMenu,
                        "a reply the module cannot read (" + menu.error + "): " + body);
        return;
    }
    if (!menu.isArray) {
        report->deviate("menu.array", kMenu, "valid JSON but no array (no menu): " + body);
        return;
    }
    if (menu.total > kMaxMenuItems) {
        report->deviate("menu.count", kMenu,
                        std::to_string(menu.total) + " items; the module reads the first " +
                            std::to_string(kMaxMenuItems));
    }
    for (const Json::Value& element : menu.elements) judgeItem(element, report);
    if (titles != nullptr) {
        for (const ExtMenuItem& item : menu.items) {
            titles->push_back(item.submenu.empty() ? item.title
                                                   : item.submenu + " > " + item.title);
        }
    }
}
