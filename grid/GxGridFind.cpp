// Finding text in a column: the search callers start with options (the
// folders grid asks whether a path is listed) and the type-ahead search over
// the search column while the user types.
#include "grid/GxCustomGrid.h"

#include <QCollator>
#include <QLocale>

#include <optional>

namespace {

// The locale comparer of the application's locale for one case mode, made
// once and reused: making one costs far more than a comparison, and a
// whole-text search compares every row. Grids live on the GUI thread only.
const QCollator& localeCollator(bool ignoreCase)
{
    static QString localeName;
    static std::optional<QCollator> collators[2];
    const QLocale locale;
    if (locale.name() != localeName) {
        localeName = locale.name();
        collators[0].reset();
        collators[1].reset();
    }
    std::optional<QCollator>& c = collators[ignoreCase ? 1 : 0];
    if (!c) {
        c.emplace(locale);
        c->setCaseSensitivity(ignoreCase ? Qt::CaseInsensitive : Qt::CaseSensitive);
    }
    return *c;
}

bool Matches(const QString& cell, const QString& text, int options, const QCollator& collator)
{
    if (options & TGxCustomGrid::foWholeText)
        return collator.compare(cell, text) == 0;
    // A plain substring test; an empty text never occurs.
    if (text.isEmpty())
        return false;
    if (options & TGxCustomGrid::foIgnoreCase)
        return cell.toLower().contains(text.toLower());
    return cell.contains(text);
}

} // namespace

bool TGxCustomGrid::FindInColumn(int col, const QString& text, int options)
{
    if (GetRowCount() == 0 || !Columns()->IsValidIndex(col))
        return false;
    const QCollator& collator = localeCollator(options & foIgnoreCase);
    auto pass = [&](int from, int to) {
        for (int r = from; r <= to; ++r) {
            if (!(options & foHiddenRows) && !GetRowVisible(r))
                continue;
            if (Matches(GetCells(col, r), text, options, collator)) {
                SetSelectedRow(r);
                if (!IsUpdating())
                    ScrollRowIntoView(r);
                return true;
            }
        }
        return false;
    };
    if (options & foFromSelected) {
        if (pass(GetSelectedRow() + 1, GetRowCount() - 1))
            return true;
        return (options & foWrap) && pass(0, GetRowCount() - 1);
    }
    return pass(0, GetRowCount() - 1);
}

bool TGxCustomGrid::TypeAheadSearch(int col, const QString& text, bool fromStart)
{
    if (GetRowCount() == 0 || !Columns()->IsValidIndex(col))
        return false;
    const QCollator& collator = localeCollator(true);
    auto pass = [&](int from, int to) {
        for (int r = from; r <= to; ++r) {
            if (!GetRowVisible(r))
                continue;
            const QString cell = GetCells(col, r);
            if (cell.size() >= text.size() && collator.compare(cell.left(text.size()), text) == 0) {
                SetSelectedRow(r);
                if (!IsUpdating())
                    ScrollRowIntoView(r);
                return true;
            }
        }
        return false;
    };
    if (fromStart)
        return pass(0, GetRowCount() - 1);
    const int selected = GetSelectedRow();
    return pass(selected + 1, GetRowCount() - 1) || pass(0, std::max(selected, 0));
}

void TGxCustomGrid::FeedTypeAhead(const QString& typed)
{
    int searchColumn = -1;
    for (int i = 0; i < Columns()->GetCount() && searchColumn < 0; ++i)
        if (Columns()->GetItem(i)->Options() & coSearchColumn)
            searchColumn = i;
    if (searchColumn < 0)
        return;
    m_typeAheadTimer.start();
    TypeAheadBuffer += typed;
    TypeAheadSearch(searchColumn, TypeAheadBuffer, false);
}
