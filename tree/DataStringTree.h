// The text tree: a tree whose nodes show texts asked from events. The
// explorer tree of the folder browser derives from it.
#pragma once

#include "tree/DataTrees.h"

enum TDSTTextType : uint8_t { ttNormal, ttStatic };

class TCustomDataStringTree;
using TDSTGetTextEvent = std::function<void(TBaseDataTree*, PDataNode node, TColumnIndex column, TDSTTextType textType, QString& cellText)>;
using TDSTNewTextEvent = std::function<void(TBaseDataTree*, PDataNode node, TColumnIndex column, const QString& newText)>;
using TDSTPaintTextEvent = std::function<void(TBaseDataTree*, QPainter* canvas, PDataNode node, TColumnIndex column, TDSTTextType textType)>;

class TCustomDataStringTree : public TBaseDataTree {
    Q_OBJECT

public:
    explicit TCustomDataStringTree(QWidget* parent = nullptr);

    TDSTGetTextEvent OnGetText;
    TDSTNewTextEvent OnNewText;
    TDSTPaintTextEvent OnPaintText;

    QString DefaultText() const { return FDefaultText; }
    void SetDefaultText(const QString& text) { FDefaultText = text; viewport()->update(); }
    // The node's text: initialised first, then asked of the event.
    QString GetText(PDataNode node, TColumnIndex column = NoColumn);
    void SetText(PDataNode node, TColumnIndex column, const QString& text);

protected:
    virtual QString DoGetText(PDataNode node, TColumnIndex column, TDSTTextType textType);
    virtual void DoNewText(PDataNode node, TColumnIndex column, const QString& text);
    int DoGetNodeWidth(PDataNode node, TColumnIndex column) override;
    void DoPaintNode(TDTPaintInfo& info) override;
    void FreeNodeInternalData(PDataNode node) override;
    // The caption travels with the node as a chunk of its own.
    void WriteChunks(QByteArray& stream, PDataNode node) override;
    bool ReadChunk(TTreeStreamReader& stream, int version, PDataNode node, int type, int size, int depth) override;
    // Without a handler: a case-insensitive prefix of the node's text matches.
    int DoIncrementalSearch(PDataNode node, const QString& text) override;

    // Per-node cache of the text width (0 = not measured).
    int FTextWidthOffset = 0;
    QString FDefaultText = QStringLiteral("Node");
};

class TDataStringTree : public TCustomDataStringTree {
    Q_OBJECT

public:
    explicit TDataStringTree(QWidget* parent = nullptr) : TCustomDataStringTree(parent) {}
};
