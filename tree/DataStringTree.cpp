// The text tree: texts come from events, are measured once per node and
// painted in the label area of the row.
#include "tree/DataStringTree.h"

#include <QPainter>
#include <QtEndian>

#include <cstring>

TCustomDataStringTree::TCustomDataStringTree(QWidget* parent) : TBaseDataTree(parent)
{
    FTextWidthOffset = AllocateInternalDataArea(4);
}

QString TCustomDataStringTree::DoGetText(PDataNode node, TColumnIndex column, TDSTTextType textType)
{
    QString text = textType == ttNormal ? FDefaultText : QString();
    if (OnGetText)
        OnGetText(this, node, column, textType, text);
    return text;
}

QString TCustomDataStringTree::GetText(PDataNode node, TColumnIndex column)
{
    if (!node || node == FRoot)
        return QString();
    if (!node->States.contains(vsInitialized))
        InitNode(node);
    return DoGetText(node, column, ttNormal);
}

void TCustomDataStringTree::DoNewText(PDataNode node, TColumnIndex column, const QString& text)
{
    if (OnNewText)
        OnNewText(this, node, column, text);
}

void TCustomDataStringTree::SetText(PDataNode node, TColumnIndex column, const QString& text)
{
    if (!node || node == FRoot)
        return;
    DoNewText(node, column, text);
    std::memset(InternalData(node, FTextWidthOffset), 0, 4);
    InvalidateNode(node);
}

int TCustomDataStringTree::DoGetNodeWidth(PDataNode node, TColumnIndex column)
{
    if (!node || node == FRoot)
        return 0;
    int32_t cached = 0;
    auto* area = InternalData(node, FTextWidthOffset);
    if (column <= NoColumn)
        std::memcpy(&cached, area, 4);
    if (cached > 0)
        return cached;
    const int width = fontMetrics().horizontalAdvance(GetText(node, column));
    if (column <= NoColumn) {
        const int32_t stored = width;
        std::memcpy(area, &stored, 4);
    }
    return width;
}

void TCustomDataStringTree::DoPaintNode(TDTPaintInfo& info)
{
    QPainter& p = *info.Canvas;
    const QString text = GetText(info.Node, info.Column);
    const bool selected = info.Node->States.contains(vsSelected) && info.PaintOptions.contains(poDrawSelection);
    QColor color = FColors.NodeFontColor();
    if (selected)
        color = FColors.SelectedNodeFontColor(hasFocus());
    if (info.Node->States.contains(vsDisabled))
        color = FColors.Resolved(TDTColors::DisabledColor);
    p.save();
    p.setPen(color);
    if (OnPaintText)
        OnPaintText(this, &p, info.Node, info.Column, ttNormal);
    const QRect r(info.Offsets[ofsText] + 1, 0, info.CellRect.right() - info.Offsets[ofsText], info.CellRect.height());
    p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    p.restore();
}

void TCustomDataStringTree::FreeNodeInternalData(PDataNode)
{
}

int TCustomDataStringTree::DoIncrementalSearch(PDataNode node, const QString& text)
{
    if (OnIncrementalSearch)
        return TBaseDataTree::DoIncrementalSearch(node, text);
    return GetText(node, NoColumn).startsWith(text, Qt::CaseInsensitive) ? 0 : 1;
}

namespace {
constexpr int32_t kCaptionChunk = 3;
}

void TCustomDataStringTree::WriteChunks(QByteArray& stream, PDataNode node)
{
    TBaseDataTree::WriteChunks(stream, node);
    const QString text = GetText(node, FHeader->MainColumn());
    if (text.isEmpty())
        return;
    char header[8];
    qToLittleEndian<int32_t>(kCaptionChunk, header);
    qToLittleEndian<int32_t>(int32_t(text.size() * 2), header + 4);
    stream.append(header, 8);
    for (QChar c : text) {
        char unit[2];
        qToLittleEndian<uint16_t>(c.unicode(), unit);
        stream.append(unit, 2);
    }
}

bool TCustomDataStringTree::ReadChunk(TTreeStreamReader& stream, int version, PDataNode node, int type, int size, int depth)
{
    if (type != kCaptionChunk)
        return TBaseDataTree::ReadChunk(stream, version, node, type, size, depth);
    // UTF-16LE without a terminator; an odd byte is dropped. The size was
    // checked against the enclosing chunk before this runs.
    const QByteArray bytes = stream.Peek(size);
    stream.Skip(size);
    QString text;
    text.reserve(bytes.size() / 2);
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        text.append(QChar(qFromLittleEndian<uint16_t>(bytes.constData() + i)));
    if (!text.isEmpty())
        SetText(node, FHeader->MainColumn(), text);
    return true;
}
