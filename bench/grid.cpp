// The grid at the size of a large result list: a results-like grid of 11
// columns (check box, eight virtual columns formatting a file record, the
// similarity bar, the group number) with 100,000 rows, under the offscreen
// platform. Measures a full-viewport paint (1600 x 1000) at the top and the
// bottom, filling 10,000 and 100,000 rows with time and resident memory, a
// sort with a custom comparison (comparison count against n * ceil(log2 n))
// and its reversal, 10,000 scattered single-row deletes, a plain, a Ctrl and
// a Shift selection, a caseless whole-text search through every row, and a
// paste of a long clipboard text (mostly letters) into a number edit. On a
// plain grid of 1,000,000 rows: 200 rows put in at the top, a paint of
// the top page while the focus sits near the end, and one cell written near
// the top and near the end outside an update; collapsing and expanding a
// tree row with 20,000 children; and a paint of cells holding a 3 MB title.
//   QT_QPA_PLATFORM=offscreen build/bench/bench_grid
#include <benchmark/benchmark.h>

#include "grid/GxColumnClasses.h"
#include "grid/GxGrid.h"
#include "grid/GxSharedCommon.h"
#include "grid/GxSharedDraw.h"
#include "grid/GxSpinEdit.h"
#include "grid/GxVirtualColumn.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QPainter>

#include <malloc.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kBigRows = 100000;
constexpr int kVirtualColumns = 8;
constexpr int kColumns = kVirtualColumns + 3;
constexpr int kCheckColumn = 0;
constexpr int kSimilarityColumn = kVirtualColumns + 1;
constexpr int kGroupColumn = kVirtualColumns + 2;

// What a results row shows, as the scanned-file record holds it.
struct FileRecord {
    QString name;
    QString folder;
    double seconds;
    int bitRate;
    int sampleRate;
    int bits;
    qint64 size;
    QString date;
};

std::vector<FileRecord>& records()
{
    static std::vector<FileRecord> all = [] {
        std::vector<FileRecord> r;
        r.reserve(kBigRows);
        std::mt19937 random(11);
        for (int i = 0; i < kBigRows; ++i)
            r.push_back({QStringLiteral("track %1 - artist %2.mp3").arg(i).arg(random() % 500),
                         QStringLiteral("/music/collection/album %1/").arg(i / 12), 120.0 + random() % 300,
                         128 + int(random() % 4) * 64, 44100, 16, qint64(3000000 + random() % 9000000),
                         QStringLiteral("2024-%1-%2 10:00:00").arg(1 + i % 12, 2, 10, QChar(u'0')).arg(1 + i % 28, 2, 10, QChar(u'0'))});
        return r;
    }();
    return all;
}

// The process's resident memory, and the heap in use (the resident size
// hides what freed grids leave to be reused).
long residentKiB()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * 4;
}

double heapInUseMiB()
{
    return double(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

// The results grid's columns; the virtual ones format the row's record.
std::unique_ptr<TGxGrid> makeResultsGrid()
{
    auto grid = std::make_unique<TGxGrid>();
    TGxGrid* g = grid.get();
    g->SetOptions(goHeader | goSelectFullRow | goMultiSelect | goGrid);
    g->resize(1600, 1000);
    g->Columns()->BeginLoad();
    g->Columns()->Add(std::make_unique<TGxCheckBoxColumn>())->SetWidth(24);
    for (int k = 0; k < kVirtualColumns; ++k) {
        auto* c = g->Columns()->Add(std::make_unique<TGxVirtualColumn>());
        c->SetSortType(stCustom);
        c->SetOptions(c->Options() | coFullResort);
        c->SetWidth(k < 2 ? 300 : 110);
        c->OnGetText = [g, k](TGxVirtualColumn*, int, int row, QString& value) {
            const auto* r = static_cast<const FileRecord*>(g->GetCell(kCheckColumn, row)->ObjectReference);
            switch (k) {
            case 0: value = r->name; break;
            case 1: value = r->folder; break;
            case 2: value = QStringLiteral("%1:%2").arg(int(r->seconds) / 60).arg(int(r->seconds) % 60, 2, 10, QChar(u'0')); break;
            case 3: value = QString::number(r->bitRate) + QStringLiteral(" kbps"); break;
            case 4: value = QString::number(r->sampleRate) + QStringLiteral(" Hz"); break;
            case 5: value = QString::number(r->bits); break;
            case 6: value = QString::number(r->size / 1024) + QStringLiteral(" KB"); break;
            default: value = r->date; break;
            }
        };
    }
    auto* bar = g->Columns()->Add(std::make_unique<TGxProgressColumn>());
    bar->SetShowText(true);
    bar->SetLowValueBound(65);
    auto* group = g->Columns()->Add(std::make_unique<TGxNumberColumn>());
    group->SetSortType(stCustom);
    g->Columns()->EndLoad();
    g->OnCompare = [g](TGxCustomGridControl*, TCell* a, TCell* b, int& result) {
        const auto* ra = static_cast<const FileRecord*>(a->ObjectReference);
        const auto* rb = static_cast<const FileRecord*>(b->ObjectReference);
        result = ra->size < rb->size ? -1 : (ra->size > rb->size ? 1 : 0);
        (void)g;
    };
    return grid;
}

// One AddRow, then the record in every cell and three writes a row.
void fill(TGxGrid& g, int rows)
{
    auto& recs = records();
    g.BeginUpdate();
    g.AddRow(rows);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < kColumns; ++c)
            g.GetCell(c, r)->ObjectReference = &recs[size_t(r)];
        g.GetCell(kCheckColumn, r)->SetAsBoolean(r % 3 == 0);
        g.GetCell(kSimilarityColumn, r)->SetAsFloat(60 + r % 40);
        g.GetCell(kGroupColumn, r)->SetAsInteger(r / 4 + 1);
    }
    g.EndUpdate(true);
}

