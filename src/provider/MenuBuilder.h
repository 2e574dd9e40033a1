// The "Larkspire" menu built from a menu query's answer through a builder of
// the file manager's own menu objects (GObject menu items, QMenus), and the
// posting of a chosen item. Main thread only.
#pragma once

#include <json/value.h>

#include <memory>
#include <string>

#include "MenuQuery.h"
#include "ShellExtAPI.h"

namespace ShellExtProvider {

// What an action item of the menu carries: the client's id of the item and
// the selection its menu was built for. Later queries never change these.
// The selection is held weakly: the menu query keeps those of the last
// kKeptMenuSelections answers alive, and a file manager that never releases
// its menu items (GTK's) must not make them keep one for ever.
struct MenuChoice {
    std::string id;
    std::weak_ptr<const Json::Value> selection;
};

// What builds the host's menu objects from the client's items. A handle is
// the host's own menu object; null stands for the root menu.
class MenuBuilder {
  public:
    virtual ~MenuBuilder() = default;
    // Appends to the root menu a submenu titled `title` (the `index`-th
    // submenu) and returns its handle.
    virtual void* addSubmenu(const char* title, unsigned index) = 0;
    // Appends to `menu` the action `label`, the `index`-th item of the
    // client's list, which posts `choice` when chosen.
    virtual void addAction(void* menu, const char* label, unsigned index,
                           std::unique_ptr<MenuChoice> choice) = 0;
};

// Builds the items of `answer` through `builder`: in order (default items
// first, as the menu client keeps them), consecutive items with the same
// submenu title in one submenu; an item without a title does not end the run
// (X:a, b, X:c gives X with a and c, then b; X:a, Y:b, X:c gives X, Y and X
// again). Each choice holds the answer's selection.
void buildMenuFrom(const MenuQuery::Answer& answer, MenuBuilder* builder);

// Posts `choice` (ShellExtMenuAPI::performAction); when its selection has
// expired, sends nothing and logs why. Blocks for at most the action's
// time-out.
void performChoice(ShellExtMenuAPI& menu, const MenuChoice& choice);

}  // namespace ShellExtProvider
