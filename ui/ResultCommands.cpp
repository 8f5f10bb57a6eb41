// The results grid's popup menu and keys, and the commands on single files
// behind them: rename, open with the desktop's program, locate in the file
// manager, properties and Delete from Disk.
#include "ui/MainUnit.h"

#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/services/DialogHost.h"
#include "core/services/VXUtils.h"
#include "platform/FileManager.h"
#include "ui/GridSeam.h"
#include "ui/SmallDialogs.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QShortcut>

namespace {

TDImage* FileAt(TGridSeam* grid, int row)
{
    return static_cast<TDImage*>(grid->RowObject(row));
}

// How far right of the row's left edge a menu opened from the keyboard starts.
constexpr int kKeyboardMenuIndent = 16;

bool IsFirstOfGroup(const TDImage* f)
{
    return !f || !f->FGroup || (f->FGroup->Count() > 0 && f->FGroup->FItems.front() == f);
}

// Lets a key act on the list only when it went down there. A key still held
// when a dialog over the window closes (Return that picked a project from the
// dialog's completer) goes on repeating into the list the focus returns to;
// those repeats, and the release that ends them, were meant for the dialog.
// The window system repeats a held key as a release and a press with the
// same time stamp, which is not always flagged as a repeat: the time stamp
// tells it too.
class TKeyStartedHere : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            const bool repeat = key->isAutoRepeat()
                || (key->timestamp() != 0 && key->key() == FReleasedKey && key->timestamp() == FReleasedAt);
            if (!repeat) {
                FDown.insert(key->key());
                return false;
            }
            return !FDown.contains(key->key());
        }
        case QEvent::KeyRelease: {
            const auto* key = static_cast<QKeyEvent*>(event);
            FReleasedKey = key->key();
            FReleasedAt = key->timestamp();
            // Kept as down: a release may be the first half of a repeat.
            return !FDown.contains(key->key());
        }
        case QEvent::FocusOut:
            // A key held while the focus was away was pressed for somewhere else.
            FDown.clear();
            return false;
        default: return QObject::eventFilter(watched, event);
        }
    }

private:
    QSet<int> FDown;
    int FReleasedKey = 0;
    quint64 FReleasedAt = 0;
};

} // namespace