TGxGrid& bigGrid()
{
    static std::unique_ptr<TGxGrid> grid = [] {
        auto g = makeResultsGrid();
        fill(*g, kBigRows);
        g->show();
        QApplication::processEvents();
        return g;
    }();
    return *grid;
}

void paintOnce(TGxGrid& g, QImage& image)
{
    QPainter p(&image);
    g.viewport()->render(&p);
}

// Lets the grid settle where it was scrolled to, then paints its viewport
// once an iteration.
void paintRepeatedly(benchmark::State& state, TGxGrid& g)
{
    QApplication::processEvents();
    QImage image(g.viewport()->size(), QImage::Format_RGB32);
    for (auto _ : state)
        paintOnce(g, image);
}

void BM_PaintTop(benchmark::State& state)
{
    TGxGrid& g = bigGrid();
    g.VertScrollBar()->First();
    paintRepeatedly(state, g);
    state.counters["viewport_w"] = g.viewport()->width();
    state.counters["viewport_h"] = g.viewport()->height();
}
BENCHMARK(BM_PaintTop)->Unit(benchmark::kMillisecond);

void BM_PaintBottom(benchmark::State& state)
{
    TGxGrid& g = bigGrid();
    g.VertScrollBar()->Last();
    paintRepeatedly(state, g);
    state.counters["first_row"] = g.FFirstRow;
    g.VertScrollBar()->First();
}
BENCHMARK(BM_PaintBottom)->Unit(benchmark::kMillisecond);

void BM_Fill(benchmark::State& state)
{
    const int rows = int(state.range(0));
    records();
    double heap = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto g = makeResultsGrid();
        const double before = heapInUseMiB();
        state.ResumeTiming();
        fill(*g, rows);
        state.PauseTiming();
        heap = heapInUseMiB() - before;
        g.reset();
        state.ResumeTiming();
    }
    state.counters["heap_growth_MiB"] = heap;
    state.counters["rss_MiB"] = double(residentKiB()) / 1024.0;
    state.counters["rows"] = rows;
}
BENCHMARK(BM_Fill)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SortCustom(benchmark::State& state)
{
    const int n = kBigRows;
    long comparisons = 0;
    long reverseComparisons = 0;
    double reverseMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto g = makeResultsGrid();
        fill(*g, n);
        long count = 0;
        auto compare = g->OnCompare;
        g->OnCompare = [&count, compare](TGxCustomGridControl* s, TCell* a, TCell* b, int& r) {
            ++count;
            compare(s, a, b, r);
        };
        state.ResumeTiming();
        g->SortColumn(g->Columns()->GetItem(kGroupColumn), true);
        state.PauseTiming();
        comparisons = count;
        // The other direction without a full resort only reverses.
        count = 0;
        const auto start = std::chrono::steady_clock::now();
        g->SortColumn(g->Columns()->GetItem(kGroupColumn), false);
        reverseMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        reverseComparisons = count;
        g.reset();
        state.ResumeTiming();
    }
    state.counters["comparisons"] = double(comparisons);
    state.counters["bound_n_ceil_log2n"] = double(n) * std::ceil(std::log2(double(n)));
    state.counters["reverse_comparisons"] = double(reverseComparisons);
    state.counters["reverse_ms"] = reverseMs;
}
BENCHMARK(BM_SortCustom)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ScatteredDeletes(benchmark::State& state)
{
    constexpr int kDeletes = 10000;
    for (auto _ : state) {
        state.PauseTiming();
        auto g = makeResultsGrid();
        fill(*g, kBigRows);
        std::mt19937 random(5);
        std::vector<int> at(kDeletes);
        for (int i = 0; i < kDeletes; ++i)
            at[size_t(i)] = int(random() % unsigned(kBigRows - i));
        state.ResumeTiming();
        g->BeginUpdate();
        for (int index : at)
            g->DeleteRow(index);
        g->EndUpdate(true);
        state.PauseTiming();
        g.reset();
        state.ResumeTiming();
    }
    state.counters["deletes"] = kDeletes;
}
BENCHMARK(BM_ScatteredDeletes)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Select(benchmark::State& state)
{
    TGxGrid& g = bigGrid();
    const Qt::KeyboardModifiers modifiers = state.range(0) == 0   ? Qt::NoModifier
                                            : state.range(0) == 1 ? Qt::ControlModifier
                                                                  : Qt::ShiftModifier;
    g.SelectCell(1, 50000, {}, true, false);
    int row = 50001;
    for (auto _ : state) {
        g.SelectCell(1, row, modifiers, true, false);
        row = row == 50001 ? 90000 : 50001;
    }
    g.ClearMultiSelection();
}
BENCHMARK(BM_Select)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"plain0_ctrl1_shift2"})->Unit(benchmark::kMicrosecond);

