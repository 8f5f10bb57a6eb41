// Three small objects a tree owns: its scroll-bar options, its colour set
// (system colour codes resolved through the palette) and the names of the
// clipboard formats it offers.
#pragma once

#include <QColor>
#include <QPalette>
#include <QStringList>

#include <array>
#include <cstdint>

class TBaseDataTree;

// Colours are kept as codes: 0x00BBGGRR for a fixed colour, 0xFF0000nn for
// the system colour nn, which the palette of the moment decides.
using TColor = uint32_t;
constexpr TColor clBtnShadow = 0xFF000010;
constexpr TColor clHighlight = 0xFF00000D;
constexpr TColor clBtnFace = 0xFF00000F;
constexpr TColor clInactiveCaption = 0xFF000003;
constexpr TColor clWindowText = 0xFF000008;
constexpr TColor clHighlightText = 0xFF00000E;
constexpr TColor clInactiveCaptionText = 0xFF000013;
constexpr TColor clWindow = 0xFF000005;
constexpr TColor clBtnHighlight = 0xFF000014;
constexpr TColor clGrayText = 0xFF000011;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

QColor ColorToQColor(TColor color, const QPalette& palette);

enum TScrollStyle : uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };
enum TScrollBarStyle : uint8_t { sbmRegular, sbm3D };

class TScrollBarOptions {
public:
    explicit TScrollBarOptions(TBaseDataTree* owner) : FOwner(owner) {}
    bool AlwaysVisible() const { return FAlwaysVisible; }
    void SetAlwaysVisible(bool value);
    TScrollStyle ScrollBars() const { return FScrollBars; }
    void SetScrollBars(TScrollStyle value);
    TScrollBarStyle ScrollBarStyle() const { return FScrollBarStyle; }
    void SetScrollBarStyle(TScrollBarStyle value) { FScrollBarStyle = value; }
    int HorizontalIncrement() const { return FHorizontalIncrement; }
    void SetHorizontalIncrement(int value) { FHorizontalIncrement = qBound(1, value, 10000); }
    int VerticalIncrement() const { return FVerticalIncrement; }
    void SetVerticalIncrement(int value) { FVerticalIncrement = qBound(1, value, 10000); }
    void Assign(const TScrollBarOptions& source);

private:
    TBaseDataTree* FOwner;
    bool FAlwaysVisible = false;
    TScrollStyle FScrollBars = ssBoth;
    TScrollBarStyle FScrollBarStyle = sbmRegular;
    int FHorizontalIncrement = 20;
    int FVerticalIncrement = 20;
};

class TDTColors {
public:
    enum Index {
        DisabledColor, DropMarkColor, DropTargetColor, FocusedSelectionColor, GridLineColor,
        TreeLineColor, UnfocusedSelectionColor, BorderColor, HotColor, FocusedSelectionBorderColor,
        UnfocusedSelectionBorderColor, DropTargetBorderColor, SelectionRectangleBlendColor,
        SelectionRectangleBorderColor, HeaderHotColor, SelectionTextColor, UnfocusedColor, Count
    };
    explicit TDTColors(TBaseDataTree* owner);
    TColor GetColor(Index index) const { return FColors[size_t(index)]; }
    void SetColor(Index index, TColor value);
    // The colour as it is drawn now.
    QColor Resolved(Index index) const;
    QColor BackgroundColor() const;
    QColor NodeFontColor() const;
    QColor SelectedNodeFontColor(bool focused) const;
    void Assign(const TDTColors& source);

private:
    TBaseDataTree* FOwner;
    std::array<TColor, Count> FColors;
};

class TClipboardFormats {
public:
    explicit TClipboardFormats(TBaseDataTree* owner) : FOwner(owner) {}
    // Index of the name, or -1 when the tree's class cannot render it.
    int Add(const QString& name);
    void Insert(int index, const QString& name);
    void Clear() { FNames.clear(); }
    const QStringList& Names() const { return FNames; }

private:
    TBaseDataTree* FOwner;
    QStringList FNames;
};
