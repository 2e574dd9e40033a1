// The two services the file-manager side calls: the context-menu client
// (the client's items for a selection, and the execution of a chosen item)
// and the overlay facade in front of the one shared cache. The menu client is
// used on the main thread only; the facade serialises its operations under
// sLock and may be called from any thread.
#pragma once

#include <json/value.h>

#include <mutex>
#include <string>
#include <vector>

#include "ShellExtUtils.h"

class ShellExtCache;

// Guards sInitCount and sharedSpaceCache and serialises every facade
// operation; the first lock of the module's lock order. Workers never take it.
extern std::mutex sLock;
extern int sInitCount;                   // guarded by sLock
extern ShellExtCache* sharedSpaceCache;  // guarded by sLock; owned

// One item of the client's context menu.
struct ExtMenuItem {
    ExtMenuItem(std::string submenu, std::string title, std::string id, std::string actionTag,
                bool isDefault);

    std::string submenu;    // "" = directly in the root menu
    std::string title;      // the label ("text")
    std::string id;         // sent back when the item is chosen
    std::string actionTag;  // "" when the client gave none
    bool isDefault;
    unsigned tag = 0;  // free for callers (setMenuItemTag)
};

// The client of the context-menu service. Thread: main only (init and
// reportSpaces take sLock).
class ShellExtMenuAPI {
  public:
    ShellExtMenuAPI();
    ShellExtMenuAPI(const ShellExtMenuAPI&) = delete;
    ShellExtMenuAPI& operator=(const ShellExtMenuAPI&) = delete;

    // Stores the socket path; switches on traffic logging when the log level
    // is above 0. Takes sLock.
    void init(const char* pipe);

    // Asks the client for the items of `paths` (POST /api/contextMenuItems,
    // 2000 ms per attempt) and keeps them, default items first. The selection
    // is kept even when the query fails. True when the client answered.
    bool setMenuItems(const std::vector<std::string>& paths, bool selected, bool isDragDrop);

    unsigned menuItemCount() const;
    // The item's label; null when `index` is not below the count. Valid until
    // the next setMenuItems.
    const char* getMenuItemTitle(unsigned index) const;
    // The item's submenu title; null for an item of the root menu or when
    // `index` is not below the count.
    const char* getMenuItemSubmenu(unsigned index) const;
    bool isDefault(unsigned index) const;
    void setDefault(const std::string& actionTag);
    void setMenuItemTag(unsigned index, unsigned tag);
    // The index of the first item carrying `tag`; the item count when none.
    unsigned menuItemTagToId(unsigned tag) const;
    // Registers the shared cache's Spaces again. Takes sLock.
    void reportSpaces();

    // Tells the client which item was chosen, for the stored selection
    // (POST /api/contextMenuAction). True when the client reports success.
    bool performMenuItemAction(unsigned index, bool drop);

    // For tests: the stored selection and the default flag.
    const Json::Value& getSelection() const { return selection; }
    bool getHasDefault() const { return hasDefault; }

  private:
    // The follow-up action a successful reply may name; nothing on Linux.
    void handleAction(const char* action, Json::Value reply);

    bool isInitialized = false;
    bool logHttp = false;
    bool hasDefault = false;
    std::string namedPipe;
    std::vector<ExtMenuItem> menuItems;
    Json::Value selection;
    std::string dropTarget;
};

// The overlay facade: creates the shared cache on the first init, answers
// overlay queries from it, and releases it when the last initialised
// instance goes. Thread: any; every operation holds sLock throughout.
class ShellExtOverlayAPI {
  public:
    ShellExtOverlayAPI();
    // release().
    ~ShellExtOverlayAPI();
    ShellExtOverlayAPI(const ShellExtOverlayAPI&) = delete;
    ShellExtOverlayAPI& operator=(const ShellExtOverlayAPI&) = delete;

    // Creates and starts the shared cache on the first call in the process;
    // later calls on other instances only count, so sInitCount is the number
    // of initialised instances alive. Thread: main.
    void init(const char* pipe);
    // An initialised instance stops counting: sInitCount goes down by one,
    // and the last one deletes the shared cache (stopping its workers and
    // waiting for them) under sLock. Nothing for an instance that is not
    // initialised; a later init counts it again. Thread: main.
    void release();
    // The cached state of `path`: LK_OVERLAY_UNKNOWN without a shared cache;
    // otherwise the cache's answer (which queues a fetch on a miss). Never
    // waits for the client. Thread: main.
    LKOverlay getFileOverlay(const char* path);
    // Registers the shared cache's Spaces again.
    void reportSpaces();

  private:
    std::string namedPipe;
    bool initialized = false;  // guarded by sLock
};
