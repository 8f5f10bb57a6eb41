// The "Column settings" dialog: the columns of an explorer control as a
// checked list, reordered by dragging, with the selected column's width in
// pixels; with Live Update every change reaches the control at once.
#pragma once

#include "tree/DataStringTree.h"

#include <QDialog>

#include <functional>
#include <map>
#include <vector>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// One column as the dialog's list carries it.
struct TColumnData {
    QString Title;
    bool Visible = true;
    int Width = 0;
    int ColumnIndex = 0;
};

class TFormColumnSettings : public QDialog {
public:
    explicit TFormColumnSettings(QWidget* parent = nullptr);
    ~TFormColumnSettings() override;

    // The creator adds the columns in display order.
    PDataNode AddColumn(const TColumnData& data);
    // The columns in the list's order.
    std::vector<TColumnData> Columns() const;
    TColumnData* ColumnOf(PDataNode node);

    // Called with the form whenever Live Update is on and something changed.
    std::function<void(TFormColumnSettings*)> OnLiveUpdate;

    TDataStringTree* DSTColumnNames() const { return FList; }
    QLineEdit* EditPixelWidth() const { return FEdit; }
    QCheckBox* CheckBoxLiveUpdate() const { return FLiveUpdate; }
    QPushButton* ButtonOk() const { return FOk; }
    QPushButton* ButtonCancel() const { return FCancel; }
    QLabel* Label1() const { return FLabel1; }
    QLabel* Label2() const { return FLabel2; }
    QLabel* Label3() const { return FLabel3; }

    // Dropping the dragged node on target: below it when it came from
    // above, above it otherwise.
    void DragDropNode(PDataNode dragNode, PDataNode target);
    // Takes the width text into the node; false (with an error box and the
    // old width kept) for a text that is not a whole number.
    bool TakeWidth(PDataNode node);

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply();
    void placeBottomRow();
    TDataStringTree* FList;
    QFrame* FPanel1;
    QFrame* FBevel1;
    QLabel* FLabel1;
    QLabel* FLabel2;
    QLabel* FLabel3;
    QLineEdit* FEdit;
    QCheckBox* FLiveUpdate;
    QPushButton* FOk;
    QPushButton* FCancel;
    PDataNode FDragNode = nullptr;
    bool FCancelling = false;  // set from Cancel until the form is shown again
    std::map<PDataNode, TColumnData> FData;
};
