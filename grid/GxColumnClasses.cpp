// The grid's column kinds: properties, display text and Assign.
#include "grid/GxColumnClasses.h"

#include "grid/GxConvert.h"
#include "grid/GxDisplays.h"
#include "grid/GxFloatFormat.h"
#include "platform/FormatSettings.h"

#include <QFontMetrics>

// Implements the setters, display text and copying of the column kinds. Each setter stores its
// value without comparing it to the old one and calls RefreshColumn with caColumn or caCells, so
// setting the same value again refreshes too. Constructors call CreateElements first and set
// options and types after it, while NewDisplay and NewPlay make the painter and click objects. The
// text and number columns build their cell text in GetDrawText. Assign runs the base version first
// and then adds properties of its own if the source is of a matching kind.
bool IsNumberChar(QChar ch, TGxNumberEditOptions options)
{
    if (ch.unicode() > 255)
        return false;
    if (ch >= u'0' && ch <= u'9')
        return true;
    if ((options & eoAllowSigns) && (ch == u'+' || ch == u'-'))
        return true;
    return (options & eoAllowFloat) && ch == FormatSettings().DecimalSeparator;
}

// ---- Tree ----

TGxTreeColumn::TGxTreeColumn()
{
    // Virtual calls made during construction reach no further down than the class whose
    // constructor is running. Calling this here lets any factory it uses resolve to this class's
    // version, which a call from the base constructor could not do.
    CreateElements();
}

void TGxTreeColumn::SetHighlightButton(bool value)
{
    FHighlightButton = value;
    RefreshColumn(caColumn);
}

void TGxTreeColumn::SetImages(const TGxImageList* value)
{
    // Stores the pointer, not a copy, so later edits to the list trigger no refresh. Null is
    // allowed: ApplyLevelIndent then adds no image width.
    FImages = value;
    RefreshColumn(caColumn);
}

void TGxTreeColumn::SetShowButtons(bool value)
{
    FShowButtons = value;
    RefreshColumn(caColumn);
}

void TGxTreeColumn::SetShowLines(bool value)
{
    FShowLines = value;
    RefreshColumn(caColumn);
}

// Adds to x, so the caller passes the current position and gets the new one back in the same
// variable. At level 0 x grows by Padding() + 16, or by Padding() + 32 with an image list 16 wide.
// Each further level adds kTreeLevelIndent.
void TGxTreeColumn::ApplyLevelIndent(int level, int& x) const
{
    x += level * kTreeLevelIndent + Padding() + 16;
    if (FImages)
        x += FImages->Width;
}

std::unique_ptr<TColumnDisplay> TGxTreeColumn::NewDisplay()
{
    return std::make_unique<TTreeColumnDisplay>(this);
}

std::unique_ptr<TColumnPlay> TGxTreeColumn::NewPlay()
{
    return std::make_unique<TTreeColumnPlay>(this);
}

// ---- Text ----

TGxTextColumn::TGxTextColumn()
{
    CreateElements();
    // The value names the defaults together with the hint flag; passing the flag alone would ask
    // for a set without them.
    SetOptions(kDefaultColumnOptions | coShowTextFitHint);
}

void TGxTextColumn::SetMaxLength(int value)
{
    // Stored without a range check, and texts already in the cells are not cut here.
    FMaxLength = value;
    RefreshColumn(caCells);
}

void TGxTextColumn::SetMultiLine(bool value)
{
    FMultiLine = value;
    RefreshColumn(caCells);
}

void TGxTextColumn::SetPasswordChar(QChar value)
{
    FPasswordChar = value;
    RefreshColumn(caCells);
}

void TGxTextColumn::SetTextAfter(const QString& value)
{
    FTextAfter = value;
    RefreshColumn(caCells);
}

void TGxTextColumn::SetTextBefore(const QString& value)
{
    FTextBefore = value;
    RefreshColumn(caCells);
}

// Measures the text exactly as given, in the column's font, and adds 5 pixels: an advance of 40
// gives 45. Masking and the before and after texts are not applied here, so a caller who wants the
// drawn width passes the finished display text.
int TGxTextColumn::MeasureTextWidth(const QString& text) const
{
    return QFontMetrics(Font()).horizontalAdvance(text) + 5;
}

QString TGxTextColumn::Masked(const QString& text) const
{
    if (FPasswordChar.isNull())
        return text;
    // Gives one mask character for each UTF-16 unit: "abc" with "*" becomes "***", and a character
    // stored as a surrogate pair becomes two. An empty text stays empty.
    return QString(text.size(), FPasswordChar);
}

