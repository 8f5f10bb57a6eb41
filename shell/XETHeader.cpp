// The explorer tree's detail columns: building the header for the root
// folder, the texts and the order of each column kind, header clicks, the
// per-folder column layout in the check storage, and the column menu.
#include "shell/XETHeader.h"

#include "platform/ShellFolder.h"
#include "shell/ColumnForm.h"
#include "shell/NodeStorage.h"
#include "shell/VXExplorerTree.h"
#include "shell/XETViews.h"

#include <QByteArray>
#include <QPointer>

#include <algorithm>
#include <exception>
#include <numeric>

namespace {

struct ColumnKindInfo {
    const char* title;
    int width;
};
// Titles and default widths (pixels at 96 dpi) by kind.
constexpr ColumnKindInfo kColumnKinds[] = {
    {"Name", 180}, {"Size", 96},       {"Type", 120}, {"Modified", 120}, {"Accessed", 180},
    {"Created", 120}, {"Attributes", 60}, {"Path", 150}, {"DOS Name", 80},  {"Custom", 80},
};
// The explorer's fixed set: five shown, four hidden.
constexpr TColumnDetails kXETShown[] = {cdFileName, cdSize, cdType, cdModified, cdAttributes};
constexpr TColumnDetails kXETHidden[] = {cdAccessed, cdCreated, cdDOSName, cdPath};


void showColumn(TDataTreeColumn& column, bool visible)
{
    TDTColumnOptions options = column.Options();
    if (visible)
        options += coVisible;
    else
        options -= coVisible;
    column.SetOptions(options);
}

} // namespace

QString ColumnDetailsTitle(TColumnDetails kind)
{
    return kind <= cdCustom ? QString::fromLatin1(kColumnKinds[kind].title) : QString();
}

int ColumnDetailsWidth(TColumnDetails kind)
{
    return kind <= cdCustom ? kColumnKinds[kind].width : 80;
}

// ---- The header and its columns ----

TXETHeader::TXETHeader(TCustomVXExplorerTree* owner) : TDTHeader(owner) {}

TCustomVXExplorerTree* TXETHeader::Tree() const
{
    return static_cast<TCustomVXExplorerTree*>(Treeview());
}

bool TXETHeader::CanWriteColumns() const
{
    return Tree()->ColumnDetails() != cdShellColumns;
}

void TXETHeader::LoadFromStream(THeaderRecordReader& stream)
{
    std::vector<TColumnDetails> kinds;
    for (TColumnIndex i = 0; i < ColumnCount(); ++i) {
        const auto* column = dynamic_cast<const TXETColumn*>(&Columns()[i]);
        kinds.push_back(column ? column->FColumnDetails : cdFileName);
    }
    // Also when the record turns out damaged: the columns read so far stay.
    struct KeepKinds {
        TXETHeader* header;
        const std::vector<TColumnDetails>& kinds;
        ~KeepKinds()
        {
            const int count = std::min(header->ColumnCount(), int(kinds.size()));
            for (TColumnIndex i = 0; i < count; ++i)
                if (auto* column = dynamic_cast<TXETColumn*>(&header->Columns()[i]))
                    column->FColumnDetails = kinds[size_t(i)];
        }
    } keep{this, kinds};
    TDTHeader::LoadFromStream(stream);
}

TXETColumn::TXETColumn(TDataTreeColumns& owner, TColumnIndex index) : TDataTreeColumn(owner, index)
{
    SetText(ColumnDetailsTitle(cdFileName));
    SetWidth(200);
}

TCustomVXExplorerTree* TXETColumn::Tree() const
{
    const auto* header = dynamic_cast<const TDTHeader*>(&Owner().Host());
    return header ? dynamic_cast<TCustomVXExplorerTree*>(header->Treeview()) : nullptr;
}

void TXETColumn::Assign(const TDataTreeColumn& source)
{
    TDataTreeColumn::Assign(source);
    if (const auto* other = dynamic_cast<const TXETColumn*>(&source))
        FColumnDetails = other->FColumnDetails;
}

void TXETColumn::SetColumnDetails(TColumnDetails value)
{
    if (value != FColumnDetails)
        takeDetails(value);
}

