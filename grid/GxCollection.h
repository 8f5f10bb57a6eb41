// The grid family's panel and button: a titled panel that collapses to its
// header and expands back (the main window's folder list and scan settings
// sit in two), and a push button with a glyph, a stay-down state and a
// drop-down arrow (the auto-check panel's "Exclude" button).
#pragma once

#include "grid/GxEvents.h"
#include "grid/GxSharedCommon.h"
#include "grid/GxThemesSupport.h"

#include <QFont>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>

// Declares two widgets on a common base that is both a QWidget and a TGxWatched, plus the offset
// objects that hold the panel's inner margins. The panel keeps an expanded flag, a header height
// and a total height, and computes its collapsed height and its header and body rectangles from
// its current sizes on request. The button keeps hover, mouse, Space and focus states in separate
// fields and offers click events to its users. Many properties sit behind setters, while switches
// such as AllowFlip and EnableDblClick are plain fields that can change without the widget
// noticing.
class QMenu;

// Left and top offsets; any change fires OnChange.
class TGxIndent {
public:
    // Virtual because TGxMargins derives from this class: deleting through a TGxIndent pointer
    // must reach the derived destructor.
    virtual ~TGxIndent() = default;
    int Left() const { return FLeft; }
    void SetLeft(int value);
    int Top() const { return FTop; }
    void SetTop(int value);
    // Holds a single callback, not a list, so assigning a second one drops the first. It may be
    // empty, and calling an empty std::function throws, so test it before the call.
    std::function<void(TGxIndent* sender)> OnChange;
    // Copies through the setters: OnChange fires once per value.
    virtual void Assign(const TGxIndent& source);

protected:
    // Protected rather than private, so that setters of derived classes can report their own
    // values through the same OnChange.
    void Changed();

private:
    int FLeft = 0;
    int FTop = 0;
};

// Adds the far sides to the near ones. Left, Top and OnChange come from the base, so one callback
// is there for all four values.
class TGxMargins : public TGxIndent {
public:
    int Bottom() const { return FBottom; }
    void SetBottom(int value);
    int Right() const { return FRight; }
    void SetRight(int value);
    // Takes the base type, so a plain TGxIndent without bottom and right can arrive here as well.
    // Those two values can be read only from a source that really is a TGxMargins.
    void Assign(const TGxIndent& source) override;

private:
    int FBottom = 0;
    int FRight = 0;
};

// The common base: a painted control that takes gestures.
class TGxCollectionControl : public QWidget, public TGxWatched {
    Q_OBJECT
public:
    // QWidget has to stay the first base class: moc accepts one QObject base and expects it to be
    // named first. A parent passed here owns the control and deletes it along with itself.
    explicit TGxCollectionControl(QWidget* parent = nullptr);
};

class TGxFlipPanel : public TGxCollectionControl {
    Q_OBJECT
public:
    enum TFlipBackgroundStyle : int { bsSolid, bsVertGradient, bsTransparent };
    enum TDirection : int { diLeftToRight, diRightToLeft };
    enum TFlipKind : int { fkNone, fkButton, fkHeaderAndButton };
    enum THeaderStyle : int {
        hsAuto, hsFadeAway, hsGradient, hsInverseGradient, hsSchemeGlow, hsSolid, hsTopGradient,
        hsTransparent, hsDarkGloss, hsFramedGlow
    };

    explicit TGxFlipPanel(QWidget* parent = nullptr);
    ~TGxFlipPanel() override;

