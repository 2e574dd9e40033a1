// The two services the file-manager side calls: the context-menu client
// (the client's items for a selection, and the execution of a chosen item)
// and the overlay facade in front of the one shared cache. A menu client is
// used by one thread at a time (its queries run on the menu worker,
// MenuQuery); the facade serialises its operations under sLock and may be
// called from any thread.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ShellExtCache.h"
#include "ShellExtUtils.h"

class HttpCon;
class StateListener;

// Guards sInitCount and sharedSpaceCache and serialises every facade
// operation; the first lock of the module's lock order. Workers never take it.
extern std::mutex sLock;
extern int sInitCount;                   // guarded by sLock
extern ShellExtCache* sharedSpaceCache;  // guarded by sLock; owned

// Bounds on what one menu reply brings to the file manager. A real menu has a
// dozen items with labels of a few words; these are far above that and keep
// a runaway reply from building a menu that freezes the file manager.
constexpr unsigned kMaxMenuItems = 256;    // reply elements read; the rest dropped
constexpr size_t kMaxMenuTextBytes = 256;  // a label or submenu title, in bytes
constexpr size_t kMaxMenuIdBytes = 1024;   // an item's id; a longer one drops the item
// A reply that is no well-formed array is parsed whole (to tell valid JSON
// from broken) only up to this size; a larger one fails unparsed.
constexpr size_t kMaxParsedOtherReplyBytes = 64u << 10;
// Selections of past queries kept for the items of their menus. The file
// manager never releases the items of a menu it is given, so an item must not
// own its selection: it holds a weak reference to one of these.
constexpr size_t kKeptMenuSelections = 16;

// What a menu query or action may wait for the client, per attempt: the
// transport retries a timed-out request once.
constexpr unsigned kMenuTimeoutMs = 2000;

// A client's label made fit for the menu: bytes that are not UTF-8 become
// U+FFFD, and a text longer than kMaxMenuTextBytes is cut at a character
// boundary and ends with an ellipsis (U+2026), within that many bytes.
// Thread: any.
std::string fitMenuText(const std::string& text);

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

// A menu reply's body as the menu client reads it: only the first
// kMaxMenuItems elements of an array are parsed; labels and submenu titles
// go through fitMenuText; an element whose id is not UTF-8 or longer than
// kMaxMenuIdBytes is dropped, one that is no object skipped.
struct MenuReply {
    bool ok = false;       // JSON: an array, or another valid value (that brings no items)
    std::string error;     // why it is not, when !ok
    bool isArray = false;  // the reply is an array
    size_t total = 0;      // its elements
    size_t read = 0;       // the elements parsed: at most kMaxMenuItems
    std::vector<ExtMenuItem> items;  // the menu's items, default items first
    bool hasDefault = false;
    unsigned badIds = 0;   // items dropped: id not UTF-8
    unsigned longIds = 0;  // items dropped: id longer than kMaxMenuIdBytes
    // With keepElements: the elements parsed, in reply order, as they came.
    std::vector<Json::Value> elements;
};
// Thread: any.
MenuReply readMenuReply(const std::string& body, bool keepElements = false);

// The body of a menu query, without its "selection" (the caller puts the
// selection in, a JSON array of paths): "isDragDrop" and "selected" as the
// strings "true"/"false". Thread: any.
Json::Value menuQueryBody(bool selected, bool isDragDrop);
// The body of a menu action: the item's id and the selection it was chosen
// for (and the drop target when `drop`). Thread: any.
Json::Value menuActionBody(const std::string& id, const Json::Value& selection, bool drop = false,
                           const std::string& dropTarget = "");

// Cuts short a menu query from another thread (ShellExtMenuAPI::setMenuItems
// given this): the query running now, or the next one to begin before
// arm(), fails at once with the error "Shutdown". Thread: any; each call
// takes the cut's own lock, innermost.
class MenuQueryCut {
  public:
    MenuQueryCut() = default;
    MenuQueryCut(const MenuQueryCut&) = delete;
    MenuQueryCut& operator=(const MenuQueryCut&) = delete;

    void cut();
    // Forgets a cut: the next query runs.
    void arm();
    // True from cut() to the next arm().
    bool isCut();

  private:
    friend class ShellExtMenuAPI;
    // The query's connection while it runs; a cut query's is shut at once.
    void attach(HttpCon* con);
    void detach();
    // attach() for as long as it lives; nothing for a null cut.
    class Attached {
      public:
        Attached(MenuQueryCut* cut, HttpCon* con) : cut_(cut) {
            if (cut_ != nullptr) cut_->attach(con);
        }
        ~Attached() {
            if (cut_ != nullptr) cut_->detach();
        }
        Attached(const Attached&) = delete;
        Attached& operator=(const Attached&) = delete;

      private:
        MenuQueryCut* cut_;
    };

    std::mutex lock;
    HttpCon* con = nullptr;  // guarded by lock
    bool cutDone = false;    // guarded by lock
};

