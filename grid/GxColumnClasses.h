// The grid's column kinds: text, check box, progress bar, number and tree
// columns. Each names its editor, painter and click handler, its style
// flags and cell kind, and turns a cell's value into display text.
#pragma once

#include "grid/GxColumns.h"
#include "grid/GxSpinEdit.h"

// Declares the column kinds on top of TGxCustomColumn, with their properties, style flags and
// character filters. GetColumnStyle tells what a column can do, IsValidChar which characters it
// takes, and the New methods hand over a freshly made display, click handler or editor. Properties
// with a setter refresh the column when set, while public data members such as EditOptions or
// Increment change silently. Number columns come in two levels: the custom class holds the format,
// limits and texts, and the derived one adds spin and button settings and an editor.
class QImage;

// Digits always; "+" and "-" with eoAllowSigns; the decimal separator of the
// format settings with eoAllowFloat; nothing above code 255.
bool IsNumberChar(QChar ch, TGxNumberEditOptions options);

// A list of same-sized images; the tree column draws a row's image from it.
struct TGxImageList {
    // The size is stated, not read from the images, so whoever fills the list keeps the two in
    // step. The tree column's indent uses Width even while Images is empty.
    int Width = 16;
    int Height = 16;
    // Creating, filling or destroying a list needs the full QImage type; the forward declaration
    // above is not enough for that.
    std::vector<QImage> Images;
};

class TGxTreeColumn : public TGxCustomColumn {
public:
    TGxTreeColumn();
    bool ExpandLock = false;
    bool HighlightButton() const { return FHighlightButton; }
    void SetHighlightButton(bool value);
    // Not owned; whoever frees the list clears it first.
    const TGxImageList* Images() const { return FImages; }
    void SetImages(const TGxImageList* value);
    bool ShowButtons() const { return FShowButtons; }
    void SetShowButtons(bool value);
    bool ShowLines() const { return FShowLines; }
    void SetShowLines(bool value);

    // Carries sfNoSort, which the text, check box and number columns leave out.
    TColumnStyle GetColumnStyle() const override { return sfDirectPlay | sfEditable | sfNoSort | sfBestFit; }
    // Refuses the space (32) and the control codes below it; "A" (65) passes.
    bool IsValidChar(QChar key) const override { return key.unicode() > 32; }
    void ApplyLevelIndent(int level, int& x) const override;

protected:
    std::unique_ptr<TColumnDisplay> NewDisplay() override;
    std::unique_ptr<TColumnPlay> NewPlay() override;
    std::unique_ptr<TGxCustomEdit> NewInplaceEdit() override;

private:
    bool FHighlightButton = false;
    const TGxImageList* FImages = nullptr;
    bool FShowButtons = true;
    bool FShowLines = false;
};

class TGxTextColumn : public TGxCustomColumn {
public:
    TGxTextColumn();
    int MaxLength() const { return FMaxLength; }
    void SetMaxLength(int value);
    bool MultiLine() const { return FMultiLine; }
    void SetMultiLine(bool value);
    QChar PasswordChar() const { return FPasswordChar; }
    void SetPasswordChar(QChar value);
    QString TextAfter() const { return FTextAfter; }
    void SetTextAfter(const QString& value);
    QString TextBefore() const { return FTextBefore; }
    void SetTextBefore(const QString& value);

    TColumnStyle GetColumnStyle() const override { return sfEditable | sfBestFit; }
    bool IsValidChar(QChar key) const override { return key.unicode() > 32; }
    int MeasureTextWidth(const QString& text) const override;
    // Answers from the property alone and ignores the text, rectangle and flags, so a short text
    // without a line break still counts as multi-line when the property is on.
    bool IsMultiLine(const QString&, const TRect&, const TDrawTextFlags&) const override { return FMultiLine; }
    QString GetDrawText(const TCellInfo& info) const override;
    QString GetInputDrawText() const override;
    void PrepareEdit() override;
    void Assign(const TGxCustomColumn& source) override;

protected:
    std::unique_ptr<TColumnDisplay> NewDisplay() override;
    std::unique_ptr<TGxCustomEdit> NewInplaceEdit() override;

private:
    // Cell text and input line both pass through here, so a change to the masking reaches the two
    // together.
    QString Masked(const QString& text) const;

    int FMaxLength = 0;
    bool FMultiLine = false;
    // A default QChar is null, which Masked takes as the sign to leave the text alone.
    QChar FPasswordChar;
    QString FTextAfter;
    QString FTextBefore;
};

class TGxCheckBoxColumn : public TGxCustomColumn {
public:
    TGxCheckBoxColumn();
    // After a click or Space toggled a cell and the grid applied the value.
    TGxEvent<void(TGxCheckBoxColumn* sender)> OnChange;

    // sfDirectPlay goes together with the NewPlay override below; the tree column has the same
    // pair, and the text column has neither.
    TColumnStyle GetColumnStyle() const override { return sfDirectPlay | sfEditable | sfBestFit; }

protected:
    std::unique_ptr<TColumnDisplay> NewDisplay() override;
    std::unique_ptr<TColumnPlay> NewPlay() override;
};

enum TProgressStyle : int { psSolid, psBoxes, psGradient, psCylinder };
enum TProgressTextPosition : int { tpInside, tpBeside };

