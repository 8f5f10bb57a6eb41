// Sorting the cell store by one column: a reversal when only the direction
// changed, otherwise a stable merge sort of the row order, with one
// comparison pair per sort type.
#include "grid/GxCells.h"

#include "grid/GxConvert.h"

#include <QCollator>

#include <algorithm>
#include <array>
#include <limits>

namespace {

// "a.b.c.d" as four numbers: the digits of each group (other characters
// skipped); an empty group or one beyond 32 bits counts as 0, groups after
// the fourth are ignored.
std::array<uint32_t, 4> splitDottedQuad(const QString& text)
{
    std::array<uint32_t, 4> parts{};
    size_t group = 0;
    uint64_t value = 0;
    bool overflow = false;
    auto close = [&] {
        if (group < parts.size())
            parts[group] = overflow ? 0 : uint32_t(value);
        ++group;
        value = 0;
        overflow = false;
    };
    for (QChar c : text) {
        if (c == u'.') {
            close();
        } else if (c >= u'0' && c <= u'9') {
            value = value * 10 + (c.unicode() - u'0');
            if (value > std::numeric_limits<uint32_t>::max()) {
                overflow = true;
                value = 0;
            }
        }
    }
    close();
    return parts;
}

QString lowerAsciiLetters(QString s)
{
    for (QChar& c : s)
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    return s;
}

// The comparison of one sort type as a sign: < 0 when X sorts before Y.
class RowComparer {
public:
    RowComparer(TCells& cells, int col, TSortType type)
        : m_cells(cells)
        , m_col(col)
        , m_type(type)
    {
        if (type == stUnicodeAlphabetic)
            m_collator.setCaseSensitivity(Qt::CaseSensitive);
    }

    // X sorts at or before Y (LE) and at or after it (GE). Both cells are
    // fetched just before the test, so a cell's column is the sorted one.
    bool lessOrEqual(int x, int y) { return settled(m_type == stIP ? dottedQuadAtLeast(x, y) : compare(x, y) <= 0); }
    bool greaterOrEqual(int x, int y)
    {
        return settled(m_type == stIP ? dottedQuadAtLeast(y, x) : compare(x, y) >= 0);
    }

    // Thrown when a handler reached from a comparison (a custom comparison,
    // a virtual cell's text) changed the rows: the order being built names
    // rows that are no longer where they were.
    struct RowsChanged {};

private:
    bool settled(bool result) const
    {
        if (m_cells.RowChanges() != m_changes)
            throw RowsChanged();
        return result;
    }

    int compare(int x, int y)
    {
        TCell* a = m_cells.GetCell(m_col, x);
        TCell* b = m_cells.GetCell(m_col, y);
        switch (m_type) {
        case stBoolean:
            return int(a->GetAsBoolean()) - int(b->GetAsBoolean());
        case stCaseInsensitive:
            return sign(lowerAsciiLetters(a->GetAsString()).compare(lowerAsciiLetters(b->GetAsString())));
        case stCustom: {
            int result = 0;
            m_cells.DoCompare(a, b, result);
            return result;
        }
        case stNumeric:
            try {
                const double fa = a->GetAsFloat();
                const double fb = b->GetAsFloat();
                return fa < fb ? -1 : (fa > fb ? 1 : 0);
            } catch (const EConvertError&) {
                // Text that is no number compares as text.
                return sign(a->GetAsString().compare(b->GetAsString()));
            }
        case stDate: {
            const double da = a->GetAsDateTime();
            const double db = b->GetAsDateTime();
            return da < db ? -1 : (da > db ? 1 : 0);
        }
        case stUnicodeAlphabetic:
            return sign(m_collator.compare(a->GetAsString(), b->GetAsString()));
        default:
            return sign(a->GetAsString().compare(b->GetAsString()));
        }
    }

    // The fourth number first, then the third, second and first.
    bool dottedQuadAtLeast(int x, int y)
    {
        TCell* a = m_cells.GetCell(m_col, x);
        TCell* b = m_cells.GetCell(m_col, y);
        const auto pa = splitDottedQuad(a->GetAsString());
        const auto pb = splitDottedQuad(b->GetAsString());
        for (int i = 3; i >= 0; --i)
            if (pa[size_t(i)] != pb[size_t(i)])
                return pa[size_t(i)] > pb[size_t(i)];
        return true;
    }

    static int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

    TCells& m_cells;
    int m_col;
    TSortType m_type;
    QCollator m_collator;
    const uint64_t m_changes = m_cells.RowChanges();
};

// Stable top-down merge sort of `order`: the left element goes first when
// takeLeft says so. It needs no consistency from the comparison and always
// ends with a permutation of its input.
template <class TakeLeft>
void mergeSort(std::vector<int>& order, std::vector<int>& buffer, size_t lo, size_t hi, TakeLeft& takeLeft)
{
    if (hi - lo < 2)
        return;
    const size_t mid = lo + (hi - lo) / 2;
    mergeSort(order, buffer, lo, mid, takeLeft);
    mergeSort(order, buffer, mid, hi, takeLeft);
    size_t i = lo, j = mid, k = lo;
    while (i < mid && j < hi)
        buffer[k++] = takeLeft(order[i], order[j]) ? order[i++] : order[j++];
    while (i < mid)
        buffer[k++] = order[i++];
    while (j < hi)
        buffer[k++] = order[j++];
    std::copy(buffer.begin() + std::ptrdiff_t(lo), buffer.begin() + std::ptrdiff_t(hi),
              order.begin() + std::ptrdiff_t(lo));
}

} // namespace

bool TCells::Sort(int col, TSortType sortType, bool descending, bool fullResort)
{
    checkColumn(col);
    const int n = RowCount();
    std::vector<int> order(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        order[size_t(i)] = i;
    if (col == SortedColumn && Sorted && descending != SortDescending && !fullResort) {
        std::reverse(order.begin(), order.end());
        ApplyRowOrder(order);
    } else {
        std::vector<int> buffer(order.size());
        RowComparer comparer(*this, col, sortType);
        // Rows move only once every comparison is done: a comparison that
        // raises leaves them all in their old order.
        try {
            if (descending) {
                auto takeLeft = [&](int a, int b) { return comparer.greaterOrEqual(a, b); };
                mergeSort(order, buffer, 0, order.size(), takeLeft);
            } else {
                auto takeLeft = [&](int a, int b) { return comparer.lessOrEqual(a, b); };
                mergeSort(order, buffer, 0, order.size(), takeLeft);
            }
        } catch (const RowComparer::RowsChanged&) {
            // A comparison handler added, removed or moved rows: there is no
            // order left to put them in, and they stay as the handler left them.
            return false;
        }
        ApplyRowOrder(order);
    }
    SortDescending = descending;
    SortedColumn = col;
    Sorted = true;
    return true;
}