// The client of the context-menu service. An object is used by one thread at
// a time (the module's: the main thread, for actions; the menu worker's:
// that worker, for queries); init and reportSpaces take sLock.
class ShellExtMenuAPI {
  public:
    // What the client waits for and asks: the defaults are the contract's
    // (kMenuTimeoutMs); a test shortens them.
    struct Options {
        // A query's and an action's time-out per attempt.
        unsigned timeoutMs = kMenuTimeoutMs;
        // Asked when an action's reply asks for an error dialog: whether to
        // try again; null: NativeUtils::errorDialog.
        bool (*errorDialog)(const std::string& title, const std::string& text,
                            bool offerTryAgain) = nullptr;
    };

    ShellExtMenuAPI();
    ShellExtMenuAPI(const ShellExtMenuAPI&) = delete;
    ShellExtMenuAPI& operator=(const ShellExtMenuAPI&) = delete;

    // Stores the socket path; switches on traffic logging when the log level
    // is above 0. Takes sLock.
    void init(const char* pipe);
    // Replaces the options. Thread: the object's, between requests.
    void setOptions(const Options& options) { this->options = options; }
    const Options& getOptions() const { return options; }

    // Asks the client for the items of `paths` (POST /api/contextMenuItems,
    // Options::timeoutMs per attempt) and keeps them, default items first.
    // Only the first kMaxMenuItems elements of the reply are read (a reply
    // that is no array, or a broken one, over kMaxParsedOtherReplyBytes fails
    // without being parsed); labels and submenu titles go through
    // fitMenuText; an element whose id is not UTF-8 (the action request could
    // not carry it byte for byte) or longer than kMaxMenuIdBytes is dropped.
    // The selection is kept even when the query fails, in a new object; the
    // selections of the last kKeptMenuSelections queries stay as they were
    // for the items of their menus. True when the client answered. With
    // `cut`, another thread may cut the query short (MenuQueryCut): it then
    // fails, logged at LOG_INFO as "setMenuItems() : cut short".
    bool setMenuItems(const std::vector<std::string>& paths, bool selected, bool isDragDrop,
                      MenuQueryCut* cut = nullptr);

    unsigned menuItemCount() const;
    // The items of the last query, default items first. Valid until the next
    // setMenuItems.
    const std::vector<ExtMenuItem>& items() const { return menuItems; }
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
    // The same for an item that carries its own id and the selection its menu
    // was built for, whatever the list holds now. Options::timeoutMs per
    // attempt.
    bool performAction(const std::string& id, const Json::Value& selection, bool drop);

    // The item's id, sent back by the action; null when `index` is not below
    // the count. Valid until the next setMenuItems.
    const char* getMenuItemId(unsigned index) const;
    // The selection of the last query, for an item of a built menu: it stays
    // alive for the next kKeptMenuSelections - 1 queries, then expires.
    std::weak_ptr<const Json::Value> selectionHandle() const { return selection; }

    // For tests: the stored selection and the default flag.
    const Json::Value& getSelection() const { return *selection; }
    bool getHasDefault() const { return hasDefault; }

  private:
    // The follow-up action a successful reply may name; nothing on Linux.
    void handleAction(const char* action, Json::Value reply);

    // Reads the raw reply body of a menu query into menuItems (readMenuReply)
    // and logs what it dropped; false with *error set when it is not JSON.
    bool readItems(const std::string& body, std::string* error);

    bool isInitialized = false;
    bool logHttp = false;
    bool hasDefault = false;
    std::string namedPipe;
    std::vector<ExtMenuItem> menuItems;
    std::shared_ptr<Json::Value> selection = std::make_shared<Json::Value>();
    // The last kKeptMenuSelections selections, `selection` the newest.
    std::deque<std::shared_ptr<Json::Value>> keptSelections;
    std::string dropTarget;

    Options options;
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

    // Whom the shared cache tells which paths' states changed, when this
    // instance creates it (SpaceTables::setListener); null: nobody. It must
    // outlive the cache. Thread: main, before init.
    void setListener(StateListener* listener) { this->listener = listener; }
    // The waits of the workers of the shared cache, when this instance
    // creates it. Thread: main, before init.
    void setTimings(const ShellExtCache::Timings& timings) { this->timings = timings; }
    // Creates and starts the shared cache on the first call in the process,
    // telling the listener; later calls on other instances only count, so
    // sInitCount is the number of initialised instances alive. Thread: main.
    void init(const char* pipe);
    // An initialised instance stops counting: sInitCount goes down by one,
    // and the last one deletes the shared cache (stopping its workers and
    // waiting for them) under sLock. Nothing for an instance that is not
    // initialised; a later init counts it again. Thread: main.
    void release();
    // The cached state of a shown file's `path`: LK_OVERLAY_UNKNOWN without
    // a shared cache (the path is remembered as shown); otherwise the cache's
    // answer (which has the path remembered and fetched on a miss, as
    // urgent with `urgent`: a file likely on screen). *known, when given,
    // tells whether the answer is a stored state. Never waits for the
    // client. Thread: main. The string form spares the cache a copy of the
    // path.
    LKOverlay getFileOverlay(const char* path, bool urgent = false);
    LKOverlay getFileOverlay(const std::string& path, bool urgent = false, bool* known = nullptr);
    // Registers the shared cache's Spaces again.
    void reportSpaces();

  private:
    std::string namedPipe;
    bool initialized = false;           // guarded by sLock
    StateListener* listener = nullptr;  // main thread only
    ShellExtCache::Timings timings;     // main thread only
};