class TGxProgressColumn : public TGxCustomColumn {
public:
    TGxProgressColumn();
    TColor BorderColor = clGray;
    // A plain field, as is BorderColor: writing it calls no RefreshColumn, so code that changes it
    // on a visible grid has to ask for the redraw itself.
    double EmptyValue = 0;
    bool HideWhenEmpty() const { return FHideWhenEmpty; }
    void SetHideWhenEmpty(bool value);
    int HighValueBound() const { return FHighValueBound; }
    void SetHighValueBound(int value);
    TColor HighValueColor() const { return FHighValueColor; }
    void SetHighValueColor(TColor value);
    int LowValueBound() const { return FLowValueBound; }
    void SetLowValueBound(int value);
    TColor LowValueColor() const { return FLowValueColor; }
    void SetLowValueColor(TColor value);
    int Margin() const { return FMargin; }
    void SetMargin(int value);
    int Max() const { return FMax; }
    void SetMax(int value);
    int Precision() const { return FPrecision; }
    void SetPrecision(int value);
    TColor ProgressColor() const { return FProgressColor; }
    void SetProgressColor(TColor value);
    int ProgressHeight() const { return FProgressHeight; }
    void SetProgressHeight(int value);
    TProgressStyle ProgressStyle() const { return FProgressStyle; }
    void SetProgressStyle(TProgressStyle value);
    bool RoundCorners() const { return FRoundCorners; }
    void SetRoundCorners(bool value);
    bool ShowText() const { return FShowText; }
    void SetShowText(bool value);
    TProgressTextPosition TextPosition() const { return FTextPosition; }
    void SetTextPosition(TProgressTextPosition value);
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool value);

    void Assign(const TGxCustomColumn& source) override;

protected:
    std::unique_ptr<TColumnDisplay> NewDisplay() override;

private:
    bool FHideWhenEmpty = false;
    int FHighValueBound = 0;
    TColor FHighValueColor = clHighlight;
    int FLowValueBound = 0;
    // Starts equal to the high value colour and the normal bar colour, so the choice between the
    // three makes no visible difference until one of them is changed.
    TColor FLowValueColor = clHighlight;
    int FMargin = 2;
    int FMax = 100;
    int FPrecision = 0;
    TColor FProgressColor = clHighlight;
    int FProgressHeight = 0;
    TProgressStyle FProgressStyle = psSolid;
    bool FRoundCorners = false;
    bool FShowText = false;
    TProgressTextPosition FTextPosition = tpBeside;
    bool FTransparent = false;
};

class TGxCustomNumberColumn : public TGxCustomColumn {
public:
    TGxCustomNumberColumn();
    // Read afresh at each character test. The default takes digits and the decimal separator but
    // no sign, so typing "-5" needs eoAllowSigns added.
    TGxNumberEditOptions EditOptions = eoAllowFloat;
    QString EmptyCaption() const { return FEmptyCaption; }
    void SetEmptyCaption(const QString& value);
    double EmptyValue() const { return FEmptyValue; }
    void SetEmptyValue(double value);
    QString FormatMask() const { return FFormatMask; }
    void SetFormatMask(const QString& value);
    bool HideWhenEmpty() const { return FHideWhenEmpty; }
    void SetHideWhenEmpty(bool value);
    // Max and Min take no part in GetDrawText: a value outside them is still shown as it is.
    double Max = 0;
    double Min = 0;
    QString TextAfter() const { return FTextAfter; }
    void SetTextAfter(const QString& value);
    QString TextBefore() const { return FTextBefore; }
    void SetTextBefore(const QString& value);

    TColumnStyle GetColumnStyle() const override { return sfEditable | sfBestFit; }
    // The separator is looked up in the format settings on each call, so they decide whether
    // "12.5" or "12,5" can be typed, and a change to them applies from the next character on.
    bool IsValidChar(QChar key) const override { return IsNumberChar(key, EditOptions); }
    QString GetDrawText(const TCellInfo& info) const override;
    void Assign(const TGxCustomColumn& source) override;

protected:
    std::unique_ptr<TColumnDisplay> NewDisplay() override;

private:
    QString FEmptyCaption;
    // Affects the cell text only while FHideWhenEmpty is set. That is off at first, so a zero is
    // drawn as a number by default.
    double FEmptyValue = 0;
    // While this is empty, GetDrawText converts with FloatToText instead of a format picture.
    QString FFormatMask;
    bool FHideWhenEmpty = false;
    QString FTextAfter;
    QString FTextBefore;
};

// Leaves GetDrawText to the custom class, so both show a value the same way; what it adds are
// settings, a button event and the steps around editing.
class TGxNumberColumn : public TGxCustomNumberColumn {
public:
    TGxNumberColumn();
    QString ButtonCaption;
    double Increment = 1;
    // Has no part in the cell text, whose decimals come from FormatMask or from the plain
    // conversion.
    int Precision = 0;
    bool ShowButton = false;
    bool SpinButtons = true;
    TGxEvent<void(TGxNumberColumn* sender)> OnButtonClick;

    void PrepareEdit() override;
    void AfterPrepareEdit() override;
    void Assign(const TGxCustomColumn& source) override;

protected:
    // Returns a new editor that the caller owns, as with the other New methods here.
    std::unique_ptr<TGxCustomEdit> NewInplaceEdit() override;
};