    bool AdaptiveColors() const { return FAdaptiveColors; }
    void SetAdaptiveColors(bool value);
    // A plain field: writing it neither repaints nor flips the panel, and Toggle does not test it
    // before calling SetExpanded.
    bool AllowFlip = true;
    bool AutoCollapse = false;
    TColor BackgroundColor() const { return FBackgroundColor; }
    void SetBackgroundColor(TColor value);
    TFlipBackgroundStyle BackgroundStyle() const { return FBackgroundStyle; }
    void SetBackgroundStyle(TFlipBackgroundStyle value);
    TColor BorderColor() const { return FBorderColor; }
    void SetBorderColor(TColor value);
    // Frames drawn inside the edge, one pixel each.
    int BorderWidth() const { return FBorderWidth; }
    void SetBorderWidth(int value);
    QString Caption() const { return FCaption; }
    void SetCaption(const QString& value);
    QString CaptionCollapsed() const { return FCaptionCollapsed; }
    void SetCaptionCollapsed(const QString& value);
    // Refers to the panel's own image, so it is valid as long as the panel and shows the effect of
    // a later SetCollapseGlyph. Copy it to keep the present one; QImage shares pixels between
    // copies, so that is cheap.
    const QImage& CollapseGlyph() const { return FCollapseGlyph; }
    void SetCollapseGlyph(const QImage& value);
    TColor Color() const { return FColor; }
    void SetColor(TColor value);
    TColorScheme ColorScheme() const { return FColorScheme; }
    void SetColorScheme(TColorScheme value);
    TDirection DrawDirection() const { return FDrawDirection; }
    void SetDrawDirection(TDirection value);
    bool Expanded() const { return FExpanded; }
    void SetExpanded(bool value);
    // Goes through SetExpanded instead of changing FExpanded, so both ways of flipping share one
    // path.
    void Toggle() { SetExpanded(!FExpanded); }
    const QImage& ExpandGlyph() const { return FExpandGlyph; }
    void SetExpandGlyph(const QImage& value);
    // A plain field like AllowFlip, so a new kind set at run time asks for no repaint by itself.
    TFlipKind FlipKind = fkHeaderAndButton;
    const QImage& Glyph() const { return FGlyph; }
    void SetGlyph(const QImage& value);
    TColor HeaderColor() const { return FHeaderColor; }
    void SetHeaderColor(TColor value);
    const QFont& HeaderFont() const { return FHeaderFont; }
    // A font set from outside turns ParentHeaderFont off.
    void SetHeaderFont(const QFont& value);
    int HeaderHeight() const { return FHeaderHeight; }
    void SetHeaderHeight(int value);
    THeaderStyle HeaderStyle() const { return FHeaderStyle; }
    void SetHeaderStyle(THeaderStyle value);
    int Indent() const { return FIndent; }
    void SetIndent(int value);
    // Gives out the live object, so a caller can change the margins without passing through a
    // setter of the panel. A new top margin alters CollapsedHeight at once.
    TGxMargins& InnerMargins() { return FInnerMargins; }
    bool ParentHeaderFont() const { return FParentHeaderFont; }
    void SetParentHeaderFont(bool value);
    bool ShowButtons() const { return FShowButtons; }
    void SetShowButtons(bool value);
    bool ShowGlyph() const { return FShowGlyph; }
    void SetShowGlyph(bool value);
    bool TransparentButtons() const { return FTransparentButtons; }
    void SetTransparentButtons(bool value);
    bool TransparentGlyph() const { return FTransparentGlyph; }
    void SetTransparentGlyph(bool value);
    // The height to return to on expanding.
    int FullHeight = 0;
    TGxEvent<void(TGxFlipPanel* sender)> OnChange;

    // The panel's height: fixed, changed by code and by flipping only.
    void SetPanelHeight(int value);
    // With the default header of 18 and a top margin of 0 this gives 18; a top margin of 4 makes
    // it 22.
    int CollapsedHeight() const { return FHeaderHeight + FInnerMargins.Top(); }
    TRect HeaderRect() const { return TRect(0, 0, width(), FHeaderHeight); }
    // The last two numbers are the right and bottom edges, not sizes. At a height of 200 with an
    // 18-pixel header the body runs from 18 to 200 and is 182 tall; at a height of 18 top and
    // bottom meet and the rectangle is empty.
    TRect BodyRect() const { return TRect(0, FHeaderHeight, width(), height()); }
    TRect ButtonRect() const;
    // The area left for child controls.
    TRect ChildArea() const;
    // Scales heights, margins and a header font of its own by M/D.
    void ScalePanel(int m, int d);

    QSize sizeHint() const override;

protected:
    bool event(QEvent* e) override;
    bool PanelEvent(QEvent* e);
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void realign();
    void grabMnemonic();
    void growAncestors(int delta);
    TColor headerBrushColor() const;
    void paintHeader(QPainter& p);
    void paintBody(QPainter& p);
    // Takes x by reference, so drawing the button can move the position from which the next header
    // item starts.
    void paintButton(QPainter& p, int& x);
    // Returns an image of its own and cannot alter its argument, so a stored glyph passed in stays
    // as it was set.
    QImage buttonGlyph(const QImage& glyph) const;

