// Dolphin's overlay-icon plugin: the emblem of each file in a Space, from
// memory, and the signal that makes Dolphin draw a changed one. Dolphin
// creates it with its first view and calls it on its main thread only.
#pragma once

#include <KOverlayIconPlugin>
#include <QStringList>

class QUrl;

// Dolphin loads the class itself (QPluginLoader::instance), so it carries
// the plugin metadata and a constructor without arguments.
class LKOverlayIconPlugin : public KOverlayIconPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.kde.overlayicon.larkspire" FILE "dolphin_overlay_plugin.json")

  public:
    explicit LKOverlayIconPlugin(QObject* parent = nullptr);
    ~LKOverlayIconPlugin() override;

    // The emblem names for `item`: one for a local file in a Space whose
    // state has an emblem, else none. Answers from memory; a state not known
    // yet is fetched in the background, and overlaysChanged follows when it
    // arrives. Thread: main.
    QStringList getOverlays(const QUrl& item) override;
};