void BM_FindWholeText(benchmark::State& state)
{
    // The folder list's search (caseless, whole text) through every row of
    // the name column to the last one.
    TGxGrid& g = bigGrid();
    const QString last = records()[size_t(kBigRows - 1)].name.toUpper();
    for (auto _ : state) {
        if (!g.FindInColumn(1, last, TGxCustomGrid::foIgnoreCase | TGxCustomGrid::foWholeText))
            state.SkipWithError("not found");
    }
    state.counters["rows"] = kBigRows;
    g.ClearSelection();
}
BENCHMARK(BM_FindWholeText)->Unit(benchmark::kMillisecond);

// A plain grid of three text columns and 1,000,000 rows, shown.
constexpr int kHugeRows = 1000000;

TGxGrid& hugeGrid()
{
    static std::unique_ptr<TGxGrid> grid = [] {
        auto g = std::make_unique<TGxGrid>();
        g->SetOptions(goHeader | goSelectFullRow | goGrid);
        g->resize(1600, 1000);
        for (int k = 0; k < 3; ++k)
            g->Columns()->Add(std::make_unique<TGxTextColumn>())->SetWidth(300);
        g->BeginUpdate();
        g->AddRow(kHugeRows);
        g->EndUpdate(true);
        g->show();
        QApplication::processEvents();
        return g;
    }();
    return *grid;
}

void BM_InsertRowsAtTop(benchmark::State& state)
{
    TGxGrid& g = hugeGrid();
    g.VertScrollBar()->First();
    for (auto _ : state)
        g.InsertRows(0, 200);
    state.counters["rows_before"] = kHugeRows;
    state.counters["inserted"] = 200;
}
BENCHMARK(BM_InsertRowsAtTop)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PaintTopFocusNearEnd(benchmark::State& state)
{
    TGxGrid& g = hugeGrid();
    g.SetSelectedRow(g.GetRowCount() - 10);
    g.VertScrollBar()->First();
    paintRepeatedly(state, g);
    state.counters["first_row"] = g.FFirstRow;
    state.counters["focus_row"] = g.GetSelectedRow();
}
BENCHMARK(BM_PaintTopFocusNearEnd)->Unit(benchmark::kMillisecond);

// Both rows of a small grid's columns hold Text; a paint of its viewport an
// iteration.
void paintCellsHolding(benchmark::State& state, TGxGrid& g, const QString& text, const char* counter)
{
    g.BeginUpdate();
    g.AddRow(2);
    for (int c = 0; c < g.Columns()->GetCount(); ++c)
        for (int r = 0; r < 2; ++r)
            g.GetCell(c, r)->SetAsString(text);
    g.EndUpdate(true);
    g.show();
    paintRepeatedly(state, g);
    state.counters[counter] = double(text.size());
}