void TXETColumn::takeDetails(TColumnDetails value)
{
    TCustomVXExplorerTree* tree = Tree();
    // The shell's columns keep their own titles and widths.
    if (tree && tree->ColumnDetails() == cdShellColumns) {
        FColumnDetails = cdCustom;
        return;
    }
    FColumnDetails = value;
    SetText(ColumnDetailsTitle(value));
    if (!Owner().Host().Loading())
        SetWidth(ColumnDetailsWidth(value));
    if (value == cdSize && tree && (tree->XETShellOptions() & toRightAlignSizeColumn))
        SetAlignment(taRightJustify);
    if (tree)
        tree->viewport()->update();
}

// ---- The tree's side ----

TNamespace* TCustomVXExplorerTree::HeaderNamespace()
{
    if (TNamespace* shown = RootListNamespace())
        return shown;
    return FRootFolderNamespace.get();
}

void TCustomVXExplorerTree::SetColumnDetails(TColumnDetailType value)
{
    if (value == FColumnDetails)
        return;
    FColumnDetails = value;
    TDTHeaderOptions options = Header().Options();
    Header().Columns().Clear();
    FShellColumnCount = 0;
    FColumnManager.reset();
    if (value == cdUser) {
        options -= hoVisible;
        Header().SetOptions(options);
        return;
    }
    options += hoVisible;
    Header().SetOptions(options);
    RebuildHeader(HeaderNamespace());
}

void TCustomVXExplorerTree::RebuildHeader(TNamespace* ns)
{
    if (FColumnDetails == cdShellColumns)
        RebuildShellHeader(ns);
    else if (FColumnDetails == cdXETColumns)
        RebuildXETHeader(ns);
}

void TCustomVXExplorerTree::RebuildXETHeader(TNamespace*)
{
    // Width changes meanwhile are not stored.
    const TTreeMemberScope rebuilding(TreeEventWatchHead(this), FRebuildingHeader, true);
    Header().Columns().Clear();
    FShellColumnCount = 0;
    FColumnManager.reset();
    const auto add = [this](TColumnDetails kind, bool visible) {
        TDataTreeColumn& column = Header().Columns().AddColumn();
        // The first kind is the one a column starts with: take its width too.
        if (auto* xet = dynamic_cast<TXETColumn*>(&column))
            xet->takeDetails(kind);
        showColumn(column, visible);
    };
    for (TColumnDetails kind : kXETShown)
        add(kind, true);
    for (TColumnDetails kind : kXETHidden)
        add(kind, false);
    DoHeaderRebuild();
}

int TCustomVXExplorerTree::DefaultColumnWidth(TNamespace* ns, int column, int detailColumns) const
{
    // The table is in pixels at 96 dpi; the screen's density scales it.
    const int dpi = logicalDpiX() > 0 ? logicalDpiX() : 96;
    const auto scaled = [dpi](int width) { return (width * dpi + 48) / 96; };
    if (ns->IsMyComputer() && column < 4) {
        constexpr int widths[] = {180, 120, 96, 96};
        return scaled(widths[column]);
    }
    if ((ns->IsNetwork() || ns->IsUnderNetwork()) && detailColumns < 3 && column < 2)
        return scaled(column == 0 ? 180 : 300);
    return scaled(column < int(std::size(DefaultDetailColumnWidths)) ? DefaultDetailColumnWidths[column] : 120);
}

void TCustomVXExplorerTree::RebuildShellHeader(TNamespace* ns)
{
    if (!ns || FColumnDetails != cdShellColumns)
        return;
    TSortDirection direction = Header().SortDirection();
    TColumnIndex sortColumn = Header().SortColumn();
    if (!(FXETMiscOptions & toPersistListviewColumnSort)) {
        sortColumn = Header().ColumnCount() > 0 ? 0 : NoColumn;
        direction = sdAscending;
    }
    // Width changes meanwhile are not stored.
    const TTreeMemberScope rebuilding(TreeEventWatchHead(this), FRebuildingHeader, true);
    BeginUpdate();
    // The update ends and the sort column comes back also when a handler
    // fails on the way (the tree is sorted only on the normal way out); the
    // end is a step of its own, never a destructor that could throw.
    bool built = false;
    RunThenFinish(
        "ending a rebuild of the header",
        [&] {
            FShellColumnCount = 0;
            Header().Columns().Clear();
            FColumnManager.reset();
            TDTHeaderOptions options = Header().Options();
            options += hoVisible;
            Header().SetOptions(options);
            const int count = ns->DetailsSupportedColumns();
            for (int i = 0; i < count; ++i) {
                TDataTreeColumn& column = Header().Columns().AddColumn();
                column.SetText(ns->DetailsColumnTitle(i));
                if (i == 1 && (FXETShellOptions & toRightAlignSizeColumn) && ns->GetFileSystem())
                    column.SetAlignment(taRightJustify);
                column.SetWidth(DefaultColumnWidth(ns, i, count));
                if (auto* xet = dynamic_cast<TXETColumn*>(&column))
                    xet->SetColumnDetails(cdCustom);
                // Bit 3 of a column's state: shown by default.
                showColumn(column, ns->DetailsGetDefaultColumnState(i) & 0x08);
                ++FShellColumnCount;
            }
            DoHeaderRebuild();
            RestoreColumnLayout();
            built = true;
        },
        [&] {
            EndUpdate();
            TDTHeader& header = Header();
            if (sortColumn < header.ColumnCount()) {
                header.ApplySortColumn(sortColumn, direction);
                header.SetSortDirection(direction);
            }
            if (built && header.SortColumn() >= 0)
                SortTree(header.SortColumn(), header.SortDirection(), false);
        });
}

