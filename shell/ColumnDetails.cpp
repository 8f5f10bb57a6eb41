// Detail columns of a shell item: titles, states and the cached texts of
// the five built-in columns. Our folders describe no columns of their own,
// so every answer comes from the built-in table.
#include "shell/DODevizOzevuzuzu.h"

#include "platform/ShellFolder.h"
#include "shell/ShResources.h"

namespace {
constexpr int kBitColumnCount = 26;
constexpr int kBitDetailsCache = 28;
constexpr uint8_t kTextLoaded = 0x1;
constexpr uint8_t kStateLoaded = 0x2;
constexpr uint8_t kThreadLoading = 0x4;
constexpr uint8_t kThreadLoaded = 0x8;
// A column whose state cannot be asked: on by default only.
constexpr uint8_t kDefaultColumnState = 8;
} // namespace

int TNamespace::DetailsSupportedColumns()
{
    if (!computed(kBitColumnCount)) {
        FDetailsColumnCount = DetailsDefaultSupportedColumns();
        setComputed(kBitColumnCount);
    }
    return FDetailsColumnCount;
}

bool TNamespace::DetailsValidIndex(int column)
{
    return column >= 0 && column < DetailsSupportedColumns();
}

QString TNamespace::DetailsDefaultColumnTitle(int column)
{
    if (column == -1)
        column = 0;
    return column >= 0 && column < int(std::size(ColumnTitles)) ? ColumnTitles[column] : QString();
}

QString TNamespace::DetailsColumnTitle(int column)
{
    return DetailsValidIndex(column) ? DetailsDefaultColumnTitle(column) : QString();
}

int TNamespace::DetailsAlignment(int column)
{
    Q_UNUSED(column);
    return 0;  // no folder gives a format
}

void TNamespace::EnsureDetailsCache()
{
    if (computed(kBitDetailsCache))
        return;
    TNamespace* parent = Parent();
    const int count = parent ? parent->DetailsSupportedColumns() : DetailsDefaultSupportedColumns();
    FDetailsCache.assign(size_t(std::max(count, 0)), TDetailsOfCacheRec());
    setComputed(kBitDetailsCache);
}

void TNamespace::ClearDetailsCache(bool clearTexts)
{
    for (TDetailsOfCacheRec& rec : FDetailsCache) {
        rec.Flags = 0;
        if (clearTexts)
            rec.Text.clear();
    }
    setComputed(kBitDetailsCache, false);
    setComputed(0, false);  // the in-folder name
}

TDetailsOfCacheRec* TNamespace::detailsEntry(int column)
{
    EnsureDetailsCache();
    TNamespace* parent = Parent();
    if (!parent || !parent->DetailsValidIndex(column) || size_t(column) >= FDetailsCache.size())
        return nullptr;
    return &FDetailsCache[size_t(column)];
}

bool TNamespace::GetThreadedDetailLoaded(int column)
{
    const TDetailsOfCacheRec* rec = detailsEntry(column);
    return rec && (rec->Flags & kThreadLoaded);
}

bool TNamespace::GetThreadedDetailLoading(int column)
{
    const TDetailsOfCacheRec* rec = detailsEntry(column);
    return rec && (rec->Flags & kThreadLoading);
}

void TNamespace::SetThreadedDetailLoaded(int column, bool value)
{
    if (TDetailsOfCacheRec* rec = detailsEntry(column))
        rec->Flags = value ? (rec->Flags | kThreadLoaded) : (rec->Flags & ~kThreadLoaded);
}

void TNamespace::SetThreadedDetailLoading(int column, bool value)
{
    if (TDetailsOfCacheRec* rec = detailsEntry(column))
        rec->Flags = value ? (rec->Flags | kThreadLoading) : (rec->Flags & ~kThreadLoading);
}

uint8_t TNamespace::DetailsGetDefaultColumnState(int column)
{
    TNamespace* parent = Parent();
    if (!parent || !parent->DetailsValidIndex(column))
        return 0;
    EnsureDetailsCache();
    if (size_t(column) >= FDetailsCache.size())
        return 0;
    TDetailsOfCacheRec& rec = FDetailsCache[size_t(column)];
    if (!(rec.Flags & kStateLoaded)) {
        rec.State = kDefaultColumnState;
        rec.Flags |= kStateLoaded;
    }
    return rec.State;
}

TVisibleColumnIndexArray TNamespace::DetailsSupportedVisibleColumns()
{
    TVisibleColumnIndexArray out;
    TNamespace* parent = Parent();
    const int count = parent ? parent->DetailsSupportedColumns() : 0;
    for (int c = 0; c < count; ++c) {
        if ((DetailsGetDefaultColumnState(c) & 0x08) && !DetailsColumnTitle(c).isEmpty())
            out.push_back(uint16_t(c));
    }
    return out;
}

QString TNamespace::DetailsDefaultOf(int column)
{
    if (column == -1)
        column = 0;
    LoadFindData();
    // A folder on disk has find data too: it shows its own type name. The
    // zeroed record of a removable item (no name) is no file.
    const bool file = HasFindData() && !FFindData->name.isEmpty() && FFindData->name[0] != '\x08'
                      && GetFileSystem();
    switch (column) {
    case 0: return GetNameInFolder();
    case 1: return GetSizeOfFileKB();
    case 2: return file ? GetFileType() : TextSystemFolder;
    case 3: return GetLastWriteTime();
    case 4: return GetAttributesString();
    default: return QString();  // titled, but no text here
    }
}

QString TNamespace::DetailsOf(int column)
{
    if (column == -1)
        column = 0;
    TNamespace* parent = Parent();
    if (!parent || !parent->DetailsValidIndex(column))
        return QString();
    if (!GetParentShellFolder() || IsDesktop())
        return QString();
    EnsureDetailsCache();
    if (size_t(column) >= FDetailsCache.size())
        return QString();
    TDetailsOfCacheRec& rec = FDetailsCache[size_t(column)];
    if (rec.Flags & kTextLoaded)
        return rec.Text;
    if (column == 0) {
        // Follows the current name: never marked as loaded.
        rec.Text = GetNameInFolder();
        return rec.Text;
    }
    rec.Text = DetailsDefaultOf(column);
    rec.Flags |= kTextLoaded;
    // Under Computer only the mounted file systems show more than two columns.
    if (parent->IsMyComputer() && column > 1 && !GetFileSystem())
        rec.Text.clear();
    return rec.Text;
}

QString TNamespace::DetailsOfEx(int column)
{
    Q_UNUSED(column);
    return QString();  // no folder maps columns to property keys
}
