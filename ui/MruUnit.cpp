// Loading, saving and showing the recent projects.
#include "ui/MruUnit.h"

#include "core/dialogs/VXDialogs.h"
#include "platform/Registry.h"
#include "ui/WindowPath.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QMenu>

#include <cstdio>
#include <exception>

using qm::registry::Registry;
using qm::registry::RegValue;

TMostRecentFiles::TMostRecentFiles(QObject* parent) : QObject(parent) {}

TMostRecentFiles::~TMostRecentFiles()
{
    if (FRegPath.trimmed().isEmpty())
        return;
    try {
        SaveToRegistry();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Quavermint: the recent projects were not saved: %s\n", e.what());
    }
}

void TMostRecentFiles::SetMaxFiles(unsigned count)
{
    FMaxFiles = qBound(1u, count, 8u);
    RebuildMenu();
}

void TMostRecentFiles::SetShowFullPath(bool full)
{
    FShowFullPath = full;
    RebuildMenu();
}

void TMostRecentFiles::SetOwnerMenu(QMenu* menu)
{
    FMenu = menu;
    RebuildMenu();
}

void TMostRecentFiles::SetMenuPosition(unsigned position)
{
    FMenuPosition = position;
    RebuildMenu();
}

void TMostRecentFiles::SetOwnerPopupMenu(QMenu* menu)
{
    FPopup = menu;
    RebuildMenu();
}

void TMostRecentFiles::SetRegPath(const QString& key)
{
    FRegPath = key;
    if (!key.trimmed().isEmpty())
        LoadFromRegistry();
}

void TMostRecentFiles::LoadFromRegistry()
{
    FFiles.clear();
    Registry& store = Registry::instance();
    if (store.keyExists(FRegPath)) {
        for (unsigned k = 1; k <= FMaxFiles; ++k) {
            // The list ends at the first slot that is not there.
            const auto value = store.readString(FRegPath, QStringLiteral("MRU%1").arg(k));
            if (!value)
                break;
            if (value->trimmed().isEmpty() || (RemoveMissingFiles && !QFileInfo::exists(*value)))
                continue;
            FFiles << *value;
        }
    }
    RebuildMenu();
}

void TMostRecentFiles::SaveToRegistry() const
{
    Registry& store = Registry::instance();
    Registry::Batch batch(store);
    for (unsigned k = 1; k <= FMaxFiles; ++k)
        store.setValue(FRegPath, QStringLiteral("MRU%1").arg(k),
                       RegValue::string(int(k) <= FFiles.size() ? FFiles[k - 1] : QString()));
    batch.commit();
}

void TMostRecentFiles::RebuildMenu()
{
    if (!FMenu)
        return;
    for (QAction* a : FMenu->actions())
        if (a->data().toInt() == kItemTag) {
            FMenu->removeAction(a);
            a->deleteLater();
        }
    if (FPopup)
        FPopup->clear();
    FMenu->setEnabled(!FFiles.isEmpty());
    if (FFiles.isEmpty())
        return;
    const QList<QAction*> own = FMenu->actions();
    const int position = qMin(int(FMenuPosition), int(own.size()));
    QList<QAction*> made;
    auto separator = [&] {
        auto* a = new QAction(FMenu);
        a->setSeparator(true);
        made << a;
    };
    if (position > 0 && !own[position - 1]->isSeparator())
        separator();
    for (int i = 0; i < FFiles.size(); ++i) {
        QString shown = FShowFullPath ? FFiles[i] : QFileInfo(FFiles[i]).fileName();
        // A "&" in a path shows as itself.
        shown.replace(u'&', QStringLiteral("&&"));
        auto* a = new QAction(QStringLiteral("&%1  %2").arg(i + 1).arg(shown), FMenu);
        connect(a, &QAction::triggered, this, [this, i] { Choose(i); });
        made << a;
    }
    if (position < own.size() && !own[position]->isSeparator())
        separator();
    QAction* before = position < own.size() ? own[position] : nullptr;
    for (QAction* a : made) {
        a->setData(kItemTag);
        FMenu->insertAction(before, a);
        // The popup shows the same items; they leave both menus together.
        if (FPopup)
            FPopup->addAction(a);
    }
}

void TMostRecentFiles::AddFile(const QString& fileName)
{
    // A list no menu shows is not a list of recent files yet.
    if (!FMenu)
        return;
    if (!FFiles.isEmpty() && FFiles.first() == fileName)
        return;
    // Paths are compared as the file system does: case-sensitively.
    FFiles.removeAll(fileName);
    FFiles.prepend(fileName);
    while (FFiles.size() > int(FMaxFiles))
        FFiles.removeLast();
    RebuildMenu();
}

void TMostRecentFiles::Choose(int index)
{
    if (index < 0 || index >= FFiles.size() || !OnMenuClick)
        return;
    const QString file = FFiles[index];
    if (QFileInfo::exists(file)) {
        if (index > 0) {
            FFiles.move(index, 0);
            RebuildMenu();
        }
        OnMenuClick(file);
        return;
    }
    // The message waits for the user, and what runs meanwhile may change
    // the list (a scan's end adds its project) or free it (the window
    // closes): the missing file is looked up again, by name, afterwards.
    const QPointer<TMostRecentFiles> alive(this);
    if (OnFileNotExist)
        OnFileNotExist(file);
    else
        ShowMessageBox(QMessageBox::Information, ApplicationTitle(),
                       QStringLiteral("The file ...\n\"%1\"\nno longer exists.").arg(file), QMessageBox::Ok,
                       qobject_cast<QWidget*>(parent()));
    if (!alive)
        return;
    FFiles.removeAll(file);
    RebuildMenu();
}
