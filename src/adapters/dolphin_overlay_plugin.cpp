#include "dolphin_overlay_plugin.h"

#include <QAbstractEventDispatcher>
#include <QFile>
#include <QHash>
#include <QUrl>
#include <QVector>
#include <string>

#include "dolphin_host.h"

namespace {

// The live plugin objects (Dolphin keeps one; more are served alike).
// Never destroyed: Qt deletes the plugin object from its own exit handler,
// after this library's static objects are gone. Main thread only.
QVector<LKOverlayIconPlugin*>& livePlugins() {
    static auto* plugins = new QVector<LKOverlayIconPlugin*>;
    return *plugins;
}

// The redraw being delivered: Dolphin asks getOverlays for its URL from
// inside the overlaysChanged emission, and gets the state the hand-off
// looked up. Main thread only.
struct Delivery {
    const char* path = nullptr;
    bool known = false;
    LKOverlay state = LK_OVERLAY_NONE;
};
Delivery g_delivery;

// The emblem list of an emblem name (a static string of the core), made
// once per name.
QStringList listOf(const char* emblem) {
    static QHash<const char*, QStringList> lists;
    if (emblem == nullptr) return {};
    auto found = lists.find(emblem);
    if (found == lists.end()) found = lists.insert(emblem, {QString::fromUtf8(emblem)});
    return found.value();
}

// The redraw of `path`: every plugin object tells Dolphin its new emblems.
// Dolphin ignores the list it is given and asks getOverlays at once, so the
// list is left empty.
void redraw(const char* path, bool known, LKOverlay state) {
    if (livePlugins().isEmpty()) return;
    const QUrl url = QUrl::fromLocalFile(QFile::decodeName(path));
    g_delivery = Delivery{path, known, state};
    const QVector<LKOverlayIconPlugin*> plugins = livePlugins();
    for (LKOverlayIconPlugin* plugin : plugins) Q_EMIT plugin->overlaysChanged(url, {});
    g_delivery = Delivery{};
}

}  // namespace

LKOverlayIconPlugin::LKOverlayIconPlugin(QObject* parent) : KOverlayIconPlugin(parent) {
    livePlugins().append(this);
    DolphinHost::attach(&redraw);
    // Qt's GLib dispatchers (QEventDispatcherGlib and those of its platform
    // plugins, which inherit it) run GLib's default main context.
    const QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance();
    DolphinHost::noteEventLoop(loop != nullptr && loop->inherits("QEventDispatcherGlib"));
}

LKOverlayIconPlugin::~LKOverlayIconPlugin() {
    livePlugins().removeAll(this);
}

QStringList LKOverlayIconPlugin::getOverlays(const QUrl& item) {
    if (!item.isLocalFile()) return {};
    const QByteArray local = QFile::encodeName(item.toLocalFile());
    const std::string path(local.constData(), static_cast<size_t>(local.size()));
    if (g_delivery.path != nullptr && path == g_delivery.path) {
        if (g_delivery.known) return listOf(DolphinHost::emblemOf(g_delivery.state));
        return listOf(DolphinHost::emblemFor(path, true));
    }
    return listOf(DolphinHost::emblemFor(path, false));
}
