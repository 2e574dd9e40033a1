#include "dolphin_menu_plugin.h"

#include <KFileItem>
#include <KFileItemListProperties>
#include <KPluginFactory>
#include <QAction>
#include <QFile>
#include <QMenu>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "dolphin_host.h"

K_PLUGIN_CLASS_WITH_JSON(LKFileItemActionPlugin, "dolphin_menu_plugin.json")

namespace {

// A client's label as menu text: "&" is Qt's mnemonic mark, so a label's
// own "&" is doubled to show as it is.
QString menuText(const char* label) {
    QString text = QString::fromUtf8(label);
    text.replace(QLatin1Char('&'), QLatin1String("&&"));
    return text;
}

// Builds the Larkspire menu as QMenus and QActions under `root`.
class QtMenuBuilder : public ShellExtProvider::MenuBuilder {
  public:
    explicit QtMenuBuilder(QMenu* root) : root_(root) {}

    void* addSubmenu(const char* title, unsigned) override {
        return root_->addMenu(menuText(title));
    }

    void addAction(void* menu, const char* label, unsigned,
                   std::unique_ptr<ShellExtProvider::MenuChoice> choice) override {
        QMenu* into = menu != nullptr ? static_cast<QMenu*>(menu) : root_;
        QAction* action = into->addAction(menuText(label));
        std::shared_ptr<const ShellExtProvider::MenuChoice> chosen(std::move(choice));
        QObject::connect(action, &QAction::triggered, action,
                         [chosen] { DolphinHost::choose(*chosen); });
    }

  private:
    QMenu* root_;
};

}  // namespace

LKFileItemActionPlugin::LKFileItemActionPlugin(QObject* parent, const QVariantList&)
    : KAbstractFileItemActionPlugin(parent) {
    DolphinHost::attach(nullptr);
}

LKFileItemActionPlugin::~LKFileItemActionPlugin() {
    delete lastMenu_;
}

QList<QAction*> LKFileItemActionPlugin::actions(const KFileItemListProperties& fileItemInfos,
                                                QWidget* parentWidget) {
    // The last menu is closed by now: a context menu runs to its end before
    // the next one is asked for.
    delete lastMenu_;
    std::vector<std::string> paths;
    for (const KFileItem& item : fileItemInfos.items()) {
        const QString local = item.localPath();
        if (local.isEmpty()) continue;
        const QByteArray bytes = QFile::encodeName(local);
        paths.emplace_back(bytes.constData(), static_cast<size_t>(bytes.size()));
    }
    auto* menu = new QMenu(parentWidget);
    QtMenuBuilder builder(menu);
    if (!DolphinHost::buildMenu(paths, &builder)) {
        delete menu;
        return {};
    }
    lastMenu_ = menu;
    auto* root = new QAction(menuText(DolphinHost::menuTitle()), menu);
    root->setMenu(menu);
    return {root};
}

#include "dolphin_menu_plugin.moc"