std::unique_ptr<TDTHeader> TCustomVXExplorerTree::GetHeaderClass()
{
    return std::make_unique<TXETHeader>(this);
}

std::unique_ptr<TDataTreeColumn> TCustomVXExplorerTree::GetColumnClass(TDataTreeColumns& owner, TColumnIndex index)
{
    return std::make_unique<TXETColumn>(owner, index);
}

TXETColumn* TCustomVXExplorerTree::XETColumn(TColumnIndex column) const
{
    return Header().Columns().IsValidColumn(column) ? dynamic_cast<TXETColumn*>(&Header().Columns()[column]) : nullptr;
}

TColumnDetails TCustomVXExplorerTree::columnKind(TColumnIndex column) const
{
    const TXETColumn* xet = XETColumn(column);
    return xet ? xet->ColumnDetails() : cdFileName;
}

void TCustomVXExplorerTree::SetFileSizeFormat(TFileSizeFormat value)
{
    if (value == FFileSizeFormat)
        return;
    FFileSizeFormat = value;
    viewport()->update();
}

void TCustomVXExplorerTree::SetFileSort(TFileSort value)
{
    if (value == FFileSort)
        return;
    FFileSort = value;
    // A list sorted by the Type column takes the new order at once.
    if (Header().SortColumn() == 2)
        SortTree(2, Header().SortDirection());
}

QString TCustomVXExplorerTree::ColumnText(TNamespace* ns, TColumnIndex column)
{
    if (FColumnDetails == cdShellColumns)
        return column < FShellColumnCount ? ns->DetailsOf(column) : QString();
    switch (columnKind(column)) {
    case cdFileName: return ns->GetNameInFolder();
    case cdSize:
        switch (FFileSizeFormat) {
        case fsfActual: return ns->GetSizeOfFile();
        case fsfDiskUsage: return ns->GetSizeOfFileDiskUsage();
        default: return ns->GetSizeOfFileKB();
        }
    case cdType: return ns->GetFileType();
    case cdModified: return ns->GetLastWriteTime();
    case cdAccessed: return ns->GetLastAccessTime();
    case cdCreated: return ns->GetCreationTime();
    case cdAttributes: return ns->GetAttributesString();
    case cdPath: return ns->GetNameParseAddress();
    case cdDOSName: return ns->GetShortFileName();
    case cdCustom: break;
    }
    return {};
}

int TCustomVXExplorerTree::CompareColumn(PDataNode node1, PDataNode node2, TNamespace* a, TNamespace* b,
                                         TColumnIndex column)
{
    // Folders before files whatever the column, then the column's value,
    // then the folder's own order of the names.
    TShellSortHelper sorter;
    sorter.FileSort = FFileSort;
    const auto byText = [&](const QString& x, const QString& y) { return sorter.CompareStrings(x, y, a, b); };
    TColumnDetails kind = columnKind(column);
    if (column <= 0)
        kind = cdFileName;
    else if (FColumnDetails == cdShellColumns) {
        // The shell's columns are the built-in details, in that order; a
        // further shell column orders by its text, and a column after the
        // shell's is the application's to compare.
        constexpr TColumnDetails kDetails[] = {cdFileName, cdSize, cdType, cdModified, cdAttributes};
        if (column >= FShellColumnCount)
            kind = cdCustom;
        else if (column >= int(std::size(kDetails)))
            return byText(a->DetailsOf(column), b->DetailsOf(column));
        else
            kind = kDetails[column];
    }
    switch (kind) {
    case cdFileName: return sorter.CompareIDs(0, a, b);
    case cdSize: return sorter.CompareSize(a, b);
    case cdType: return sorter.CompareType(a, b);
    case cdModified: return sorter.CompareTime(a->GetLastWriteTimeRaw(), b->GetLastWriteTimeRaw(), a, b);
    case cdAccessed: return sorter.CompareTime(a->GetLastAccessTimeRaw(), b->GetLastAccessTimeRaw(), a, b);
    case cdCreated: return sorter.CompareTime(a->GetCreationTimeRaw(), b->GetCreationTimeRaw(), a, b);
    case cdAttributes: return byText(a->GetAttributesString(), b->GetAttributesString());
    case cdPath: return byText(a->GetNameParseAddress(), b->GetNameParseAddress());
    case cdDOSName: return byText(a->GetShortFileName(), b->GetShortFileName());
    case cdCustom: {
        int result = 0;
        DoCustomColumnCompare(column, node1, node2, result);
        return result;
    }
    default: break;
    }
    return 0;
}

