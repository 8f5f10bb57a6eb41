// The text tree: a tree whose nodes show texts asked from events. The
// explorer tree of the folder browser derives from it.
#pragma once

#include "tree/DataTreeUtils.h"
#include "tree/DataTrees.h"

#include <QFont>
#include <QStringList>

enum TDSTTextType : uint8_t { ttNormal, ttStatic };

enum TDTStringOption : uint8_t { toSaveCaptions, toShowStaticText, toAutoAcceptEditChange };
using TDTStringOptions = TFlags<TDTStringOption, uint8_t>;
enum TDTExportType : uint8_t { etNone, etRTF, etHTML, etText, etExcel, etWord, etPDF, etPrinter, etCSV, etCustom };

// The record the cell-text event fills: both texts of one cell at once.
struct TDSTGetCellTextEventArgs {
    PDataNode Node = nullptr;
    TColumnIndex Column = NoColumn;
    QString CellText;
    QString StaticText;
    TDTExportType ExportType = etNone;
};

class QFontMetrics;

// The longest prefix of text that fits width together with "..." (never
// splitting a character); the text itself when it fits, "" when not even
// the dots fit. An ellipsisWidth of 0 measures the dots.

class TCustomDataStringTree;
using TDSTGetTextEvent = TTreeEvent<void(TBaseDataTree*, PDataNode node, TColumnIndex column, TDSTTextType textType, QString& cellText)>;
using TDSTGetCellTextEvent = TTreeEvent<void(TCustomDataStringTree*, TDSTGetCellTextEventArgs& e)>;
using TDSTNewTextEvent = TTreeEvent<void(TBaseDataTree*, PDataNode node, TColumnIndex column, const QString& newText)>;
using TDSTPaintTextEvent = TTreeEvent<void(TBaseDataTree*, QPainter* canvas, PDataNode node, TColumnIndex column, TDSTTextType textType)>;
using TDSTGetHintEvent = TTreeEvent<void(TBaseDataTree*, PDataNode node, TColumnIndex column,
                                            TDTTooltipLineBreakStyle& lineBreakStyle, QString& hintText)>;
using TDSTShortenStringEvent = TTreeEvent<void(TBaseDataTree*, QPainter* canvas, PDataNode node, TColumnIndex column,
                                                  const QString& s, int textSpace, QString& result, bool& done)>;
using TDTMeasureTextEvent = TTreeEvent<void(TBaseDataTree*, QPainter* canvas, PDataNode node, TColumnIndex column,
                                               const QString& text, int& extent)>;
using TDTDrawTextEvent = TTreeEvent<void(TBaseDataTree*, QPainter* canvas, PDataNode node, TColumnIndex column,
                                            const QString& text, const QRect& cellRect, bool& defaultDraw)>;


// The text tree's options: the tree's five sets, and how texts are kept and
// edited, so that assigning options carries all of them.
class TCustomStringTreeOptions : public TCustomDataTreeOptions {
public:
    static constexpr TDTStringOptions kDefaultStringOptions{toSaveCaptions, toAutoAcceptEditChange};
    explicit TCustomStringTreeOptions(TCustomDataStringTree* owner);
    TDTStringOptions StringOptions() const { return FStringOptions; }
    void SetStringOptions(TDTStringOptions value);
    TDTEditOptions EditOptions() const { return FEditOptions; }
    void SetEditOptions(TDTEditOptions value) { FEditOptions = value; }
    // The two text sets first, then the tree's own.
    void AssignTo(TCustomDataTreeOptions& dest) const override;

private:
    TCustomDataStringTree* FStringTree;
    TDTStringOptions FStringOptions = kDefaultStringOptions;
    TDTEditOptions FEditOptions = toDefaultEdit;
};

class TCustomDataStringTree : public TBaseDataTree {
    Q_OBJECT
    friend class TCustomStringTreeOptions;

public:
    static constexpr TDTStringOptions kDefaultStringOptions = TCustomStringTreeOptions::kDefaultStringOptions;

    explicit TCustomDataStringTree(QWidget* parent = nullptr);
    ~TCustomDataStringTree() override;

