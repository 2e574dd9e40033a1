#include "MenuBuilder.h"

#include <cstring>

#include "ShellExtLog.h"

namespace ShellExtProvider {

void buildMenuFrom(const MenuQuery::Answer& answer, MenuBuilder* builder) {
    const std::weak_ptr<const Json::Value> selection = answer.selection;
    void* groupMenu = nullptr;  // the builder's handle of the open submenu
    const char* groupTitle = nullptr;
    unsigned submenus = 0;
    for (unsigned i = 0; i < answer.items.size(); ++i) {
        const ExtMenuItem& item = answer.items[i];
        const char* label = item.title.c_str();
        const char* submenu = item.submenu.empty() ? nullptr : item.submenu.c_str();
        auto choice = std::make_unique<MenuChoice>(MenuChoice{item.id, selection});
        if (submenu == nullptr) {
            builder->addAction(nullptr, label, i, std::move(choice));
            continue;
        }
        if (groupTitle != nullptr && strcmp(groupTitle, submenu) != 0) groupTitle = nullptr;
        if (groupTitle == nullptr) {
            groupMenu = builder->addSubmenu(submenu, submenus++);
            groupTitle = submenu;
        }
        builder->addAction(groupMenu, label, i, std::move(choice));
    }
}

void performChoice(ShellExtMenuAPI& menu, const MenuChoice& choice) {
    if (const std::shared_ptr<const Json::Value> selection = choice.selection.lock()) {
        menu.performAction(choice.id, *selection, false);
        return;
    }
    ShellExtLog::logit(false, LOG_ERROR,
                       "performMenuItemAction() : the item's menu is older than the last %zu; "
                       "nothing sent.",
                       kKeptMenuSelections);
}

}  // namespace ShellExtProvider
