// The stand-in table behind the grid calls.
#include "ui/GridSeam.h"

#include "platform/Registry.h"

#include <QDataStream>
#include <QIODevice>
#include <QHeaderView>

using qm::registry::Registry;
using qm::registry::RegValue;

namespace {
constexpr int kObjectRole = Qt::UserRole + 1;
const QString kLayoutValue = QStringLiteral("Columns");
}

TGridSeam::TGridSeam(const QString& name, QWidget* parent) : QTableWidget(parent)
{
    setObjectName(name);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->hide();
    horizontalHeader()->setHighlightSections(false);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int col) {
        if (OnHeaderClick)
            OnHeaderClick(col);
    });
    connect(this, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (FFilling || !item || ColumnKind(item->column()) != ckCheckBox)
            return;
        if (OnCheckChanged)
            OnCheckChanged(item->column(), item->row());
    });
}

int TGridSeam::AddColumn(const QString& header, int width, TColumnKind kind)
{
    const int col = columnCount();
    setColumnCount(col + 1);
    setHorizontalHeaderItem(col, new QTableWidgetItem(header));
    setColumnWidth(col, width);
    FKinds.push_back(kind);
    return col;
}

TGridSeam::TColumnKind TGridSeam::ColumnKind(int col) const
{
    return col >= 0 && col < FKinds.size() ? FKinds[col] : ckText;
}

void TGridSeam::SetRowCount(int rows)
{
    FFilling = true;
    setRowCount(rows);
    FFilling = false;
}

QVariant TGridSeam::Cell(int col, int row) const
{
    const QTableWidgetItem* it = item(row, col);
    if (ColumnKind(col) == ckCheckBox)
        return it && it->checkState() == Qt::Checked ? 1 : 0;
    return it ? it->text() : QString();
}

void TGridSeam::SetCell(int col, int row, const QVariant& value)
{
    if (row < 0 || row >= rowCount() || col < 0 || col >= columnCount())
        return;
    FFilling = true;
    QTableWidgetItem* it = item(row, col);
    if (!it) {
        it = new QTableWidgetItem;
        it->setFlags(it->flags() & ~Qt::ItemIsEditable);
        setItem(row, col, it);
    }
    if (ColumnKind(col) == ckCheckBox) {
        it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
        it->setCheckState(value.toInt() ? Qt::Checked : Qt::Unchecked);
    } else {
        it->setText(value.toString());
        if (ColumnKind(col) == ckNumber)
            it->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    FFilling = false;
}

void* TGridSeam::RowObject(int row) const
{
    const QTableWidgetItem* it = item(row, 0);
    return it ? it->data(kObjectRole).value<void*>() : nullptr;
}

void TGridSeam::SetRowObject(int row, void* object)
{
    if (!item(row, 0))
        SetCell(0, row, ColumnKind(0) == ckCheckBox ? QVariant(0) : QVariant(QString()));
    FFilling = true;
    item(row, 0)->setData(kObjectRole, QVariant::fromValue(object));
    FFilling = false;
}

void TGridSeam::SetRowColor(int row, const QColor& colour)
{
    FFilling = true;
    for (int c = 0; c < columnCount(); ++c) {
        if (!item(row, c))
            SetCell(c, row, ColumnKind(c) == ckCheckBox ? QVariant(0) : QVariant(QString()));
        FFilling = true;
        item(row, c)->setBackground(colour);
    }
    FFilling = false;
}

QColor TGridSeam::RowColor(int row) const
{
    const QTableWidgetItem* it = item(row, 0);
    return it ? it->background().color() : QColor();
}

void TGridSeam::SetFocusedRow(int row)
{
    if (row >= 0 && row < rowCount())
        setCurrentCell(row, 0);
}

void TGridSeam::SetRowHeight(int height)
{
    verticalHeader()->setDefaultSectionSize(height);
    verticalHeader()->setMinimumSectionSize(qMin(height, verticalHeader()->minimumSectionSize()));
}

void TGridSeam::SetHeaderHeight(int height)
{
    horizontalHeader()->setFixedHeight(height);
}

void TGridSeam::SetColumnVisible(int col, bool visible)
{
    setColumnHidden(col, !visible);
}

void TGridSeam::SetHeaderVisible(bool visible)
{
    horizontalHeader()->setVisible(visible);
}

void TGridSeam::SetLastColumnAutoSize(bool on)
{
    horizontalHeader()->setStretchLastSection(on);
}

void TGridSeam::SaveColumnLayout(const QString& key) const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << qint32(columnCount());
    for (int c = 0; c < columnCount(); ++c)
        out << qint32(columnWidth(c)) << qint32(horizontalHeader()->visualIndex(c));
    Registry::instance().setValue(key, kLayoutValue, RegValue::binary(bytes));
}

void TGridSeam::LoadColumnLayout(const QString& key)
{
    const auto bytes = Registry::instance().readBinary(key, kLayoutValue);
    if (!bytes)
        return;
    QDataStream in(*bytes);
    qint32 count = 0;
    in >> count;
    // A layout of another column set, or a damaged one, is ignored.
    if (in.status() != QDataStream::Ok || count != columnCount())
        return;
    QVector<std::pair<qint32, qint32>> columns(count);
    for (auto& [width, visual] : columns)
        in >> width >> visual;
    if (in.status() != QDataStream::Ok)
        return;
    for (int c = 0; c < count; ++c) {
        const auto [width, visual] = columns[c];
        if (width > 0 && width < 10000)
            setColumnWidth(c, width);
        if (visual >= 0 && visual < count)
            horizontalHeader()->moveSection(horizontalHeader()->visualIndex(c), visual);
    }
}