    TDSTGetTextEvent OnGetText;
    TDSTGetCellTextEvent OnGetCellText;
    TDSTNewTextEvent OnNewText;
    TDSTPaintTextEvent OnPaintText;
    TDSTGetHintEvent OnGetHint;
    TDSTShortenStringEvent OnShortenString;
    TDTMeasureTextEvent OnMeasureTextWidth;
    TDTMeasureTextEvent OnMeasureTextHeight;
    TDTDrawTextEvent OnDrawText;

    QString DefaultText() const { return FDefaultText; }
    void SetDefaultText(const QString& text);
    // The node's text: initialised first, then asked of the events.
    QString GetText(PDataNode node, TColumnIndex column = NoColumn);
    QString GetStaticText(PDataNode node, TColumnIndex column = NoColumn);
    void SetText(PDataNode node, TColumnIndex column, const QString& text);

    // Kept in the options object, so assigning options carries them.
    TDTStringOptions StringOptions() const;
    void SetStringOptions(TDTStringOptions value);
    Qt::Alignment Alignment() const { return FAlignment; }
    // Left, right or centred: a vertical part or other flags given with it are dropped.
    void SetAlignment(Qt::Alignment value)
    {
        FAlignment = value & Qt::AlignHCenter ? Qt::AlignHCenter : value & Qt::AlignRight ? Qt::AlignRight : Qt::AlignLeft;
        ResetAllWidths();
        viewport()->update();
    }
    TDTEditOptions EditOptions() const;
    void SetEditOptions(TDTEditOptions value);

    int TextHeight() const { return FTextHeight; }
    int EllipsisWidth() const { return FEllipsisWidth; }
    // The cached text width of a node (0 = not measured).
    int CachedTextWidth(PDataNode node) const;
    // Texts of the selected nodes kept under toRestoreSelection (sorted, caseless).
    QStringList PreviouslySelected() const { return FPreviouslySelected ? *FPreviouslySelected : QStringList(); }

    // Width of the normal text plus both text margins.
    virtual int MeasureTextWidth(QPainter* canvas, PDataNode node, TColumnIndex column, const QString& text);
    // Width of the static text plus one text margin, or 0.
    virtual int MeasureStaticTextWidth(QPainter* canvas, PDataNode node, TColumnIndex column, const QString& text);
    virtual int ComputeNodeHeight(QPainter* canvas, PDataNode node, TColumnIndex column, QString s = QString());

    bool AddToSelection(PDataNode node, bool notifyAtOnce = false) override;
    void RemoveFromSelection(PDataNode node) override;
    PDataNode AddChild(PDataNode parent, void* userData = nullptr) override;
    void InvalidateNode(PDataNode node) override;
    void ReinitNode(PDataNode node, bool recursive) override;
    void SetChildCount(PDataNode node, uint32_t newCount) override;
    void MainColumnChanged() override;
    void GetTextInfo(PDataNode node, TColumnIndex column, QFont& font, QRect& r, QString& text) override;
    QString DoGetNodeHint(PDataNode node, TColumnIndex column, TDTTooltipLineBreakStyle& lineBreakStyle) override;
    QString DoGetNodeTooltip(PDataNode node, TColumnIndex column, TDTTooltipLineBreakStyle& lineBreakStyle) override;
    void PrepareHintFont(PDataNode node, TColumnIndex column, QFont& font) override;
    QString AccessibleText(PDataNode node) override { return GetText(node, FHeader->MainColumn()); }

