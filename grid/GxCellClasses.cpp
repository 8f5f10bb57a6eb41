// The typed cells and the cell factory.
#include "grid/GxCellClasses.h"

#include "grid/GxConvert.h"
#include "grid/GxVirtualColumn.h"

#include <QDate>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace {

// Today's local date at midnight, in days from 30 December 1899.
double today()
{
    // daysTo counts whole days, so the result has no time part: 1 January 1900 would give 2.
    return double(QDate(1899, 12, 30).daysTo(QDate::currentDate()));
}

// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} in upper case.
QString guidToText(const QUuid& value)
{
    // The hex digits of toString are lower case; braces and hyphens pass through toUpper
    // unchanged.
    return value.toString(QUuid::WithBraces).toUpper();
}

// QUuid::fromString answers malformed text with a null UUID instead of an error, so the form is
// checked first and a mismatch raises EConvertError. Digits of either case are accepted.
QUuid textToGuid(const QString& text)
{
    // Static, so the pattern is built on the first call only and reused for later ones.
    static const QRegularExpression form(QStringLiteral(
        "^\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}$"));
    if (!form.match(text).hasMatch())
        throw EConvertError(QStringLiteral("'%1' is not a valid GUID value").arg(text));
    return QUuid::fromString(text);
}

} // namespace

// ---- Boolean ----

QString TBooleanCell::GetAsString()
{
    return BooleanToText(FValue);
}

void TBooleanCell::SetAsBoolean(bool value)
{
    // The new value is in place before the inherited setter runs, so anything that setter triggers
    // reads the new value. The other typed setters keep this order.
    FValue = value;
    TCell::SetAsBoolean(value);
}

void TBooleanCell::SetAsDateTime(double value)
{
    // A date has no true or false reading here: even a nonzero one stores false, unlike the same
    // number given to SetAsFloat.
    FValue = false;
    TCell::SetAsDateTime(value);
}

void TBooleanCell::SetAsFloat(double value)
{
    FValue = value != 0;  // a NaN is not 0
    TCell::SetAsFloat(value);
}

void TBooleanCell::SetAsInteger(int value)
{
    FValue = value != 0;
    TCell::SetAsInteger(value);
}

void TBooleanCell::SetAsString(const QString& value)
{
    // Only "1" and "true" in any letter case count as true. Everything else, such as "yes", "-1"
    // or " 1" with a space, is quietly false; nothing is raised.
    FValue = value == u"1" || value.toLower() == u"true";
    TCell::SetAsString(value);
}

void TBooleanCell::Clear()
{
    FValue = false;
    TCell::Clear();
}

// ---- Date-time ----

int TDateTimeCell::GetAsInteger()
{
    return FloatToInteger(FValue, true);
}

QString TDateTimeCell::GetAsString()
{
    return DateTimeToTextValue(FValue);
}

void TDateTimeCell::SetAsBoolean(bool value)
{
    // Both true and false store today's date; the boolean itself only goes on to the inherited
    // setter.
    FValue = today();
    TCell::SetAsBoolean(value);
}

void TDateTimeCell::SetAsDateTime(double value)
{
    FValue = value;
    TCell::SetAsDateTime(value);
}

void TDateTimeCell::SetAsFloat(double value)
{
    FValue = value;
    TCell::SetAsFloat(value);
}

void TDateTimeCell::SetAsInteger(int value)
{
    // The integer is taken as whole days, so 2 stands for 1 January 1900 at midnight.
    FValue = value;
    TCell::SetAsInteger(value);
}

void TDateTimeCell::SetAsString(const QString& value)
{
    double d = 0;
    // Empty or unreadable text gives 0. The reset keeps the result independent of whatever a
    // failed conversion left in d.
    if (value.isEmpty() || !TryTextToDateTime(value, d))
        d = 0;
    FValue = d;
    TCell::SetAsString(value);
}

void TDateTimeCell::Clear()
{
    FValue = 0;
    TCell::Clear();
}

// ---- Float ----

int TFloatCell::GetAsInteger()
{
    return FloatToInteger(FValue);
}

QString TFloatCell::GetAsString()
{
    return FloatToText(FValue);
}

void TFloatCell::SetAsBoolean(bool value)
{
    // True and false both store 0 here, whereas an integer cell keeps 1 for true.
    FValue = 0;
    TCell::SetAsBoolean(value);
}

void TFloatCell::SetAsDateTime(double value)
{
    FValue = value;
    TCell::SetAsDateTime(value);
}

void TFloatCell::SetAsFloat(double value)
{
    FValue = value;
    TCell::SetAsFloat(value);
}

void TFloatCell::SetAsInteger(int value)
{
    FValue = value;
    TCell::SetAsInteger(value);
}

void TFloatCell::SetAsString(const QString& value)
{
    // The text is converted before anything is stored: if the conversion raises, the old value
    // stays and the inherited setter is not reached.
    FValue = TextToFloat(value);
    TCell::SetAsString(value);
}

void TFloatCell::Clear()
{
    FValue = 0;
    TCell::Clear();
}

// ---- Integer ----

void TIntegerCell::SetAsBoolean(bool value)
{
    FValue = value ? 1 : 0;
    TCell::SetAsBoolean(value);
}

void TIntegerCell::SetAsDateTime(double value)
{
    // A date is not turned into its day number; whatever the date, the cell holds 0.
    FValue = 0;
    TCell::SetAsDateTime(value);
}

void TIntegerCell::SetAsFloat(double value)
{
    FValue = FloatToInteger(value);
    TCell::SetAsFloat(value);
}