    bool FAdaptiveColors = true;
    TColor FBackgroundColor = clBtnFace;
    TFlipBackgroundStyle FBackgroundStyle = bsSolid;
    TColor FBorderColor = clBlack;
    int FBorderWidth = 0;
    QString FCaption;
    QString FCaptionCollapsed;
    QImage FCollapseGlyph;
    TColor FColor = clWindow;
    TColorScheme FColorScheme = csDefault;
    TDirection FDrawDirection = diLeftToRight;
    bool FExpanded = true;
    QImage FExpandGlyph;
    QImage FGlyph;
    TColor FHeaderColor = clBtnFace;
    QFont FHeaderFont;
    int FHeaderHeight = 18;
    THeaderStyle FHeaderStyle = hsSolid;
    int FIndent = 4;
    TGxMargins FInnerMargins;
    bool FParentHeaderFont = true;
    bool FShowButtons = true;
    bool FShowGlyph = true;
    bool FTransparentButtons = false;
    bool FTransparentGlyph = false;
    // Kept apart from FullHeight, which starts at 0: a collapsed panel needs its present height
    // and the height to return to at the same time.
    int FPanelHeight = 200;
    bool FFlipping = false;
    bool FMouseDown = false;
    QPoint FDownPoint;
    bool FFontSync = false;
    int FShortcutId = 0;
};

// Keeps the lasting state, FDown, apart from the passing ones, FMouseDown and FSpaceDown, so that
// ending a press need not disturb a button that stays down.
class TGxButton : public TGxCollectionControl {
    Q_OBJECT
public:
    enum TGxButtonLayout : int { blGlyphBottom, blGlyphLeft, blGlyphRight, blGlyphTop };

    explicit TGxButton(QWidget* parent = nullptr);
    ~TGxButton() override;

    // Has no setter, unlike Default, so a change takes effect when the field is next read.
    bool Cancel = false;
    bool Default() const { return FDefault; }
    void SetDefault(bool value);
    bool Down() const { return FDown; }
    void SetDown(bool value);
    bool EnableDblClick = true;
    const QImage& Glyph() const { return FGlyph; }
    void SetGlyph(const QImage& value);
    // Has no setter: callers supply Glyph and can only read this image.
    const QImage& DisabledGlyph() const { return FDisabledGlyph; }
    int GlyphSpacing() const { return FGlyphSpacing; }
    void SetGlyphSpacing(int value);
    TGxButtonLayout Layout() const { return FLayout; }
    void SetLayout(TGxButtonLayout value);
    // A non-zero result ends the enclosing dialog with it.
    int ModalResult = 0;
    bool ShowArrow() const { return FShowArrow; }
    void SetShowArrow(bool value);
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool value);
    QString Caption() const { return FCaption; }
    void SetCaption(const QString& value);
    TColor Color() const { return FColor; }
    void SetColor(TColor value);
    // Not owned: popped up under the button when it shows the arrow.
    QPointer<QMenu> PopupMenu;

    // Reacts to Enter: the default button, or the one that has the focus.
    bool IsActive() const { return FActive; }
    bool IsHot() const { return FHot; }
    bool IsPressedLook() const;

    TGxEvent<void(TGxButton* sender)> OnClick;
    // Fired on a double click while EnableDblClick is set.
    TGxEvent<void(TGxButton* sender)> OnDblClick;
    // Public and virtual, so program code can call it directly and a derived button can change
    // what a click does.
    virtual void Click();

    // Fixed, whatever the caption, glyph and arrow need; a longer caption must get its room from
    // the layout or from the code that places the button.
    QSize sizeHint() const override { return QSize(75, 23); }

protected:
    bool event(QEvent* e) override;
    bool ButtonEvent(QEvent* e);
    // Returning true from an event filter keeps the event from the watched object, so an event
    // that is merely observed has to be let through.
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void rebuildGlyphs();
    void focusMoved(QWidget* now);
    bool dialogKey(QKeyEvent* e);
    void paintBackground(QPainter& p);

    bool FDefault = false;
    bool FDown = false;
    QImage FGlyph;
    QImage FShownGlyph;
    QImage FDisabledGlyph;
    int FGlyphSpacing = 3;
    TGxButtonLayout FLayout = blGlyphLeft;
    bool FShowArrow = false;
    bool FTransparent = false;
    QString FCaption;
    TColor FColor = clBtnFace;
    bool FActive = false;
    bool FHot = false;
    // Separate from FMouseDown, so the release of a key and the release of a mouse button can each
    // be matched to its own press.
    bool FSpaceDown = false;
    bool FMouseDown = false;
    int FShortcutId = 0;
    // Becomes null by itself when the window is destroyed, so test it before use. It neither owns
    // the window nor keeps it alive.
    QPointer<QWidget> FWatchedWindow;
    // A connection handle does not disconnect when it is destroyed or overwritten. The old watch
    // has to be disconnected before a new one is stored here, or both stay in force.
    QMetaObject::Connection FFocusWatch;
};