void TCustomVXExplorerTree::DoCustomColumnCompare(TColumnIndex column, PDataNode node1, PDataNode node2, int& result)
{
    if (OnCustomColumnCompare)
        OnCustomColumnCompare(this, column, node1, node2, result);
}

void TCustomVXExplorerTree::DoHeaderRebuild()
{
    if (OnHeaderRebuild)
        OnHeaderRebuild(this, &Header());
}

void TCustomVXExplorerTree::DoColumnUserChangedVisiblility()
{
    if (OnColumnUserChangedVisiblility)
        OnColumnUserChangedVisiblility(this);
}

bool TCustomVXExplorerTree::columnLayoutKept()
{
    return Header().ColumnCount() > 0 && (FXETMiscOptions & toPersistentColumns) && FColumnDetails == cdShellColumns;
}

void TCustomVXExplorerTree::RestoreColumnLayout()
{
    if (!columnLayoutKept())
        return;
    // Width changes meanwhile are not stored.
    const TTreeMemberScope rebuilding(TreeEventWatchHead(this), FRebuildingHeader, true);
    TNamespace* folder = RootListNamespace();
    if (!folder || !(folder->GetFolder() || folder->IsDesktop()))
        return;
    TNodeStorage* entry = nullptr;
    TRootNodeStorage* storage = GetRootNodeStorage();
    if (!storage->TryFind(folder->AbsolutePIDL(), skColumnLayout, entry) || !entry)
        return;
    const TColumnStorage& layout = entry->Data.Columns;
    const size_t count = size_t(Header().ColumnCount());
    if (layout.Widths.size() != count || layout.Positions.size() != count || layout.Visible.size() != count) {
        // Made for another set of columns: it no longer applies.
        storage->Delete(folder->AbsolutePIDL(), skColumnLayout, false, false);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        TDataTreeColumn& column = Header().Columns()[TColumnIndex(i)];
        column.SetWidth(layout.Widths[i]);
        showColumn(column, layout.Visible[i]);
    }
    // Placed from the first position on: a column moved to its place then
    // only shifts columns still to be placed, so every one ends where it was.
    std::vector<size_t> byPosition(count);
    std::iota(byPosition.begin(), byPosition.end(), size_t(0));
    std::stable_sort(byPosition.begin(), byPosition.end(),
                     [&layout](size_t a, size_t b) { return layout.Positions[a] < layout.Positions[b]; });
    for (size_t i : byPosition)
        Header().Columns()[TColumnIndex(i)].SetPosition(layout.Positions[i]);
}

void TCustomVXExplorerTree::StoreColumnLayout()
{
    if (!columnLayoutKept() || FRebuildingHeader)
        return;
    TNamespace* folder = RootListNamespace();
    if (!folder || !(folder->GetFolder() || folder->IsDesktop()))
        return;
    TNodeStorage* entry = GetRootNodeStorage()->Store(folder->AbsolutePIDL(), skColumnLayout);
    if (!entry)
        return;
    TColumnStorage& layout = entry->Data.Columns;
    const size_t count = size_t(Header().ColumnCount());
    // Each list grows to the column count and never shrinks; one read from
    // a stream may be shorter than the others.
    const auto grow = [count](auto& values) {
        if (values.size() < count)
            values.resize(count);
    };
    grow(layout.Widths);
    grow(layout.Positions);
    grow(layout.Visible);
    for (size_t i = 0; i < count; ++i) {
        const TDataTreeColumn& column = Header().Columns()[TColumnIndex(i)];
        layout.Widths[i] = uint16_t(std::clamp(column.Width(), 0, 0xFFFF));
        layout.Positions[i] = uint16_t(column.Position());
        layout.Visible[i] = column.Visible() ? 1 : 0;
    }
}