void TIntegerCell::SetAsInteger(int value)
{
    FValue = value;
    TCell::SetAsInteger(value);
}

void TIntegerCell::SetAsString(const QString& value)
{
    // Empty text means 0 and is caught here, so it never reaches the converter.
    FValue = value.isEmpty() ? 0 : TextToInteger(value);
    TCell::SetAsString(value);
}

void TIntegerCell::Clear()
{
    FValue = 0;
    TCell::Clear();
}

// ---- String ----

QString TStringCell::TextOfDateTime(double value)
{
    // This helper and TextOfFloat also serve TGuidCell, which turns its non-text input into text
    // through them.
    return DateTimeToTextValue(value);
}

QString TStringCell::TextOfFloat(double value)
{
    return FloatToText(value);
}

bool TStringCell::ParseBoolean(const QString& text)
{
    return TextToBoolean(text);
}

double TStringCell::ParseDateTime(const QString& text)
{
    // Empty text reads as 0 without being parsed; the boolean, float and integer parsers hand it
    // to their converters instead.
    return text.isEmpty() ? 0 : TextToDateTime(text);
}

double TStringCell::ParseFloat(const QString& text)
{
    return TextToFloat(text);
}

int TStringCell::ParseInteger(const QString& text)
{
    return TextToInteger(text);
}

bool TStringCell::GetAsBoolean()
{
    // The text is the only stored value, so each typed read parses it anew through the matching
    // Parse method.
    return ParseBoolean(FValue);
}

double TStringCell::GetAsDateTime()
{
    return ParseDateTime(FValue);
}

double TStringCell::GetAsFloat()
{
    return ParseFloat(FValue);
}

int TStringCell::GetAsInteger()
{
    return ParseInteger(FValue);
}

void TStringCell::SetAsBoolean(bool value)
{
    FValue = BooleanToText(value);
    TCell::SetAsBoolean(value);
}

void TStringCell::SetAsDateTime(double value)
{
    FValue = TextOfDateTime(value);
    TCell::SetAsDateTime(value);
}

void TStringCell::SetAsFloat(double value)
{
    FValue = TextOfFloat(value);
    TCell::SetAsFloat(value);
}

void TStringCell::SetAsInteger(int value)
{
    // Setting 42 stores "42", which GetAsInteger later parses back.
    FValue = QString::number(value);
    TCell::SetAsInteger(value);
}

void TStringCell::SetAsString(const QString& value)
{
    FValue = value;
    TCell::SetAsString(value);
}

void TStringCell::Clear()
{
    FValue.clear();
    TCell::Clear();
}

// ---- Increment ----

int TIncrementCell::GetAsInteger()
{
    // Nothing is stored: the number follows the row's current position, counted from 1, so row
    // index 0 shows 1.
    return GetRowIndex() + 1;
}

// ---- GUID ----

TGuidCell::TGuidCell(TCells* owner)
    : TCell(owner)
    , FValue(QUuid::createUuid())
{
}

QString TGuidCell::GetAsString()
{
    return guidToText(FValue);
}

void TGuidCell::SetAsString(const QString& value)
{
    // Text that is not a GUID raises here, before the assignment, so the cell keeps its previous
    // GUID and the inherited setter is not called.
    FValue = textToGuid(value);
    TCell::SetAsString(value);
}

// The other forms become text first, which is never a GUID: they raise.
void TGuidCell::SetAsBoolean(bool value)
{
    SetAsString(BooleanToText(value));
}

void TGuidCell::SetAsDateTime(double value)
{
    SetAsString(TStringCell::TextOfDateTime(value));
}

void TGuidCell::SetAsFloat(double value)
{
    SetAsString(TStringCell::TextOfFloat(value));
}

void TGuidCell::SetAsInteger(int value)
{
    // For example 42 becomes "42", which fails the braced pattern and raises EConvertError.
    SetAsString(QString::number(value));
}

// ---- Factory ----

std::unique_ptr<TCell> CreateCellForColumn(TCells* store, TGxCustomColumn* column, bool childRow)
{
    // Without a column the cell is a plain string cell; a kind with no case below ends up as one
    // too.
    const uint8_t kind = column ? column->CellKind() : uint8_t(ckString);
    std::unique_ptr<TCell> cell;
    switch (kind) {
    case ckIncrement: cell = std::make_unique<TIncrementCell>(store); break;
    case ckBoolean: cell = std::make_unique<TBooleanCell>(store); break;
    case ckDateTime: cell = std::make_unique<TDateTimeCell>(store); break;
    case ckFloat: cell = std::make_unique<TFloatCell>(store); break;
    case ckGuid: cell = std::make_unique<TGuidCell>(store); break;
    case ckInteger: cell = std::make_unique<TIntegerCell>(store); break;
    case ckVirtual: {
        auto v = std::make_unique<TVirtualCell>(store);
        // SetColumn is called while the pointer still has the derived type, before the move into
        // the base pointer. The cast yields null if a column reporting ckVirtual is not a
        // TGxVirtualColumn.
        v->SetColumn(dynamic_cast<TGxVirtualColumn*>(column));
        cell = std::move(v);
        break;
    }
    default: cell = std::make_unique<TStringCell>(store); break;
    }
    if (column) {
        cell->SetFontStyle(FontStylesOf(column->Font()));
        // A child row's cell takes the column's font style and background but keeps the text
        // colour it was built with.
        if (!childRow)
            cell->SetTextColor(column->FontColor());
        cell->SetColor(column->Color());
    }
    // Cleared last, after the column's styling, so the setters above run with the flag as the
    // constructor left it and the caller receives a cell with it off.
    cell->SetNoNotify(false);
    return cell;
}