    // ---- export (DataTreeExport.cpp) ---------------------------------------
    using TDTExportEvent = TTreeEvent<void(TCustomDataStringTree*, TDTExportType exportType)>;
    using TDTColumnExportEvent = TTreeEvent<void(TCustomDataStringTree*, TDTExportType exportType, TColumnIndex column)>;
    using TDTNodeExportEvent = TTreeEvent<void(TCustomDataStringTree*, TDTExportType exportType, PDataNode node)>;
    TDTExportEvent OnBeforeHeaderExport;
    TDTExportEvent OnAfterHeaderExport;
    TDTColumnExportEvent OnBeforeColumnExport;
    TDTColumnExportEvent OnAfterColumnExport;
    TDTNodeExportEvent OnBeforeNodeExport;
    TDTNodeExportEvent OnAfterNodeExport;
    // Text formats for the clipboard and drags, after the tree's own format.
    int32_t RenderOLEData(const TFormatEtc& format, TStgMedium& medium, bool forClipboard) override;

protected:
    friend class TDTExporter;
    // Fills both texts of e's cell: one cell-text event, or the text event
    // asked for the normal and then the static text. e.CellText comes in
    // with the text to show when no handler answers.
    virtual void DoGetText(TDSTGetCellTextEventArgs& e);
    // DoGetText for an initialised node (initialising it first); false, with
    // e untouched, for nil, the root or a node the initialisation deleted.
    bool GetCellTexts(TDSTGetCellTextEventArgs& e);
    virtual void DoNewText(PDataNode node, TColumnIndex column, const QString& text);
    int DoGetNodeWidth(PDataNode node, TColumnIndex column) override;
    // The label box the text is painted and hit in: the text with both margins.
    int DisplayTextWidth(PDataNode node, TColumnIndex column) override { return LabelBoxWidth(DoGetNodeWidth(node, column)); }
    int DoGetNodeExtraWidth(PDataNode node, TColumnIndex column) override;
    // A cell with text is never empty.
    bool DoGetCellIsEmpty(PDataNode node, TColumnIndex column) override;
    Qt::Alignment TreeAlignment() const override { return FAlignment; }
    // Where a cell's normal text goes across, given its content rectangle.
    QRect NormalTextArea(const QRect& content) const;
    // The alignment of a cell's text: its column's under columns, else the tree's.
    Qt::Alignment CellAlignment(const TDTPaintInfo& info) const
    {
        if (info.Column >= 0 && FHeader->UseColumns())
            return info.Alignment;
        return info.RightToLeft ? MirroredAlignment(FAlignment) : FAlignment;
    }
    // With toAutoSpanColumns a cell grows over the empty cells after it.
    std::vector<TColumnIndex> AdjustPaintCellRect(TDTPaintInfo& info) override;
    void DoPaintNode(TDTPaintInfo& info) override;
    void FreeNodeInternalData(PDataNode node) override;
    PDTEditLink DoCreateEditor(PDataNode node, TColumnIndex column) override;
    // The caption travels with the node as a chunk of its own.
    void WriteChunks(QByteArray& stream, PDataNode node) override;
    bool ReadChunk(TTreeStreamReader& stream, int version, PDataNode node, int type, int size) override;
    void RunReadHandler(const TReadHandlerCall& call) override;
    // Without a handler: a case-insensitive prefix of the node's text matches.
    int DoIncrementalSearch(PDataNode node, const QString& text) override;
    void changeEvent(QEvent* event) override;

    void PrepareTextCanvas(TDTPaintInfo& info);
    virtual void PaintNormalText(TDTPaintInfo& info, QString text);
    virtual void PaintStaticText(TDTPaintInfo& info, const QString& text);
    // Fires OnPaintText; true when the handler changed the canvas font.
    virtual bool DoPaintText(PDataNode node, QPainter* canvas, TColumnIndex column, TDSTTextType textType);
    virtual QString DoShortenString(QPainter* canvas, PDataNode node, TColumnIndex column, const QString& s, int width,
                                    int ellipsisWidth);
    virtual void DoDrawText(TDTPaintInfo& info, const QString& text, const QRect& r, int flags);
    virtual QSize DoMeasureText(QPainter* canvas, PDataNode node, TColumnIndex column, const QString& text);
    void ResetInternalData(PDataNode node, bool recursive);
    void ResetAllWidths();
    void UpdateFontMetrics();
    // Asks OnGetText for column 0 directly: the key of the restore-selection list.
    QString RestoreSelectionKey(PDataNode node);

    // Per-node cache of the text width (0 = not measured).
    int FTextWidthOffset = 0;
    // The node whose new text is being handed over; cleared when it is freed.
    PDataNode FNewTextNode = nullptr;
    QString FDefaultText = QStringLiteral("Node");
    int FTextHeight = 0;
    int FEllipsisWidth = 0;
    // The options object when it is a text tree's (a descendant may replace it).
    TCustomStringTreeOptions* StringTreeOptions() const { return dynamic_cast<TCustomStringTreeOptions*>(&TreeOptions()); }
    Qt::Alignment FAlignment = Qt::AlignLeft;
    std::unique_ptr<QStringList> FPreviouslySelected;
};

class TDataStringTree : public TCustomDataStringTree {
    Q_OBJECT

public:
    explicit TDataStringTree(QWidget* parent = nullptr) : TCustomDataStringTree(parent) {}
};