QString TGxTextColumn::GetDrawText(const TCellInfo& info) const
{
    // Joins first and masks second, so the added texts are covered too: "#" before a base text of
    // "42" is shown as "***" when the mask is "*".
    return Masked(FTextBefore + TGxCustomColumn::GetDrawText(info) + FTextAfter);
}

// The input line shows a password no more than the cells do.
QString TGxTextColumn::GetInputDrawText() const
{
    // Masks the base text alone; TextBefore and TextAfter are not added on this path.
    return Masked(TGxCustomColumn::GetInputDrawText());
}

void TGxTextColumn::Assign(const TGxCustomColumn& source)
{
    TGxCustomColumn::Assign(source);
    // A source of another kind gives a null pointer, and then just what the base copied is taken
    // over. The values go straight into the fields, so this block calls no RefreshColumn itself.
    if (const auto* s = dynamic_cast<const TGxTextColumn*>(&source)) {
        FMaxLength = s->FMaxLength;
        FMultiLine = s->FMultiLine;
        FPasswordChar = s->FPasswordChar;
        FTextAfter = s->FTextAfter;
        FTextBefore = s->FTextBefore;
    }
}

std::unique_ptr<TColumnDisplay> TGxTextColumn::NewDisplay()
{
    // The caller owns the new display. It receives this column as a plain pointer, which does not
    // keep the column alive.
    return std::make_unique<TTextColumnDisplay>(this);
}

// ---- Check box ----

TGxCheckBoxColumn::TGxCheckBoxColumn()
{
    CreateElements();
    SetSortType(stBoolean);
    SetColumnType(ckBoolean);
}

std::unique_ptr<TColumnDisplay> TGxCheckBoxColumn::NewDisplay()
{
    return std::make_unique<TCheckBoxColumnDisplay>(this);
}

std::unique_ptr<TColumnPlay> TGxCheckBoxColumn::NewPlay()
{
    return std::make_unique<TCheckBoxColumnPlay>(this);
}

// ---- Progress ----

TGxProgressColumn::TGxProgressColumn()
{
    CreateElements();
    SetDefaultValue(QStringLiteral("0"));
    SetSortType(stNumeric);
    SetColumnType(ckFloat);
}

void TGxProgressColumn::SetHideWhenEmpty(bool value)
{
    FHideWhenEmpty = value;
    RefreshColumn(caCells);
}

void TGxProgressColumn::SetHighValueBound(int value)
{
    // Not checked against FLowValueBound or FMax. The three can therefore be set in any sequence,
    // and the caller is the one who keeps them in order.
    FHighValueBound = value;
    RefreshColumn(caColumn);
}

void TGxProgressColumn::SetHighValueColor(TColor value)
{
    FHighValueColor = value;
    RefreshColumn(caColumn);
}

void TGxProgressColumn::SetLowValueBound(int value)
{
    FLowValueBound = value;
    RefreshColumn(caColumn);
}

void TGxProgressColumn::SetLowValueColor(TColor value)
{
    FLowValueColor = value;
    RefreshColumn(caColumn);
}

void TGxProgressColumn::SetMargin(int value)
{
    FMargin = value;
    RefreshColumn(caColumn);
}

void TGxProgressColumn::SetMax(int value)
{
    FMax = value;
    RefreshColumn(caColumn);
}

void TGxProgressColumn::SetPrecision(int value)
{
    FPrecision = value;
    RefreshColumn(caColumn);
}

void TGxProgressColumn::SetProgressColor(TColor value)
{
    FProgressColor = value;
    RefreshColumn(caCells);
}

void TGxProgressColumn::SetProgressHeight(int value)
{
    FProgressHeight = value;
    RefreshColumn(caCells);
}

void TGxProgressColumn::SetProgressStyle(TProgressStyle value)
{
    FProgressStyle = value;
    RefreshColumn(caCells);
}

void TGxProgressColumn::SetRoundCorners(bool value)
{
    FRoundCorners = value;
    RefreshColumn(caColumn);
}

void TGxProgressColumn::SetShowText(bool value)
{
    FShowText = value;
    RefreshColumn(caColumn);
}

void TGxProgressColumn::SetTextPosition(TProgressTextPosition value)
{
    FTextPosition = value;
    RefreshColumn(caColumn);
}

void TGxProgressColumn::SetTransparent(bool value)
{
    FTransparent = value;
    RefreshColumn(caColumn);
}

