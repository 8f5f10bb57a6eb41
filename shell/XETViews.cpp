// Views, colours and column width memory of the explorer tree.
#include "shell/XETViews.h"

#include "shell/StreamReading.h"
#include "shell/VXExplorerTree.h"
#include "tree/DTHeader.h"

#include <QPalette>

#include <memory>

namespace {

constexpr int32_t kGlobalViewsVersion = 6;

// The tree's own busy cursor while a view is shown, also on failure: nested
// with the tree's other busy periods, and none for a tree that shows none.
struct TreeBusy {
    explicit TreeBusy(TCustomVXExplorerTree* tree) : FTree(tree)
    {
        // Put back by the destructor on every way out, including the early return for an unknown
        // view name. A null tree is skipped at both ends.
        if (FTree)
            FTree->BeginBusy(true);
    }
    ~TreeBusy()
    {
        if (FTree)
            FTree->BeginBusy(false);
    }
    TCustomVXExplorerTree* FTree;
};

} // namespace

void TView::LoadFromStream(QIODevice* stream, int32_t version, bool readVerFromStream)
{
    // The snapshot comes first and the name last, matching SaveToStream. If the snapshot fails to
    // load, the throw leaves ViewName as it was.
    TXETPersistent::LoadFromStream(stream, version, readVerFromStream);
    streamio::Reader in(stream);
    ViewName = in.utf16(in.count(2));
}

void TView::SaveToStream(QIODevice* stream, int32_t version, bool writeVerToStream)
{
    TXETPersistent::SaveToStream(stream, version, writeVerToStream);
    // The name is a count of UTF-16 units followed by the units: "Docs" gives the count 4, then
    // four 16-bit values.
    streamio::writeI32(stream, int32_t(ViewName.size()));
    for (QChar c : ViewName)
        streamio::writeU16(stream, c.unicode());
}

TViewList::~TViewList()
{
    // The list owns its views through plain pointers, which QList would drop without freeing.
    ClearItems();
}

void TViewList::SetItems(int index, TView* view)
{
    // Setting the item already in that place must not free it.
    if (at(index) == view)
        return;
    delete at(index);
    replace(index, view);
}

void TViewList::ClearItems()
{
    // The pointers are copied out and the list emptied before any view is deleted, so the list
    // never holds a freed one.
    const QList<TView*> items = *this;
    clear();
    qDeleteAll(items);
}

void TViewList::LoadFromStream(QIODevice* stream, int32_t version, bool readVerFromStream)
{
    TStreamableList<TView*>::LoadFromStream(stream, version, readVerFromStream);
    streamio::Reader in(stream);
    // A view is at least its snapshot's counts and sizes.
    const int32_t count = in.count(30);
    for (int32_t i = 0; i < count; ++i) {
        auto* view = new TView();
        // Appended before it is loaded, so that a throw leaves the view owned by the list instead
        // of leaked. The part-read view then stays as the last entry.
        append(view);
        view->LoadFromStream(stream, version, readVerFromStream);
    }
}

void TViewList::SaveToStream(QIODevice* stream, int32_t version, bool writeVerToStream)
{
    TStreamableList<TView*>::SaveToStream(stream, version, writeVerToStream);
    streamio::writeI32(stream, int32_t(size()));
    for (TView* view : *this)
        view->SaveToStream(stream, version, writeVerToStream);
}

// ---------------------------------------------------------------------------

void TViewManager::LoadFromStream(QIODevice* stream, int32_t version, bool readVerFromStream)
{
    TStreamableClass::LoadFromStream(stream, version, readVerFromStream);
    Views.LoadFromStream(stream, version, readVerFromStream);
}

void TViewManager::SaveToStream(QIODevice* stream, int32_t version, bool writeVerToStream)
{
    TStreamableClass::SaveToStream(stream, version, writeVerToStream);
    Views.SaveToStream(stream, version, writeVerToStream);
}

void TViewManager::Clear()
{
    while (!Views.isEmpty())
        delete Views.takeLast();
}

TView* TViewManager::GetView(const QString& viewName) const
{
    // The scan runs to the end instead of stopping at a match, as SetViewName can create
    // duplicates: with "Work" at 0 and "WORK" at 2, "work" finds the one at 2.
    TView* found = nullptr;
    for (TView* view : Views) {
        if (view->ViewName.compare(viewName, Qt::CaseInsensitive) == 0)
            found = view;
    }
    return found;
}

TView* TViewManager::findOrCreate(const QString& name, bool& created)
{
    TView* view = GetView(name);
    // When set, the view is not yet in Views and belongs to the caller; otherwise the list still
    // owns it.
    created = !view;
    return view ? view : new TView(name);
}

void TViewManager::ShowView(const QString& viewName, TCustomVXExplorerTree* tree)
{
    TreeBusy busy(tree);
    if (TView* view = GetView(viewName))
        view->RestoreTree(tree, true, true, false);
}