TColumnManager* TCustomVXExplorerTree::ColumnManager()
{
    // The width memory belongs to what is listed: another folder starts
    // with none (a rebuilt header drops it as well).
    TNamespace* folder = HeaderNamespace();
    const QByteArray shown = folder ? PIDLToBytes(folder->AbsolutePIDL()) : QByteArray();
    if (!FColumnManager || shown != FColumnManagerFolder) {
        FColumnManager = std::make_unique<TColumnManager>(this);
        FColumnManagerFolder = shown;
    }
    return FColumnManager.get();
}

void TCustomVXExplorerTree::DoHeaderClick(const TDTHeaderHitInfo& hit)
{
    TCustomDataStringTree::DoHeaderClick(hit);
    if (hit.Button == Qt::RightButton || !Header().Columns().IsValidColumn(hit.Column))
        return;
    WhileBusy("ending a header click", [&] {
        const bool widthToggle = hit.Shift & (Qt::ControlModifier | Qt::ShiftModifier);
        // The widths toggle only over a listing: an empty one has no content to fit.
        if (widthToggle && GetFirst()) {
            if (hit.Shift & Qt::ControlModifier)
                ColumnManager()->ToggleWidthMax(hit.Column);  // widest content, and back
            else
                ColumnManager()->ToggleWidthMin(hit.Column);  // collapsed, and back
        } else if (!widthToggle) {
            if (hit.Column != Header().SortColumn())
                Header().ApplySortColumn(hit.Column, Header().SortDirection());
            else
                Header().SetSortDirection(Header().SortDirection() == sdAscending ? sdDescending : sdAscending);
            SortTree(Header().SortColumn(), Header().SortDirection(), false);
        }
    });
}

void TCustomVXExplorerTree::DoHeaderMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)
{
    TCustomDataStringTree::DoHeaderMouseUp(button, shift, x, y);
    if (!Header().PopupMenu() && button == Qt::RightButton && (FXETShellOptions & toShellColumnMenu)) {
        // At the click (the point is in the header's own coordinates).
        const QPoint at = Header().Widget() ? Header().Widget()->mapToGlobal(QPoint(x, y)) : mapToGlobal(QPoint(x, y));
        ColumnMenu()->Popup(at);
    }
    if (FColumnDragged) {
        FColumnDragged = false;
        StoreColumnLayout();
    }
}

void TCustomVXExplorerTree::DoHeaderDragged(TColumnIndex column, int oldPosition)
{
    TCustomDataStringTree::DoHeaderDragged(column, oldPosition);
    // Stored when the button comes up.
    FColumnDragged = true;
}

void TCustomVXExplorerTree::DoColumnResize(TColumnIndex column)
{
    TCustomDataStringTree::DoColumnResize(column);
    if (!FRebuildingHeader)
        StoreColumnLayout();
}

TColumnMenu* TCustomVXExplorerTree::ColumnMenu()
{
    if (!FColumnMenu)
        FColumnMenu = new TColumnMenu(this);
    return FColumnMenu;
}

int TCustomVXExplorerTree::ShowColumnSettings(const std::function<void(TFormColumnSettings*)>& beforeShow)
{
    // The tree owns its dialog: a handler that destroys the tree while the
    // dialog runs takes the dialog with it, and the call ends in ETreeGone.
    const TTreeWatch watch(this);
    const QPointer<TFormColumnSettings> form = new TFormColumnSettings(this);
    struct FreeForm {
        const QPointer<TFormColumnSettings>& form;
        ~FreeForm() { delete form.data(); }
    } freeForm{form};
    // In display order, one entry per title.
    QStringList titles;
    form->DSTColumnNames()->BeginUpdate();
    for (uint32_t position = 0; position < uint32_t(Header().ColumnCount()); ++position) {
        const TColumnIndex index = Header().Columns().ColumnAtPosition(position);
        if (!Header().Columns().IsValidColumn(index))
            continue;
        const TDataTreeColumn& column = Header().Columns()[index];
        if (column.Text().isEmpty() || titles.contains(column.Text()))
            continue;
        titles << column.Text();
        form->AddColumn({column.Text(), column.Visible(), column.Width(), int(index)});
    }
    form->DSTColumnNames()->EndUpdate();
    QByteArray saved;
    Header().SaveToStream(saved);
    form->OnLiveUpdate = [this](TFormColumnSettings* f) { ApplyColumnList(this, f->Columns()); };
    if (beforeShow)
        beforeShow(form);
    watch.ThrowIfGone();
    const int result = form ? form->exec() : int(QDialog::Rejected);
    watch.ThrowIfGone();
    if (result == QDialog::Accepted && form) {
        ApplyColumnList(this, form->Columns());
        StoreColumnLayout();
        DoColumnUserChangedVisiblility();
    } else {
        // Live updates are undone: the header as it was.
        BeginUpdate();
        Header().LoadFromStream(saved);
        viewport()->update();
        EndUpdate();
    }
    return result;
}

