// The virtual column: its cells hold no text; the application gives each
// cell's text through OnGetText and takes written text through OnSetText.
// The results grid builds most of its columns this way.
#pragma once

#include "grid/GxCellClasses.h"
#include "grid/GxColumnClasses.h"
#include "grid/GxConvert.h"

class TGxVirtualColumn : public TGxCustomColumn {
public:
    TGxVirtualColumn();

    QString TextAfter;
    QString TextBefore;
    bool AutoExecute = false;

    TGxEvent<void(TGxVirtualColumn* sender, int col, int row, QString& value)> OnGetText;
    TGxEvent<void(TGxVirtualColumn* sender, int col, int row, const QString& value)> OnSetText;

    virtual void DoGetText(int col, int row, QString& value);
    virtual void DoSetText(int col, int row, const QString& value);

    TColumnStyle GetColumnStyle() const override { return sfEditable | sfBestFit; }
    QString GetDrawText(const TCellInfo& info) const override;
    bool IsValidChar(QChar key) const override { return key.unicode() > 32; }
    void Assign(const TGxCustomColumn& source) override;

protected:
    std::unique_ptr<TColumnDisplay> NewDisplay() override;
    std::unique_ptr<TGxCustomEdit> NewInplaceEdit() override;
};

// Its text comes from the column's events, at the store's last accessed
// coordinates.
class TVirtualCell : public TCell {
public:
    using TCell::TCell;
    void SetColumn(TGxVirtualColumn* column) { FColumn = column; }
    TGxVirtualColumn* Column() const { return FColumn; }

    bool GetAsBoolean() override { return TStringCell::ParseBoolean(GetAsString()); }
    // Unlike a string cell, an empty text is no date: it raises.
    double GetAsDateTime() override { return TextToDateTime(GetAsString()); }
    double GetAsFloat() override { return TStringCell::ParseFloat(GetAsString()); }
    int GetAsInteger() override { return TStringCell::ParseInteger(GetAsString()); }
    QString GetAsString() override;
    // The text goes to OnSetText, then a change; the typed setters report a
    // second change of their own.
    void SetAsString(const QString& value) override;
    void SetAsBoolean(bool value) override;
    void SetAsDateTime(double value) override;
    void SetAsFloat(double value) override;
    void SetAsInteger(int value) override;

private:
    TGxVirtualColumn* FColumn = nullptr;
};