void TGxProgressColumn::Assign(const TGxCustomColumn& source)
{
    TGxCustomColumn::Assign(source);
    // BorderColor and EmptyValue are plain fields; the others go through setters, so one Assign
    // calls RefreshColumn several times.
    if (const auto* s = dynamic_cast<const TGxProgressColumn*>(&source)) {
        BorderColor = s->BorderColor;
        EmptyValue = s->EmptyValue;
        SetMargin(s->FMargin);
        SetMax(s->FMax);
        SetProgressColor(s->FProgressColor);
        SetProgressStyle(s->FProgressStyle);
        SetTextPosition(s->FTextPosition);
        SetShowText(s->FShowText);
    }
}

std::unique_ptr<TColumnDisplay> TGxProgressColumn::NewDisplay()
{
    return std::make_unique<TProgressColumnDisplay>(this);
}

// ---- Numbers ----

TGxCustomNumberColumn::TGxCustomNumberColumn()
{
    CreateElements();
    SetDefaultValue(QStringLiteral("0"));
    SetSortType(stNumeric);
    SetColumnType(ckFloat);
}

void TGxCustomNumberColumn::SetEmptyCaption(const QString& value)
{
    FEmptyCaption = value;
    RefreshColumn(caCells);
}

void TGxCustomNumberColumn::SetEmptyValue(double value)
{
    FEmptyValue = value;
    RefreshColumn(caCells);
}

void TGxCustomNumberColumn::SetFormatMask(const QString& value)
{
    FFormatMask = value;
    RefreshColumn(caCells);
}

void TGxCustomNumberColumn::SetHideWhenEmpty(bool value)
{
    FHideWhenEmpty = value;
    RefreshColumn(caCells);
}

void TGxCustomNumberColumn::SetTextAfter(const QString& value)
{
    FTextAfter = value;
    RefreshColumn(caCells);
}

void TGxCustomNumberColumn::SetTextBefore(const QString& value)
{
    FTextBefore = value;
    RefreshColumn(caCells);
}

// Chooses between the empty caption, the format mask and a plain conversion, in that order. The
// before and after texts belong to the last two alone: with TextBefore "$", EmptyCaption "-" and
// HideWhenEmpty on, an empty value is shown as "-", not "$-".
QString TGxCustomNumberColumn::GetDrawText(const TCellInfo& info) const
{
    const double v = info.AsFloat;
    QString text;
    // The comparison is exact: with an empty value of 0, both 0 and -0.0 match, while 0.001 is
    // drawn as a number.
    if (FHideWhenEmpty && v == FEmptyValue)  // a NaN is never equal
        text = FEmptyCaption;
    else if (!FFormatMask.isEmpty())
        text = FTextBefore + FormatFloatPicture(FFormatMask, v) + FTextAfter;
    else
        text = FTextBefore + FloatToText(v) + FTextAfter;
    // Runs last and for the empty caption too, so a handler gets the finished text. The cast is
    // needed because this method is const and the handler takes a non-const sender.
    if (OnGetDrawText)
        OnGetDrawText(const_cast<TGxCustomNumberColumn*>(this), text);
    return text;
}

void TGxCustomNumberColumn::Assign(const TGxCustomColumn& source)
{
    TGxCustomColumn::Assign(source);
    if (const auto* s = dynamic_cast<const TGxCustomNumberColumn*>(&source)) {
        SetEmptyCaption(s->FEmptyCaption);
        SetEmptyValue(s->FEmptyValue);
        SetFormatMask(s->FFormatMask);
        SetHideWhenEmpty(s->FHideWhenEmpty);
        Max = s->Max;
        Min = s->Min;
        SetTextAfter(s->FTextAfter);
        SetTextBefore(s->FTextBefore);
    }
}

std::unique_ptr<TColumnDisplay> TGxCustomNumberColumn::NewDisplay()
{
    return std::make_unique<TNumberColumnDisplay>(this);
}

TGxNumberColumn::TGxNumberColumn()
{
    // Runs for the second time: the base constructor has already called it, but at that point
    // virtual calls still stopped at TGxCustomNumberColumn and could not reach the overrides of
    // this class.
    CreateElements();
    SetAlignment(taRightJustify);
}

void TGxNumberColumn::Assign(const TGxCustomColumn& source)
{
    // The base call copies the format, limits and texts; the block below adds values that exist in
    // this class alone, so a source of another number kind still passes on the shared part.
    TGxCustomNumberColumn::Assign(source);
    if (const auto* s = dynamic_cast<const TGxNumberColumn*>(&source)) {
        Increment = s->Increment;
        SpinButtons = s->SpinButtons;
    }
}