// ---- The column menu ----

TColumnMenu::TColumnMenu(TCustomVXExplorerTree* tree) : QMenu(tree), FTree(tree)
{
    setObjectName("ColumnMenu");
    // A click is taken once the menu's own handling of it is over: what it
    // runs (the Column Settings dialog's loop, a column's handlers) may
    // destroy the tree, and this menu with it, which Qt's menu code would
    // still use on its way back from the click.
    connect(this, &QMenu::triggered, this, [this](QAction* action) {
        QMetaObject::invokeMethod(
            this,
            [this, clicked = QPointer<QAction>(action)] {
                EnterTreeFromQt([this, clicked] { ItemClicked(clicked.data()); });
            },
            Qt::QueuedConnection);
    });
}

void TColumnMenu::RebuildItems()
{
    clear();
    TDTHeader& header = FTree->Header();
    const int count = header.ColumnCount();
    if (FTree->ColumnDetails() != cdShellColumns) {
        for (TColumnIndex i = 0; i < count; ++i) {
            QAction* a = addAction(header.Columns()[i].Text());
            a->setCheckable(true);
            a->setChecked(header.Columns()[i].Visible());
            a->setData(int(i));
        }
        return;
    }
    TNamespace* folder = FTree->HeaderNamespace();
    bool more = false;
    QStringList titles;
    for (TColumnIndex i = 0; i < count; ++i) {
        const TDataTreeColumn& column = header.Columns()[i];
        // Bit 6 of a column's state: the shell keeps it out of short menus.
        const bool secondary = folder && (folder->DetailsGetDefaultColumnState(i) & 0x40);
        if (secondary || int(titles.size()) >= FTree->ColumnMenuItemCount() || column.Text().isEmpty()
            || titles.contains(column.Text())) {
            more = true;
            continue;
        }
        titles << column.Text();
        QAction* a = addAction(column.Text());
        a->setCheckable(true);
        a->setChecked(column.Visible());
        a->setData(int(i));
    }
    if (more) {
        addSeparator();
        addAction(QStringLiteral("More ..."))->setData(kMoreColumnsIndex);
    }
}

void TColumnMenu::Popup(QPoint globalPos)
{
    RebuildItems();
    popup(globalPos);
}

void TColumnMenu::ItemClicked(QAction* action)
{
    if (!action || !action->data().isValid())
        return;
    const int index = action->data().toInt();
    if (index == kMoreColumnsIndex) {
        FTree->ShowColumnSettings();
        return;
    }
    TDTHeader& header = FTree->Header();
    if (!header.Columns().IsValidColumn(index))
        return;
    TDataTreeColumn& column = header.Columns()[index];
    showColumn(column, !column.Visible());
    FTree->StoreColumnLayout();
    FTree->DoColumnUserChangedVisiblility();
}

void ApplyColumnList(TCustomVXExplorerTree* tree, const std::vector<TColumnData>& list)
{
    tree->BeginUpdate();
    // The update ends also when a column's handler throws, and as a step of
    // its own, so an error of its end reaches the caller.
    RunThenFinish(
        "ending the column list",
        [&] {
            uint32_t position = 0;
            for (const TColumnData& entry : list) {
                if (!tree->Header().Columns().IsValidColumn(entry.ColumnIndex))
                    continue;
                TDataTreeColumn& column = tree->Header().Columns()[entry.ColumnIndex];
                column.SetPosition(position++);
                showColumn(column, entry.Visible);
                column.SetWidth(entry.Width);
            }
        },
        [tree] { tree->EndUpdate(); });
}
