// Dolphin's file-item-action plugin: the "Larkspire" entry of the context
// menu, with the client's items and submenus for the selection. Dolphin
// loads it when the first context menu opens and calls it on its main
// thread, once per menu.
#pragma once

#include <KAbstractFileItemActionPlugin>
#include <QList>
#include <QPointer>
#include <QVariantList>

class KFileItemListProperties;
class QAction;
class QMenu;
class QWidget;

class LKFileItemActionPlugin : public KAbstractFileItemActionPlugin {
    Q_OBJECT

  public:
    LKFileItemActionPlugin(QObject* parent, const QVariantList& args);
    ~LKFileItemActionPlugin() override;

    // The "Larkspire" entry for the selection's local files (one action with
    // a submenu), or none when the selection has no local file, the client
    // offers no item or does not answer in time. Blocks for at most the menu
    // query's time-out. Each item posts its own id with this selection when
    // chosen. The previous menu's objects are deleted: `parentWidget` (the
    // main window, which would own them until it closes) only parents them.
    // Thread: main.
    QList<QAction*> actions(const KFileItemListProperties& fileItemInfos,
                            QWidget* parentWidget) override;

  private:
    QPointer<QMenu> lastMenu_;  // owns the last menu's submenus and actions
};
