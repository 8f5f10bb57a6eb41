// The results grid: its columns over the scanned files, the colours of the
// groups and of user checks, and sorting that keeps or breaks the groups.
#include "ui/MainUnit.h"

#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/services/SettingsUnit.h"
#include "core/services/VXGlobals.h"
#include "core/services/VXUtils.h"
#include "grid/GxCells.h"
#include "grid/GxColumnClasses.h"
#include "grid/GxSharedDraw.h"
#include "grid/GxVirtualColumn.h"
#include "platform/FormatSettings.h"
#include "platform/Memory.h"
#include "ui/GridSeam.h"
#include "ui/MsgDlg.h"
#include "ui/TaskBarList.h"
#include "ui/VXStatusBar.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QPainter>
#include <QProgressBar>

#include <algorithm>

namespace {

constexpr int kResultColumns = 11;
constexpr TColor kUserCheckedBlend = 0x008000;
constexpr int kUserCheckedWeight = 25;
constexpr TColor kSimilarityBar = 4227327;
constexpr TColor kMediumGray = 0xA4A0A0;
// The File Name cell darkens a little more than the grid does for the sorted column.
constexpr int kSortedNameWeight = 15;
// Gap between the row number and the icon, and the icon's width with its margin.
constexpr int kIconGapPx = 1;
constexpr int kIconWithMarginPx = 18;
constexpr int kContentExtraPx = 20;
// Room beside a header caption: the cell's edges and a sort mark.
constexpr int kHeaderCaptionPadding = 14;
constexpr int kFileNameMinWidth = 200;
constexpr int kDateColumn = 8;
// What a cell needs beside its text and padding for the text to show whole.
constexpr int kCellTextSlack = 7;

const QString kPreserveGroupsNotice = QStringLiteral(
    "Items are sorted without breaking the groups.\r\nIf you want to sort regardless of the groups, go to "
    "File->Options->Columns and un-tick \"Preserve group integrity on sort\".");

struct TResultColumn {
    const char* Header;
    int Width;
    TGridSeam::TColumnKind Kind;
    TAlignment Alignment;
};

const TResultColumn kResultColumnTable[kResultColumns] = {
    {"", 40, TGridSeam::ckCheckBox, taCenter},
    {"File Name", 200, TGridSeam::ckVirtualText, taLeftJustify},
    {"Folder", 200, TGridSeam::ckVirtualText, taLeftJustify},
    {"Duration", 50, TGridSeam::ckVirtualText, taCenter},
    {"Bit Rate", 60, TGridSeam::ckVirtualText, taCenter},
    {"Sample Rate", 70, TGridSeam::ckVirtualText, taCenter},
    {"Bit Resolution", 100, TGridSeam::ckVirtualText, taCenter},
    {"File Size", 80, TGridSeam::ckVirtualText, taRightJustify},
    {"Date/Time", 120, TGridSeam::ckVirtualText, taRightJustify},
    {"Similarity", 70, TGridSeam::ckProgress, taCenter},
    {"Group", 40, TGridSeam::ckNumber, taCenter},
};

TDImage* FileOf(TCell* cell)
{
    return cell ? static_cast<TDImage*>(cell->ObjectReference) : nullptr;
}

int Sign(qint64 a, qint64 b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

namespace {

// Rows are cleared, added, filled, sorted and painted with the window's
// other work going on: what a row holds is counted one and a half times
// (the sort's and the fill's passing copies), and this much is left over
// for the window to paint, sort and open its dialogs.
constexpr std::size_t kRowBytesNumerator = 3;
constexpr std::size_t kRowBytesDenominator = 2;
constexpr std::size_t kWindowHeadroomBytes = std::size_t(256) << 20;
// Rows of the trial grid whose cost is measured, and the least a row is
// taken to cost when the heap does not tell.
constexpr int kProbeRows = 1024;
constexpr std::size_t kLeastRowBytes = 1024;

// What one results row costs the heap, measured once on a grid of the
// results' columns filled as the results are.
std::size_t ResultRowBytes()
{
    static const std::size_t bytes = [] {
        TGridSeam probe(QStringLiteral("RowCostProbe"));
        for (const TResultColumn& spec : kResultColumnTable)
            probe.AddColumn(QString(), spec.Width, spec.Kind);
        const std::size_t before = qm::platform::HeapBytesInUse();
        probe.SetRowCount(kProbeRows);
        for (int row = 0; row < kProbeRows; ++row) {
            probe.SetCell(10, row, row);
            probe.SetCell(0, row, 1);
            probe.SetCell(9, row, 100);
            probe.SetRowObject(row, &probe);
            probe.SetRowColor(row, QColor(0xE0, 0xE0, 0xE0));
        }
        const std::size_t after = qm::platform::HeapBytesInUse();
        const std::size_t measured = after > before ? (after - before) / kProbeRows : 0;
        return std::max(measured, kLeastRowBytes);
    }();
    return bytes;
}

} // namespace

bool TMainForm::ResultRowsFit(std::int64_t rows)
{
    if (rows <= 0)
        return true;
    const std::size_t perRow = ResultRowBytes() * kRowBytesNumerator / kRowBytesDenominator;
    if (static_cast<std::uint64_t>(rows) > (SIZE_MAX - kWindowHeadroomBytes) / perRow)
        return false;
    return qm::platform::MemoryWouldFit(static_cast<std::size_t>(rows) * perRow + kWindowHeadroomBytes);
}

int TMainForm::SimilarityPercent(const TDImage& f, const TDGroup* group)
{
    // What the record holds, whatever the Method box says now: a project
    // opened under another method keeps the similarities it was saved with.
    return static_cast<int>(100 * f.ShownSimilarity(f.FSimilarity, group));
}

void TMainForm::CreateDupGrid(QWidget* parent)
{
    FDupGrid = new TGridSeam(QStringLiteral("DupGrid"), parent);
    FDupGrid->SetInactiveSelectionColor(clGray);
    FDupGrid->SetSortedStyle(soDarker);
    FDupGrid->AutoScroll = true;
    for (const TResultColumn& spec : kResultColumnTable) {
        // A column is at least as wide as its caption, whatever the font.
        const QString header = QString::fromLatin1(spec.Header);
        const int fit = header.isEmpty() ? 0 : FDupGrid->fontMetrics().horizontalAdvance(header) + kHeaderCaptionPadding;
        const int col = FDupGrid->AddColumn(header, qMax(spec.Width, fit), spec.Kind);
        TGxCustomColumn* c = FDupGrid->Column(col);
        c->SetAlignment(spec.Alignment);
        c->Header().SetAlignment(taCenter);
        c->SetSortType(stCustom);
        TColumnOptions options = coCanClick | coCanSort | coFullResort | coPublicUsing;
        if (spec.Kind == TGridSeam::ckCheckBox)
            options |= coEditing;
        if (spec.Kind == TGridSeam::ckVirtualText) {
            options |= coShowTextFitHint;
            FDupGrid->VirtualColumn(col)->OnGetText = [this](TGxVirtualColumn*, int c, int row, QString& value) {
                const auto* f = static_cast<const TDImage*>(FDupGrid->RowObject(row));
                value = f ? ResultCellText(*f, c) : QString();
            };
        }
        c->SetOptions(options);
    }
    auto* similarity = static_cast<TGxProgressColumn*>(FDupGrid->Column(9));
    similarity->SetProgressColor(kSimilarityBar);
    similarity->SetProgressStyle(psSolid);
    similarity->SetShowText(true);
    similarity->SetTextPosition(tpInside);
    similarity->BorderColor = clBlack;
    similarity->SetLowValueBound(65);
    similarity->SetLowValueColor(clRed);
    similarity->SetHighValueBound(80);
    similarity->SetHighValueColor(clGreen);
    similarity->SetColor(kMediumGray);

    FDupGrid->Column(1)->SetDrawingOptions(doCustomOnly);
    // The auto-sized File Name column keeps room for a name; when the other
    // columns take more, the list scrolls sideways instead.
    FDupGrid->Column(1)->MinWidth = kFileNameMinWidth;
    FDupGrid->OnCustomDrawCell = [this](TGxCustomGridControl*, int col, int row, const TRect& rect, TCellState state) {
        if (col == 1)
            DupGridCustomDrawCell(row, rect.ToQRect(), state & csSelected);
    };
    FDupGrid->OnGetContentWidth = [this](int col, int row, int& width) { DupGridGetContentWidth(col, row, width); };

    // Kept groups are ordered by the group sort and rebuild after the
    // header click; a row sort would compare every pair as equal.
    FDupGrid->KeepRowOrder = [](int) { return AppSettings && AppSettings->PreserveGroupOrder; };
    FDupGrid->OnCompare = [this](TGxCustomGridControl*, TCell* a, TCell* b, int& result) {
        result = DupGridCompare(a, b);
    };
    FDupGrid->OnAfterSort = [this](TGxCustomGridControl*, int col) {
        const TGxCustomColumn* c = FDupGrid->Column(col);
        DupGridAfterSort(col, c && c->SortKind() == skDescending);
    };
    FDupGrid->OnCellColoring = [this](TGxCustomGridControl*, int, int row, TColor& cellColor, TColor&,
                                      TCellState state) {
        if (state & csSelected)
            return;
        const auto* f = static_cast<const TDImage*>(FDupGrid->RowObject(row));
        if (f && f->FState == 2 && AppSettings && AppSettings->ShowUserCheckedColor)
            cellColor = BlendColors(kUserCheckedBlend, cellColor, kUserCheckedWeight);
    };
    FDupGrid->OnCellFormating = [this](TGxCustomGridControl*, int col, int row, TColor&, TFontStyles& style,
                                       TCellState) {
        if (col == 0 || col == 9 || !AppSettings || !AppSettings->ShowUserCheckedBold)
            return;
        const auto* f = static_cast<const TDImage*>(FDupGrid->RowObject(row));
        if (f && f->FState == 2)
            style |= fsBold;
    };
}

void TMainForm::FitDateColumn()
{
    // The Date/Time column starts wide enough for any date it can show in
    // its font: the texts of a date in every month, in the morning and in
    // the evening, cover month names and day periods of any format.
    TGxCustomColumn* column = FDupGrid->Column(kDateColumn);
    const QFontMetrics metrics(column->Font());
    int widest = 0;
    for (int month = 1; month <= 12; ++month)
        for (int hour : {10, 22}) {
            const QDateTime sample(QDate(2000, month, 28), QTime(hour, 58, 58));
            widest = qMax(widest, metrics.boundingRect(DateTimeToText(sample)).width());
        }
    column->SetWidth(qMax(column->Width(), widest + 2 * column->Padding() + kCellTextSlack));
}

int TMainForm::DupGridCompare(TCell* a, TCell* b) const
{
    if (AppSettings && AppSettings->PreserveGroupOrder)
        return 0;
    const TDImage* fa = FileOf(a);
    const TDImage* fb = FileOf(b);
    if (!fa || !fb)
        return fa ? 1 : (fb ? -1 : 0);
    const int col = a->GetColumn();
    switch (col) {
    case 0: return Sign(fa->FState, fb->FState);
    case 10: return Sign(fa->FGroup ? fa->FGroup->FGroupNumber : 0, fb->FGroup ? fb->FGroup->FGroupNumber : 0);
    // By the percentages the cells show: the difference of two similarities
    // truncated to whole points calls 95.5 and 94.9 equal, and a sort by a
    // comparison that is not transitive leaves rows out of order.
    case 9: return Sign(SimilarityPercent(*fa, fa->FGroup), SimilarityPercent(*fb, fb->FGroup));
    default: {
        const int c = TDFinder::CompareFiles(*fa, *fb, col);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    }
}

void TMainForm::DupGridAfterSort(int col, bool descending)
{
    if (col < 1 || col > 10 || !AppSettings || !AppSettings->PreserveGroupOrder || !Finder)
        return;
    SetProgressRange(0, 0);
    SetPanelText(0, QStringLiteral("Preparing results..."));
    try {
        Finder->SortGroups(col, descending);
        DoAutoSelect2();
    } catch (...) {
        SetPanelText(0, QString());
        SetProgressRange(0, 100);
        FProgressBar->setValue(0);
        throw;
    }
    SetPanelText(0, QString());
    SetProgressRange(0, 100);
    FProgressBar->setValue(0);
    if (FSuppressSortWarning || Finder->FPhase <= spComparing || Finder->FGroups.size() < 2)
        return;
    TMessageDlg notice;
    notice.Color = palette().color(QPalette::Button);
    notice.SetCheckBox(true);
    notice.IniSection = RegistryRoot;
    // No ini file is named, so the choice lasts for this run only.
    notice.SetIniItem(QStringLiteral("HidePreserveGroupsWarning"));
    notice.Execute(QString(kPreserveGroupsNotice).replace(QStringLiteral("\r\n"), QStringLiteral("\n")), mtInformation,
                   MsgButtons({mbOK}));
    FSuppressSortWarning = notice.Suppressed();
}

void TMainForm::ReapplySort()
{
    TGxCustomColumn* sorted = FDupGrid->LastSortedColumn();
    if (!sorted || !sorted->Sorted())
        return;
    // A sort made by the program, not by the user: no notice.
    const bool suppressed = FSuppressSortWarning;
    FSuppressSortWarning = true;
    try {
        if (sorted->GetIndex() == 0)
            FDupGrid->Column(1)->SetSorted(true);
        else
            FDupGrid->SortColumn(sorted, sorted->SortKind() == skAscending);
    } catch (...) {
        FSuppressSortWarning = suppressed;
        throw;
    }
    FSuppressSortWarning = suppressed;
}

void TMainForm::ApplyColumnAutoSize(bool enable)
{
    for (int c = kResultColumns - 1; c >= 1; --c) {
        TGxCustomColumn* column = FDupGrid->Column(c);
        const bool on = enable && AppSettings && BitIsSet(AppSettings->ColumnsAutoSize, c);
        const TColumnOptions options =
            on ? (column->Options() | coAutoSize) : (column->Options() & ~TColumnOptions(coAutoSize));
        if (options != column->Options())
            column->SetOptions(options);
    }
}

void TMainForm::RemoveSingleFileGroups()
{
    if (!AppSettings || !AppSettings->RemoveSingleFileGroups || !Finder)
        return;
    const TGridChangeScope scope(FDupGrid);
    // Nothing else leaves: the removal drops the groups left with one file.
    RemoveResultRows({});
}

int TMainForm::RowNumberWidth(const QFontMetrics& metrics) const
{
    const qsizetype files = Finder ? static_cast<qsizetype>(Finder->FFiles.size()) : 0;
    return metrics.horizontalAdvance(QString(QString::number(files).size(), u'0')) + 2;
}

void TMainForm::DupGridGetContentWidth(int col, int row, int& width) const
{
    if (col != 1 || row < 0 || row >= FDupGrid->RowCount())
        return;
    // The row number's field (its 2 pixels of margin belong to the 20 here).
    width += RowNumberWidth(QFontMetrics(FDupGrid->Column(1)->Font())) - 2 + kContentExtraPx;
}

void TMainForm::DupGridCustomDrawCell(int row, const QRect& rect, bool selected)
{
    QPainter* p = FDupGrid->Canvas();
    const auto* f = static_cast<const TDImage*>(FDupGrid->RowObject(row));
    if (!p || !f || !AppSettings)
        return;
    const bool userChecked = f->FState == 2;
    TColor colour;
    if (selected) {
        colour = FDupGrid->hasFocus() ? FDupGrid->SelectionColor : FDupGrid->InactiveSelectionColor();
    } else {
        colour = FromQColor(FDupGrid->RowColor(row));
        if (FDupGrid->Column(1)->Sorted())
            colour = BlendColors(clBlack, colour, kSortedNameWeight);
        if (userChecked && AppSettings->ShowUserCheckedColor)
            colour = BlendColors(kUserCheckedBlend, colour, kUserCheckedWeight);
    }
    p->save();
    p->fillRect(rect, ToQColor(colour));
    QFont font = FDupGrid->Column(1)->Font();
    if (userChecked && AppSettings->ShowUserCheckedBold)
        font.setBold(true);
    p->setFont(font);
    p->setPen(ToQColor(FDupGrid->GetDrawTextColor(1, row)));
    const QFontMetrics metrics(font);
    const int w = RowNumberWidth(metrics);
    const int textTop = rect.top() + qRound((rect.height() - metrics.height()) / 2.0);
    p->drawText(QRect(rect.left(), textTop, w - 1, metrics.height()), Qt::AlignRight | Qt::AlignTop,
                QString::number(row + 1));
    const int iconTop = rect.top() + qMax(1, (rect.height() - TFileIcons::kIconSize) / 2);
    FFileIcons.Draw(*p, FFileIcons.IndexOf(f->FFileName), rect.left() + w + kIconGapPx, iconTop, selected);
    const QRect text(rect.left() + w + kIconWithMarginPx, textTop, rect.right() - rect.left() - w - kIconWithMarginPx + 1,
                     metrics.height());
    if (text.width() > 0)
        p->drawText(text, Qt::AlignLeft | Qt::AlignTop, metrics.elidedText(f->FFileName, Qt::ElideRight, text.width()));
    p->restore();
}