// A small grid whose cells hold a 3 MB title, as a tag panel showing one:
// a paint of its viewport, the title cut at the right and in the middle.
void BM_PaintLongTitle(benchmark::State& state)
{
    TGxGrid g;
    g.SetOptions(goHeader | goGrid);
    g.resize(900, 200);
    QString title;
    for (int i = 0; title.size() < 3 * 1000 * 1000; ++i)
        title += QStringLiteral("Title %1 ").arg(i);
    for (const TWrapKind kind : {wkEllipsis, wkPathEllipsis, wkEllipsis}) {
        auto* column = g.Columns()->Add(std::make_unique<TGxTextColumn>());
        column->SetWidth(300);
        column->SetWrapKind(kind);
    }
    paintCellsHolding(state, g, title, "title_chars");
}
BENCHMARK(BM_PaintLongTitle)->Unit(benchmark::kMillisecond);

// A small grid whose cells hold a 3 MB text of words in word-wrapped columns
// (top, middle and bottom aligned) and a multi-line column: a paint of its
// viewport lays out what the cells' lines show.
void BM_PaintLongWrappedText(benchmark::State& state)
{
    TGxGrid g;
    g.SetOptions(goHeader | goGrid);
    g.resize(900, 200);
    g.SetRowSize(60);
    QString text;
    for (int i = 0; text.size() < 3 * 1000 * 1000; ++i)
        text += (i % 40 == 39 ? QStringLiteral("Line %1\n") : QStringLiteral("Word %1 ")).arg(i);
    for (const TVerticalAlignment v : {taAlignTop, taVerticalCenter, taAlignBottom}) {
        auto* column = g.Columns()->Add(std::make_unique<TGxTextColumn>());
        column->SetWidth(200);
        column->SetWrapKind(wkWordWrap);
        column->SetVerticalAlignment(v);
    }
    auto* multi = g.Columns()->Add(std::make_unique<TGxTextColumn>());
    multi->SetWidth(200);
    multi->SetMultiLine(true);
    paintCellsHolding(state, g, text, "text_chars");
}
BENCHMARK(BM_PaintLongWrappedText)->Unit(benchmark::kMillisecond)->Iterations(2);

// A grid whose multi-line header captions (left, right and centred) hold
// 3 MB of words, a line break every two words: one paint of the viewport by
// a new grid (first0: the captions measured then), or again and again by
// the same grid (again1).
void BM_PaintMultiLineHeaderCaption(benchmark::State& state)
{
    QString caption;
    for (int i = 0; caption.size() < 3 * 1000 * 1000; ++i)
        caption += QStringLiteral("Word %1").arg(i) + (i % 2 ? QLatin1Char('\n') : QLatin1Char(' '));
    const auto makeGrid = [&caption] {
        auto g = std::make_unique<TGxGrid>();
        g->SetOptions(goHeader | goGrid);
        g->resize(900, 200);
        g->SetHeaderSize(40);
        for (const TAlignment alignment : {taLeftJustify, taRightJustify, taCenter}) {
            auto* column = g->Columns()->Add(std::make_unique<TGxTextColumn>());
            column->SetWidth(250);
            column->Header().SetMultiLine(true);
            column->Header().SetAlignment(alignment);
            column->Header().SetCaption(caption);
        }
        g->show();
        return g;
    };
    QImage image(900, 200, QImage::Format_RGB32);
    auto g = makeGrid();
    paintOnce(*g, image);
    for (auto _ : state) {
        if (state.range(0) == 0) {
            state.PauseTiming();
            g = makeGrid();
            state.ResumeTiming();
        }
        paintOnce(*g, image);
    }
    state.counters["caption_chars"] = double(caption.size());
}
BENCHMARK(BM_PaintMultiLineHeaderCaption)->Arg(0)->Arg(1)->ArgNames({"first0_again1"})->Unit(benchmark::kMillisecond)->Iterations(2);

// A vertical and a horizontal gradient over 10,000,000 pixels on a 100 x 100
// canvas: only the strips the canvas shows are drawn.
void BM_GradientOnSmallCanvas(benchmark::State& state)
{
    QImage canvas(100, 100, QImage::Format_RGB32);
    canvas.fill(Qt::gray);
    for (auto _ : state) {
        QPainter p(&canvas);
        TGraphicsProvider::DrawVerticalGradient(p, TRect(0, -5000000, 100, 5000000), 0x0000FF, 0xFF0000);
        TGraphicsProvider::DrawHorizontalGradient(p, TRect(-5000000, 0, 5000000, 100), 0x0000FF, 0xFF0000);
    }
}
BENCHMARK(BM_GradientOnSmallCanvas)->Unit(benchmark::kMicrosecond);

