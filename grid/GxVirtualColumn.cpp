// The virtual column and its cells.
#include "grid/GxVirtualColumn.h"

#include "grid/GxConvert.h"
#include "grid/GxDisplays.h"

TGxVirtualColumn::TGxVirtualColumn()
{
    CreateElements();
    SetDefaultValue(QString());
    SetOptions(Options() | coShowTextFitHint);
    SetSortType(stAlphabetic);
    SetColumnType(ckVirtual);
}

void TGxVirtualColumn::DoGetText(int col, int row, QString& value)
{
    if (OnGetText)
        OnGetText(this, col, row, value);
}

void TGxVirtualColumn::DoSetText(int col, int row, const QString& value)
{
    if (OnSetText)
        OnSetText(this, col, row, value);
}

QString TGxVirtualColumn::GetDrawText(const TCellInfo& info) const
{
    return TextBefore + info.AsString + TextAfter;
}

void TGxVirtualColumn::Assign(const TGxCustomColumn& source)
{
    TGxCustomColumn::Assign(source);
    if (const auto* s = dynamic_cast<const TGxVirtualColumn*>(&source)) {
        AutoExecute = s->AutoExecute;
        TextAfter = s->TextAfter;
        TextBefore = s->TextBefore;
    }
}

std::unique_ptr<TColumnDisplay> TGxVirtualColumn::NewDisplay()
{
    return std::make_unique<TTextColumnDisplay>(this);
}

QString TVirtualCell::GetAsString()
{
    QString value;
    if (FColumn)
        FColumn->DoGetText(GetColumn(), GetRowIndex(), value);
    return value;
}

void TVirtualCell::SetAsString(const QString& value)
{
    if (FColumn)
        FColumn->DoSetText(GetColumn(), GetRowIndex(), value);
    TCell::SetAsString(value);
}

void TVirtualCell::SetAsBoolean(bool value)
{
    SetAsString(BooleanToText(value));
    TCell::SetAsBoolean(value);
}

void TVirtualCell::SetAsDateTime(double value)
{
    SetAsString(TStringCell::TextOfDateTime(value));
    TCell::SetAsDateTime(value);
}

void TVirtualCell::SetAsFloat(double value)
{
    SetAsString(TStringCell::TextOfFloat(value));
    TCell::SetAsFloat(value);
}

void TVirtualCell::SetAsInteger(int value)
{
    SetAsString(QString::number(value));
    TCell::SetAsInteger(value);
}