void TMainForm::ConnectResultCommands()
{
    FDupGridPopupMenu = new QMenu(this);
    FDupGridPopupMenu->setObjectName(QStringLiteral("DupGridPopupMenu"));
    QMenu* menu = FDupGridPopupMenu;

    // An item of the popup whose key works while the grid has the focus.
    auto item = [this](QMenu* into, const char* name, const QString& caption, const QKeySequence& keys,
                       void (TMainForm::*run)()) {
        auto* a = new QAction(caption, FDupGrid);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcut(keys);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        if (run)
            connect(a, &QAction::triggered, this, run);
        FDupGrid->addAction(a);
        into->addAction(a);
        FActions.insert(a->objectName(), a);
        return a;
    };
    // An item that runs one of the check commands, whose own action holds the key.
    auto proxy = [this](QMenu* into, const char* name, const QString& caption, const char* source) {
        QAction* s = FActions.value(QString::fromLatin1(source));
        auto* a = into->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcut(s->shortcut());
        a->setShortcutContext(Qt::WidgetShortcut);
        connect(a, &QAction::triggered, s, &QAction::trigger);
        return a;
    };

    // Play and the tag items belong to the preview; they connect to these
    // actions by name.
    QAction* play = item(menu, "OpenMenu", QStringLiteral("Play"), QKeySequence(Qt::Key_F8), nullptr);
    menu->setDefaultAction(play);
    item(menu, "OpenShellMenu", QStringLiteral("Open with Associated Program"), {}, &TMainForm::OpenShellMenuClick);
    menu->addSeparator();
    item(menu, "RenameFileMenu", QStringLiteral("Rename..."), QKeySequence(Qt::Key_F2), &TMainForm::RenameFileMenuClick);
    menu->addSeparator();
    item(menu, "RemoveFromListMenu", QStringLiteral("Remove from List..."), QKeySequence(Qt::Key_Delete),
         &TMainForm::RemoveFromListMenuClick);
    item(menu, "RemoveGroupMenu", QStringLiteral("Remove Group from List..."), {}, &TMainForm::RemoveGroupMenuClick);
    menu->addSeparator();
    item(menu, "DeleteImageMenu", QStringLiteral("Delete from Disk..."), QKeySequence(Qt::SHIFT | Qt::Key_Delete),
         &TMainForm::DeleteImageMenuClick);
    menu->addSeparator();
    item(menu, "CopyTags1", QStringLiteral("Copy Tags"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), nullptr);
    item(menu, "PasteTags1", QStringLiteral("Paste Tags"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V), nullptr);
    item(menu, "SaveFile1", QStringLiteral("Save File"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W), nullptr);
    menu->addSeparator();
    item(menu, "ExploreFolderMenu", QStringLiteral("Locate in File Manager"), {}, &TMainForm::ExploreFolderMenuClick);
    menu->addSeparator();
    QMenu* check = menu->addMenu(QStringLiteral("Check"));
    check->setObjectName(QStringLiteral("CheckMenu"));
    proxy(check, "CheckAllExceptExcludedPopup", QStringLiteral("All Except Excluded"), "CheckAllExceptExcludedMenu");
    proxy(check, "CheckSelectedPopup", QStringLiteral("Selected"), "CheckSelectedMenu");
    check->addSeparator();
    proxy(check, "CheckAllInCurrentFolderPopup", QStringLiteral("All in This Folder"), "CheckAllInCurrentFolderMenu");
    proxy(check, "CheckAllInCurrentFolderandSubfoldersPopup", QStringLiteral("All in This Folder and Subfolders"),
          "CheckAllInCurrentFolderandSubfoldersMenu");
    proxy(menu, "UncheckSelectedPopup", QStringLiteral("Uncheck Selected"), "UncheckSelectedMenu");
    proxy(menu, "InvertSelectedPopup", QStringLiteral("Invert Selected"), "InvertSelectedMenu");
    menu->addSeparator();
    item(menu, "PropertiesPopupMenu", QStringLiteral("Properties"), QKeySequence(Qt::ALT | Qt::Key_Return),
         &TMainForm::PropertiesPopupMenuClick);

    FDupGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(FDupGrid, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        DupGridPopupMenuPopup();
        FDupGridPopupMenu->popup(FDupGrid->viewport()->mapToGlobal(pos));
    });
    // From the keyboard (the Menu key, Shift+F10) the menu opens at the
    // focused row rather than wherever the pointer is.
    auto* shiftF10 = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), this);
    connect(shiftF10, &QShortcut::activated, this, [] {
        QWidget* focused = QApplication::focusWidget();
        if (!focused)
            return;
        const QPoint pos = focused->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, pos, focused->mapToGlobal(pos));
        QApplication::sendEvent(focused, &menu);
    });
    // The items' keys work as before once the menu is gone, whatever it showed.
    connect(FDupGridPopupMenu, &QMenu::aboutToHide, this, [this] {
        for (auto it = FPopupEnabled.cbegin(); it != FPopupEnabled.cend(); ++it)
            if (it.key())
                it.key()->setEnabled(it.value());
        FPopupEnabled.clear();
    });
    if (QAction* exportItem = findChild<QAction*>(QStringLiteral("MenuFileExport"))) {
        exportItem->setEnabled(true);
        connect(exportItem, &QAction::triggered, this, &TMainForm::MenuFileExportClick);
    }
    connect(FPerformActionButton, &QPushButton::clicked, this, &TMainForm::PerformActionButtonClick);
    FDupGrid->OnKeyDown = [this](TGxCustomGridControl*, int& key, Qt::KeyboardModifiers shift) {
        DupGridKeyDown(key, shift);
    };
    FDupGrid->installEventFilter(new TKeyStartedHere(FDupGrid));
}

void TMainForm::DupGridPopupMenuPopup()
{
    const bool focused = FDupGrid->FocusedRow() >= 0 && FDupGrid->FocusedRow() < FDupGrid->RowCount();
    QList<QAction*> items = FDupGridPopupMenu->actions();
    items += FDupGridPopupMenu->findChild<QMenu*>(QStringLiteral("CheckMenu"))->actions();
    for (QAction* a : items) {
        if (a->isSeparator())
            continue;
        if (!FPopupEnabled.contains(a))
            FPopupEnabled.insert(a, a->isEnabled());
        a->setEnabled(focused);
    }
}

void TMainForm::DupGridPopupAtFocusedRow()
{
    // Below the focused row's file name (or the top of the list without one).
    const TRect body = FDupGrid->GetBodyRect();
    QPoint at(body.Left + kKeyboardMenuIndent, body.Top);
    const int row = FDupGrid->FocusedRow();
    if (row >= 0 && row < FDupGrid->RowCount()) {
        FDupGrid->ScrollRowIntoView(row);
        const TRect rowRect = FDupGrid->GetRowRect(row);
        int left = body.Left;
        if (FDupGrid->ColumnVisible(1))
            left = qBound(body.Left, FDupGrid->GetCellRect(1, row).Left, body.Right - kKeyboardMenuIndent);
        at = QPoint(left + kKeyboardMenuIndent, qMin(rowRect.Bottom, body.Bottom));
    }
    DupGridPopupMenuPopup();
    FDupGridPopupMenu->popup(FDupGrid->viewport()->mapToGlobal(at));
}