// The panel header effects over a 60,000-pixel square on a 100 x 100 canvas:
// the work is that of the canvas, not of the square.
void BM_GlowOnSmallCanvas(benchmark::State& state)
{
    QImage canvas(100, 100, QImage::Format_RGB32);
    canvas.fill(Qt::gray);
    const TRect square(0, 0, 60000, 60000);
    for (auto _ : state) {
        QPainter p(&canvas);
        DrawGlowGradient(p, square, 0x0000FF, 0xFF0000, 30);
        DrawShadedGlowGradient(p, square, 0x0000FF, 0xFF0000, 30);
        DrawGloss(p, square);
    }
}
BENCHMARK(BM_GlowOnSmallCanvas)->Unit(benchmark::kMicrosecond);

// One cell written outside an update bracket while the top page is shown:
// near the top (on screen) and near the end of 1,000,000 rows (off screen).
void BM_SetCellOutsideUpdate(benchmark::State& state)
{
    TGxGrid& g = hugeGrid();
    g.VertScrollBar()->First();
    const int row = state.range(0) == 0 ? 5 : g.GetRowCount() - 2;
    int n = 0;
    for (auto _ : state)
        g.SetCells(1, row, QString::number(++n));
    state.counters["row"] = row;
}
BENCHMARK(BM_SetCellOutsideUpdate)->Arg(0)->Arg(1)->ArgNames({"top0_end1"})->Unit(benchmark::kMicrosecond);

// Rows added one at a time outside an update bracket to a list of 10,000 or
// 100,000 rows whose top page is shown: each add repaints what shows of the
// new row, which is nothing below the page.
void BM_AddRowOutsideUpdate(benchmark::State& state)
{
    TGxGrid g;
    g.SetOptions(goHeader | goSelectFullRow | goGrid);
    g.resize(1600, 1000);
    for (int k = 0; k < 3; ++k)
        g.Columns()->Add(std::make_unique<TGxTextColumn>())->SetWidth(300);
    g.BeginUpdate();
    g.AddRow(int(state.range(0)));
    g.EndUpdate(true);
    g.show();
    QApplication::processEvents();
    for (auto _ : state)
        g.AddRow(1);
    state.counters["rows_at_start"] = double(state.range(0));
}
BENCHMARK(BM_AddRowOutsideUpdate)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// Columns added one at a time inside an update bracket to a shown grid with
// a few rows: each add lays out what it changes, not every column again.
void BM_AddColumns(benchmark::State& state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        TGxGrid g;
        g.SetOptions(goHeader | goGrid);
        g.resize(1600, 1000);
        g.AddRow(20);
        g.show();
        QApplication::processEvents();
        g.BeginUpdate();
        for (int k = 0; k < count; ++k)
            g.Columns()->Add(std::make_unique<TGxTextColumn>());
        g.EndUpdate(true);
        QApplication::processEvents();
    }
    state.counters["columns"] = count;
}
BENCHMARK(BM_AddColumns)->Arg(1000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

// One parent row with 20,000 children between two plain rows, shown at the
// top; each iteration collapses it (arg 0) or expands it (arg 1).
void BM_TreeToggle(benchmark::State& state)
{
    constexpr int kChildren = 20000;
    TGxGrid g;
    g.SetOptions(goHeader | goSelectFullRow | goGrid);
    g.resize(1600, 1000);
    g.Columns()->Add(std::make_unique<TGxTextColumn>())->SetWidth(300);
    g.BeginUpdate();
    g.AddRow(2);
    for (int i = 0; i < kChildren; ++i)
        g.AddChildRow(1, false);
    g.AddRow(1);
    g.EndUpdate(true);
    g.show();
    QApplication::processEvents();
    const bool expand = state.range(0) == 1;
    for (auto _ : state) {
        state.PauseTiming();
        if (g.GetExpanded(1) == expand)
            g.SetExpanded(1, !expand);
        QApplication::processEvents();
        state.ResumeTiming();
        g.SetExpanded(1, expand);
    }
    state.counters["children"] = kChildren;
    state.counters["shown"] = g.GetShownRowCount();
}
BENCHMARK(BM_TreeToggle)->Arg(0)->Arg(1)->ArgNames({"collapse0_expand1"})->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SpinEditPasteLongText(benchmark::State& state)
{
    // Text copied from anywhere: letters with a few digits among them.
    const qsizetype length = state.range(0);
    QString clip(length, QLatin1Char('a'));
    for (qsizetype i = 0; i < length; i += 1000)
        clip[i] = QLatin1Char('7');
    QApplication::clipboard()->setText(clip);
    TGxSpinEdit edit;
    edit.SetOptions(eoAllowFloat | eoAllowSigns);
    for (auto _ : state) {
        edit.setText(QString());
        edit.Paste();
        benchmark::DoNotOptimize(edit.text());
    }
    state.counters["chars"] = double(length);
}
BENCHMARK(BM_SpinEditPasteLongText)->Arg(400000)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
