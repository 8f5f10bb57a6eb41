// The typed cells of the grid's cell store: Boolean, date-time, float,
// integer, string, increment (row number) and GUID cells, each keeping its
// value in one form and converting it to and from the others, and the
// factory that picks a cell class from a column's cell kind.
#pragma once

#include "grid/GxCells.h"

#include <QUuid>

class TBooleanCell : public TCell {
public:
    using TCell::TCell;
    bool GetAsBoolean() override { return FValue; }
    double GetAsDateTime() override { return 0; }
    double GetAsFloat() override { return FValue ? 1.0 : 0.0; }
    int GetAsInteger() override { return FValue ? 1 : 0; }
    QString GetAsString() override;
    void SetAsBoolean(bool value) override;
    void SetAsDateTime(double value) override;
    void SetAsFloat(double value) override;
    void SetAsInteger(int value) override;
    void SetAsString(const QString& value) override;
    void Clear() override;

private:
    bool FValue = false;
};

class TDateTimeCell : public TCell {
public:
    using TCell::TCell;
    bool GetAsBoolean() override { return false; }
    double GetAsDateTime() override { return FValue; }
    double GetAsFloat() override { return FValue; }
    int GetAsInteger() override;
    QString GetAsString() override;
    void SetAsBoolean(bool value) override;
    void SetAsDateTime(double value) override;
    void SetAsFloat(double value) override;
    void SetAsInteger(int value) override;
    void SetAsString(const QString& value) override;
    void Clear() override;

private:
    double FValue = 0;
};

class TFloatCell : public TCell {
public:
    using TCell::TCell;
    bool GetAsBoolean() override { return false; }
    double GetAsDateTime() override { return FValue; }
    double GetAsFloat() override { return FValue; }
    int GetAsInteger() override;
    QString GetAsString() override;
    void SetAsBoolean(bool value) override;
    void SetAsDateTime(double value) override;
    void SetAsFloat(double value) override;
    void SetAsInteger(int value) override;
    void SetAsString(const QString& value) override;
    void Clear() override;

private:
    double FValue = 0;
};

class TIntegerCell : public TCell {
public:
    using TCell::TCell;
    bool GetAsBoolean() override { return FValue > 0; }
    double GetAsDateTime() override { return 0; }
    double GetAsFloat() override { return FValue; }
    int GetAsInteger() override { return FValue; }
    QString GetAsString() override { return QString::number(FValue); }
    void SetAsBoolean(bool value) override;
    void SetAsDateTime(double value) override;
    void SetAsFloat(double value) override;
    void SetAsInteger(int value) override;
    void SetAsString(const QString& value) override;
    void Clear() override;

private:
    int FValue = 0;
};

// Reads and writes its text; the other forms parse it and raise when the
// text is not such a value.
class TStringCell : public TCell {
public:
    using TCell::TCell;
    bool GetAsBoolean() override;
    double GetAsDateTime() override;
    double GetAsFloat() override;
    int GetAsInteger() override;
    QString GetAsString() override { return FValue; }
    void SetAsBoolean(bool value) override;
    void SetAsDateTime(double value) override;
    void SetAsFloat(double value) override;
    void SetAsInteger(int value) override;
    void SetAsString(const QString& value) override;
    void Clear() override;

    // The text forms a string cell stores for the other value forms.
    static QString TextOfDateTime(double value);
    static QString TextOfFloat(double value);
    // The string cell's parses of a text into the other forms.
    static bool ParseBoolean(const QString& text);
    static double ParseDateTime(const QString& text);
    static double ParseFloat(const QString& text);
    static int ParseInteger(const QString& text);

private:
    QString FValue;
};

// The row number: the store's last accessed row + 1.
class TIncrementCell : public TCell {
public:
    using TCell::TCell;
    bool GetAsBoolean() override { return false; }
    double GetAsDateTime() override { return 0; }
    double GetAsFloat() override { return GetAsInteger(); }
    int GetAsInteger() override;
    QString GetAsString() override { return QString::number(GetAsInteger()); }
    void Clear() override {}
};

class TGuidCell : public TCell {
public:
    explicit TGuidCell(TCells* owner);
    bool GetAsBoolean() override { return TStringCell::ParseBoolean(GetAsString()); }
    double GetAsDateTime() override { return TStringCell::ParseDateTime(GetAsString()); }
    double GetAsFloat() override { return TStringCell::ParseFloat(GetAsString()); }
    int GetAsInteger() override { return TStringCell::ParseInteger(GetAsString()); }
    QString GetAsString() override;
    void SetAsBoolean(bool value) override;
    void SetAsDateTime(double value) override;
    void SetAsFloat(double value) override;
    void SetAsInteger(int value) override;
    void SetAsString(const QString& value) override;
    QUuid Value() const { return FValue; }

private:
    QUuid FValue;
};

// A new cell for a column, owned by the store, with the column's font style,
// font colour (skipped for child rows) and colour, reporting nothing.
std::unique_ptr<TCell> CreateCellForColumn(TCells* store, TGxCustomColumn* column, bool childRow = false);
