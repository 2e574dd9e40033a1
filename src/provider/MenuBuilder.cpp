#include "MenuBuilder.h"

#include <cstring>

#include "ShellExtLog.h"

namespace ShellExtProvider {

void buildMenuFrom(const ShellExtMenuAPI& menu, MenuBuilder* builder) {
    const std::weak_ptr<const Json::Value> selection = menu.selectionHandle();
    void* groupMenu = nullptr;  // the builder's handle of the open submenu
    const char* groupTitle = nullptr;
    unsigned submenus = 0;
    for (unsigned i = 0; i < menu.menuItemCount(); ++i) {
        const char* label = menu.getMenuItemTitle(i);
        const char* submenu = menu.getMenuItemSubmenu(i);
        auto choice = std::make_unique<MenuChoice>(MenuChoice{menu.getMenuItemId(i), selection});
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