void TViewManager::Snapshot(const QString& newViewName, TCustomVXExplorerTree* tree)
{
    bool created = false;
    std::unique_ptr<TView> fresh;
    // An existing view is refilled in place, keeping its position and the spelling of its name: a
    // snapshot as "docs" over "Docs" stays "Docs".
    TView* view = findOrCreate(newViewName, created);
    // Only a new view is guarded, so a throw while saving frees it; guarding a listed one would
    // delete it under the list.
    if (created)
        fresh.reset(view);
    view->SaveTree(tree, true, true);
    if (created)
        Views.append(fresh.release());
}

// ---------------------------------------------------------------------------

TGlobalViewManager* GlobalViewManager()
{
    // Built on the first call and destroyed at program exit along with its views; callers must not
    // delete it.
    static TGlobalViewManager manager;
    return &manager;
}

void TGlobalViewManager::LoadFromStream(QIODevice* stream, int32_t version, bool)
{
    // The loaded set replaces the old one, which is already gone if the load then fails.
    Clear();
    TViewManager::LoadFromStream(stream, version, true);
}

void TGlobalViewManager::SaveToStream(QIODevice* stream, int32_t, bool)
{
    // The caller's version and flag are ignored: the version is always written, which is why
    // LoadFromStream always asks for it to be read.
    TViewManager::SaveToStream(stream, kGlobalViewsVersion, true);
}

void TGlobalViewManager::ShowView(const QString& viewName, TCustomVXExplorerTree* tree)
{
    TreeBusy busy(tree);
    TView* view = GetView(viewName);
    if (!view)
        return;
    tree->GetRootNodeStorage()->Assign(*view->Storage);
    view->RestoreTree(tree, true, true, false);
    // The restored marks reach the nodes that exist already.
    tree->InitAllNodes();
    tree->ApplyStoredChecks();
}

void TGlobalViewManager::Snapshot(const QString& newViewName, TCustomVXExplorerTree* tree)
{
    bool created = false;
    std::unique_ptr<TView> fresh;
    TView* view = findOrCreate(newViewName, created);
    if (created)
        fresh.reset(view);
    // SaveTree changes nothing when the root folder is gone, so without this an old snapshot would
    // remain beside the new check marks.
    view->Clear();
    view->SaveTree(tree, true, true);
    view->Storage->Assign(*tree->GetRootNodeStorage());
    if (created)
        Views.append(fresh.release());
}

// ---------------------------------------------------------------------------

TXETColors::TXETColors(TCustomVXExplorerTree* owner)
    : FColors{0x0000FF, clWindowText, clWindowText, 0x008040}, FOwner(owner)
{
}

void TXETColors::SetColor(int index, TColor value)
{
    // The index is not checked and must be 0 to 3.
    FColors[index] = value;
    if (FOwner) {
        // A scroll area shows its content on the viewport, so updating the outer widget would not
        // repaint it.
        if (auto* tree = qobject_cast<QAbstractScrollArea*>(FOwner.data()))
            tree->viewport()->update();
        else
            FOwner->update();
    }
}

void TXETColors::Assign(const TXETColors& source)
{
    std::copy(std::begin(source.FColors), std::end(source.FColors), std::begin(FColors));
}

void TXETColors::AssignTo(TXETColors* destination) const
{
    if (destination)
        destination->Assign(*this);
}

// ---------------------------------------------------------------------------

void TColumnManager::ValidateColumnWidths()
{
    // The memory only grows, so stored widths and states survive: 3 entries and 5 columns add two
    // entries with width 0 and status 0.
    const int count = Owner ? Owner->Header().ColumnCount() : 0;
    if (int(ColumnWidths.size()) < count)
        ColumnWidths.resize(size_t(count));
}

void TColumnManager::StoreColumnWidth(int index)
{
    ValidateColumnWidths();
    if (index >= 0 && index < int(ColumnWidths.size()))
        ColumnWidths[size_t(index)].Width = Owner->Header().Columns()[index].Width();
}

void TColumnManager::setWidth(int index, int width)
{
    if (Owner && Owner->Header().Columns().IsValidColumn(index))
        Owner->Header().Columns()[index].SetWidth(width);
}

void TColumnManager::toggle(int index, uint8_t status, const std::function<int()>& width)
{
    ValidateColumnWidths();
    if (index < 0 || index >= int(ColumnWidths.size()))
        return;
    // This reference stays valid through StoreColumnWidth, whose own validation finds nothing left
    // to grow.
    TColumnWidthInfo& info = ColumnWidths[size_t(index)];
    if (info.Status == status) {
        setWidth(index, info.Width);
        info.Status = 0;
    } else {
        // Stored before the width changes, or the way back would be lost. A normal column at 120
        // widened to 300 keeps 120 with status 1; the next ToggleWidthMax sets 120 and status 0.
        StoreColumnWidth(index);
        setWidth(index, width());
        info.Status = status;
    }
}

void TColumnManager::ToggleWidthMax(int index)
{
    // Passed as a callable so that the content is measured only when widening, not on the way
    // back.
    toggle(index, 1, [&] { return Owner->GetMaxColumnWidth(index, false); });
}

void TColumnManager::ToggleWidthMin(int index)
{
    toggle(index, 2, [] { return 0; });
}