void TMainForm::DupGridKeyDown(int& key, Qt::KeyboardModifiers shift)
{
    if (FDupGrid->Editing() || (shift & (Qt::ControlModifier | Qt::AltModifier)))
        return;
    const int rows = FDupGrid->RowCount();
    const int focused = FDupGrid->FocusedRow();
    const bool hasFocused = focused >= 0 && focused < rows;
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        key = 0;
        if (hasFocused)
            Action(QStringLiteral("OpenMenu"))->trigger();
        return;
    case Qt::Key_Space: {
        // In the check-box column the grid toggles the box itself and the
        // change handler follows.
        if (!hasFocused || FDupGrid->GetSelectedCell().x() == 0)
            return;
        key = 0;
        TDImage* f = FileAt(FDupGrid, focused);
        if (!f)
            return;
        f->FState = f->FState != 0 ? 0 : 2;
        FDupGrid->SetCell(0, focused, f->FState != 0 ? 1 : 0);
        FDupGrid->viewport()->update();
        UpdateCaption(true);
        UpdateCheckedSummary();
        return;
    }
    case Qt::Key_Left:
    case Qt::Key_B: {
        key = 0;
        if (!hasFocused || focused == 0 || FDupGrid->SelectedRows().isEmpty())
            return;
        int row = focused;
        const TDGroup* group = FileAt(FDupGrid, row) ? FileAt(FDupGrid, row)->FGroup : nullptr;
        while (row > 0 && FileAt(FDupGrid, row) && FileAt(FDupGrid, row)->FGroup == group)
            --row;
        while (row > 0 && !IsFirstOfGroup(FileAt(FDupGrid, row)))
            --row;
        FDupGrid->SetFocusedRow(row);
        return;
    }
    case Qt::Key_Right:
    case Qt::Key_F: {
        key = 0;
        if (!hasFocused || focused == rows - 1 || FDupGrid->SelectedRows().isEmpty())
            return;
        int row = focused;
        const TDGroup* group = FileAt(FDupGrid, row) ? FileAt(FDupGrid, row)->FGroup : nullptr;
        while (row < rows - 1 && FileAt(FDupGrid, row) && FileAt(FDupGrid, row)->FGroup == group)
            ++row;
        while (row < rows - 1 && !IsFirstOfGroup(FileAt(FDupGrid, row)))
            ++row;
        FDupGrid->SetFocusedRow(row);
        return;
    }
    default:
        return;
    }
}

void TMainForm::RenameFileMenuClick()
{
    const int focused = FDupGrid->FocusedRow();
    if (focused < 0 || focused >= FDupGrid->RowCount() || FDupGrid->SelectedRows().size() != 1)
        return;
    TDImage* f = FileAt(FDupGrid, focused);
    if (!f)
        return;
    TRenameFileForm form(StripLongPathPrefix(f->FullName()), this);
    if (RunDialog(form) != QDialog::Accepted || form.NewPath().isEmpty())
        return;
    f->SetFullName(AddLongPathPrefix(form.NewPath()));
    FDupGrid->viewport()->update();
    UpdateCaption(true);
}

void TMainForm::PropertiesPopupMenuClick()
{
    const int focused = FDupGrid->FocusedRow();
    TDImage* f = focused >= 0 && focused < FDupGrid->RowCount() ? FileAt(FDupGrid, focused) : nullptr;
    if (!f)
        return;
    const QString path = StripLongPathPrefix(f->FullName());
    if (!qm::filemanager::showItemProperties(path))
        ShowErrorBox(QStringLiteral("No file manager answered, so the properties of this file cannot be shown:\r\n")
                     + path);
}

void TMainForm::OpenShellMenuClick()
{
    const int focused = FDupGrid->FocusedRow();
    TDImage* f = focused >= 0 && focused < FDupGrid->RowCount() ? FileAt(FDupGrid, focused) : nullptr;
    if (!f)
        return;
    const QString path = StripLongPathPrefix(f->FullName());
    OpenUrlOrReport(QUrl::fromLocalFile(path), path);
}

void TMainForm::ExploreFolderMenuClick()
{
    const int focused = FDupGrid->FocusedRow();
    TDImage* f = focused >= 0 && focused < FDupGrid->RowCount() ? FileAt(FDupGrid, focused) : nullptr;
    if (!f)
        return;
    const QString path = StripLongPathPrefix(f->FullName());
    if (qm::filemanager::showItems(path))
        return;
    // No file manager on the bus: the folder alone, through the opener.
    OpenUrlOrReport(QUrl::fromLocalFile(f->FolderName()), f->FolderName());
}

void TMainForm::DeleteImageMenuClick()
{
    if (FDupGrid->SelectedRows().isEmpty())
        return;
    RemoveSelectedRows(true, [] { return ConfirmBox(QStringLiteral("Do you want to move the selected files to the Trash?")); });
}
