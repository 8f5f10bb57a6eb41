// The saved column layout of a grid: per column its sort kind, visibility,
// sorted flag, display position and width, in the settings store under a key
// with one subkey per section and one value per column ("Column" + index).
#include "grid/GxCustomGridControl.h"

#include "platform/Registry.h"

#include <optional>
#include <vector>

using qm::registry::Registry;
using qm::registry::RegValue;
using qm::registry::ValueType;

namespace {

QString SectionKey(const QString& key, const QString& section, const QString& suffix)
{
    return key + QLatin1Char('\\') + section + suffix;
}

QString ValueName(int index)
{
    return QStringLiteral("Column%1").arg(index);
}

// An integer written as a DWORD, or as decimal text where a text value of that
// name is already there.
void WriteInteger(Registry& store, const QString& section, const QString& name, int value)
{
    const std::optional<RegValue> old = store.value(section, name);
    if (old && old->type == ValueType::String)
        store.setValue(section, name, RegValue::string(QString::number(value)));
    else
        store.setValue(section, name, RegValue::dword(uint32_t(value)));
}

// A DWORD or a decimal text; anything else (missing, not a number) is nothing.
std::optional<int> ReadInteger(const Registry& store, const QString& section, const QString& name)
{
    const std::optional<RegValue> v = store.value(section, name);
    if (!v)
        return std::nullopt;
    if (v->type == ValueType::DWord)
        return int(uint32_t(v->number));
    if (v->type == ValueType::String) {
        bool ok = false;
        const int n = v->text.trimmed().toInt(&ok);
        if (ok)
            return n;
    }
    return std::nullopt;
}

bool ReadBool(const Registry& store, const QString& section, const QString& name, bool defaultValue)
{
    const std::optional<int> n = ReadInteger(store, section, name);
    return n ? *n != 0 : defaultValue;
}

const QString kCommon = QStringLiteral("Common");
const QString kSortKind = QStringLiteral("Columns Sort Kind");
const QString kVisible = QStringLiteral("Visible Columns");
const QString kSorted = QStringLiteral("Sorted");
const QString kPositions = QStringLiteral("Positions");
const QString kSizes = QStringLiteral("Columns Sizes");

} // namespace

void TGxCustomGridControl::SaveColumnLayout(const QString& key, const QString& suffix)
{
    Registry& store = Registry::instance();
    Registry::Batch batch(store);
    TGxColumns* columns = Columns();
    WriteInteger(store, SectionKey(key, kCommon, suffix), QStringLiteral("ColumnsCount"), columns->GetCount());
    for (int i = 0; i < columns->GetCount(); ++i) {
        const TGxCustomColumn* c = columns->GetItem(i);
        const QString name = ValueName(i);
        store.setValue(SectionKey(key, kSortKind, suffix), name,
                       RegValue::string(c->SortKind() == skDescending ? QStringLiteral("Descending")
                                                                       : QStringLiteral("Ascending")));
        store.setValue(SectionKey(key, kVisible, suffix), name,
                       RegValue::string(c->Visible() ? QStringLiteral("1") : QStringLiteral("0")));
        store.setValue(SectionKey(key, kSorted, suffix), name,
                       RegValue::string(c->Sorted() ? QStringLiteral("1") : QStringLiteral("0")));
        WriteInteger(store, SectionKey(key, kPositions, suffix), name, c->Position());
        WriteInteger(store, SectionKey(key, kSizes, suffix), name, c->Width());
    }
    // A store that cannot be written raises to the caller.
    batch.commit();
}

void TGxCustomGridControl::LoadColumnLayout(const QString& key, const QString& suffix)
{
    const Registry& store = Registry::instance();
    TGxColumns* columns = Columns();
    const int n = columns->GetCount();
    std::vector<int> positions(static_cast<size_t>(n));
    // The setters call handlers (a column resized, the rows sorted) that may
    // delete or add columns: the layout goes on with the columns it began
    // with that are still the grid's (a deleted one is kept while the
    // operation is open, so it can still be looked at).
    const TOperationScope scope(this);
    std::vector<TGxCustomColumn*> loaded;
    for (int i = 0; i < n; ++i)
        loaded.push_back(columns->GetItem(i));
    for (int i = 0; i < n; ++i) {
        TGxCustomColumn* c = loaded[size_t(i)];
        positions[size_t(i)] = i;
        if (c->Removed())
            continue;
        const QString name = ValueName(i);
        QString kind = QStringLiteral("Ascending");
        const std::optional<RegValue> k = store.value(SectionKey(key, kSortKind, suffix), name);
        if (k && k->type == ValueType::String)
            kind = k->text;
        // Only the exact text gives ascending; "ascending" or anything else does not.
        c->SetSortKind(kind == QLatin1String("Ascending") ? skAscending : skDescending);
        c->SetVisible(ReadBool(store, SectionKey(key, kVisible, suffix), name, true));
        const bool sorted = ReadBool(store, SectionKey(key, kSorted, suffix), name, false);
        if (sorted != c->Sorted())
            c->SetSorted(sorted);
        positions[size_t(i)] = ReadInteger(store, SectionKey(key, kPositions, suffix), name).value_or(i);
        // A width past what any column takes is damage: the current width stays.
        if (const std::optional<int> w = ReadInteger(store, SectionKey(key, kSizes, suffix), name);
            w && *w > 0 && *w <= kMaxColumnWidth)
            c->SetWidth(*w);
    }
    // Stored positions apply only when they are a permutation of the columns;
    // a damaged or stale set keeps the creation order rather than losing or
    // doubling a column.
    std::vector<bool> seen(static_cast<size_t>(n), false);
    bool permutation = true;
    for (int p : positions) {
        if (p < 0 || p >= n || seen[size_t(p)]) {
            permutation = false;
            break;
        }
        seen[size_t(p)] = true;
    }
    if (!permutation) {
        qWarning("Grid %s: stored column positions are not a permutation; the creation order stays",
                 qPrintable(objectName()));
        for (int i = 0; i < n; ++i)
            positions[size_t(i)] = i;
    }
    // Columns a handler deleted or added meanwhile keep the order they have.
    bool same = columns->GetCount() == n;
    for (int i = 0; same && i < n; ++i)
        same = columns->GetItem(i) == loaded[size_t(i)];
    for (int i = 0; same && i < n; ++i)
        columns->SetPositionItem(positions[size_t(i)], loaded[size_t(i)]);
    columns->UpdatePositions(true);
    columns->UpdateLayout(nullptr, true);
    UpdateHorzScrollBar();
    viewport()->update();
}
