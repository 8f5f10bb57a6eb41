// The "Column settings" dialog.
#include "shell/ColumnForm.h"

#include "core/services/DialogHost.h"

#include <algorithm>

#include <QApplication>

#include <QCheckBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

namespace {

// The form's design size; controls below the list keep their distance to
// the bottom edge, the list takes what the form grows by.
constexpr int kDesignWidth = 299;
constexpr int kDesignHeight = 370;

const QString kCaption = QStringLiteral("Column settings");
const QString kInstruction = QStringLiteral(
    "Check the columns you would like to make visible in this Folder.  Drag and Drop to reorder the columns. ");
const QString kWidthBefore = QStringLiteral("The selected column should be ");
const QString kWidthAfter = QStringLiteral("pixels wide");
const QString kLiveUpdate = QStringLiteral("LiveUpdate");
const QString kOk = QStringLiteral("OK");
const QString kCancel = QStringLiteral("Cancel");

} // namespace

TFormColumnSettings::TFormColumnSettings(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Column Settings"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);
    resize(kDesignWidth, kDesignHeight);
    setMinimumSize(295, kDesignHeight);

    FPanel1 = new QFrame(this);
    FLabel1 = new QLabel(FPanel1);
    FLabel1->setAlignment(Qt::AlignCenter);
    FLabel1->setWordWrap(true);
    FList = new TDataStringTree(this);
    FLabel2 = new QLabel(this);
    FLabel2->setAlignment(Qt::AlignCenter);
    FLabel3 = new QLabel(this);
    FEdit = new QLineEdit(this);
    FLiveUpdate = new QCheckBox(this);
    FBevel1 = new QFrame(this);
    FBevel1->setFrameShape(QFrame::HLine);
    FBevel1->setFrameShadow(QFrame::Sunken);
    FOk = new QPushButton(this);
    FCancel = new QPushButton(this);
    // Enter is the form's to give: to OK, or to the width box when it has the focus.
    for (QPushButton* b : {FOk, FCancel}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    connect(FOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
    // A click on Cancel leaves the focus where it is: nothing is taken from
    // the width box on the way out.
    FCancel->setFocusPolicy(Qt::TabFocus);
    // Only digits, however the text arrives: keys are filtered below, and a
    // paste or a drop of anything else is refused whole, like a wrong key.
    FEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), FEdit));
    connect(FEdit, &QLineEdit::inputRejected, this, [] { QApplication::beep(); });
    connect(FLiveUpdate, &QCheckBox::clicked, this, [this] { apply(); });

    // The list: a checked column title per node, without tree lines.
    FList->TreeOptions().SetMiscOptions({toAcceptOLEDrop, toCheckSupport, toInitOnSave, toToggleOnDblClick});
    FList->TreeOptions().SetPaintOptions({toShowButtons, toShowRoot, toThemeAware, toUseBlendedImages});
    FList->TreeOptions().SetAutoOptions({toAutoDropExpand, toAutoScroll, toAutoScrollOnExpand, toAutoTristateTracking});
    FList->OnGetText = [this](TBaseDataTree*, PDataNode node, TColumnIndex, TDSTTextType, QString& text) {
        if (const TColumnData* d = ColumnOf(node))
            text = d->Title;
    };
    FList->OnChecking = [this](TBaseDataTree*, PDataNode node, TCheckState& newState, bool& allowed) {
        if (TColumnData* d = ColumnOf(node))
            d->Visible = newState == csCheckedNormal;
        allowed = true;
        apply();
    };
    FList->OnFocusChanging = [this](TBaseDataTree*, PDataNode oldNode, PDataNode newNode, TColumnIndex, TColumnIndex,
                                    bool& allowed) {
        if (oldNode)
            TakeWidth(oldNode);
        const TColumnData* d = ColumnOf(newNode);
        FEdit->setText(d ? QString::number(d->Width) : QString());
        allowed = true;
    };
    FList->OnFreeNode = [this](TBaseDataTree*, PDataNode node) { FData.erase(node); };
    FList->OnDragAllowed = [this](TBaseDataTree*, PDataNode node, TColumnIndex, bool& allowed) {
        FDragNode = node;
        allowed = true;
    };
    // Reordering is the dialog's own: every drag is welcome, and a drop only
    // moves the node (no effect, so the tree deletes nothing after the drag).
    FList->OnDragOver = [](TBaseDataTree*, QObject*, TDTShiftState, TDTDragState, QPoint, TDropMode,
                           Qt::DropAction&, bool& accept) { accept = true; };
    FList->OnDragDrop = [this](TBaseDataTree*, QObject*, const QMimeData*, const QStringList&, TDTShiftState,
                               QPoint, Qt::DropAction& effect, TDropMode) {
        DragDropNode(FDragNode, FList->DropTargetNode());
        FDragNode = nullptr;
        effect = Qt::IgnoreAction;
    };

    FEdit->installEventFilter(this);
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);
    placeBottomRow();
}

TFormColumnSettings::~TFormColumnSettings()
{
    FList->OnFreeNode = nullptr;
    FList->OnFocusChanging = nullptr;
    FList->OnChecking = nullptr;
}

PDataNode TFormColumnSettings::AddColumn(const TColumnData& data)
{
    PDataNode node = FList->AddChild(nullptr);
    FData[node] = data;
    FList->SetCheckType(node, ctCheckBox);
    // Set directly: nothing has changed yet, so nothing is applied.
    const auto checking = std::move(FList->OnChecking);
    FList->OnChecking = nullptr;
    FList->SetCheckState(node, data.Visible ? csCheckedNormal : csUncheckedNormal);
    FList->OnChecking = checking;
    return node;
}

TColumnData* TFormColumnSettings::ColumnOf(PDataNode node)
{
    const auto it = FData.find(node);
    return it == FData.end() ? nullptr : &it->second;
}

std::vector<TColumnData> TFormColumnSettings::Columns() const
{
    std::vector<TColumnData> out;
    for (PDataNode n = FList->GetFirstChild(FList->RootNode()); n; n = FList->GetNextSibling(n)) {
        const auto it = FData.find(n);
        if (it != FData.end())
            out.push_back(it->second);
    }
    return out;
}

void TFormColumnSettings::apply()
{
    if (FLiveUpdate->isChecked() && OnLiveUpdate)
        OnLiveUpdate(this);
}

bool TFormColumnSettings::TakeWidth(PDataNode node)
{
    TColumnData* d = ColumnOf(node);
    if (!d)
        return false;
    bool ok = false;
    const int width = FEdit->text().toInt(&ok, 10);
    if (!ok) {
        // The old width stays; say why rather than end the program. The box
        // then shows the width that stayed: the focus change that asked goes
        // on to take it too, and would report the same text once more.
        QApplication::beep();
        const QString refused = FEdit->text();
        FEdit->setText(QString::number(d->Width));
        ShowErrorBox(QStringLiteral("'%1' is not a valid integer value").arg(refused));
        return false;
    }
    d->Width = width;
    return true;
}

void TFormColumnSettings::DragDropNode(PDataNode dragNode, PDataNode target)
{
    if (!dragNode || !target || dragNode == target)
        return;
    int dragPos = -1, targetPos = -1, i = 0;
    for (PDataNode n = FList->GetFirstChild(FList->RootNode()); n; n = FList->GetNextSibling(n), ++i) {
        if (n == dragNode)
            dragPos = i;
        if (n == target)
            targetPos = i;
    }
    if (dragPos < 0 || targetPos < 0)
        return;
    FList->MoveTo(dragNode, target, dragPos < targetPos ? amInsertAfter : amInsertBefore, false);
    apply();
    FDragNode = nullptr;
}

void TFormColumnSettings::showEvent(QShowEvent* event)
{
    FCancelling = false;
    setWindowTitle(kCaption);
    FLabel1->setText(kInstruction);
    FLabel2->setText(kWidthBefore);
    FLabel3->setText(kWidthAfter);
    FLiveUpdate->setText(kLiveUpdate);
    FOk->setText(kOk);
    FCancel->setText(kCancel);
    for (QLabel* l : {FLabel2, FLabel3})
        l->adjustSize();
    FLiveUpdate->adjustSize();
    // The default font stands in for the form's own, which is smaller: the
    // width row and the instruction must still fit.
    const int rowWidth = FLabel2->width() + FLabel3->width() + FEdit->width() + 2 * (8 + 16);
    setMinimumWidth(std::max(295, rowWidth));
    if (width() < rowWidth)
        resize(rowWidth, height());
    placeBottomRow();
    QDialog::showEvent(event);
}

void TFormColumnSettings::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    placeBottomRow();
}

void TFormColumnSettings::placeBottomRow()
{
    const int w = width();
    const int dy = height() - kDesignHeight;
    const int panel = std::max(35, FLabel1->heightForWidth(w - 8) + 8);
    FPanel1->setGeometry(0, 0, w, panel);
    FLabel1->setGeometry(4, 4, w - 8, panel - 8);
    FList->setGeometry(8, panel + 12, w - (kDesignWidth - 265), 186 + dy - (panel - 35));
    FEdit->setGeometry(FEdit->x(), 244 + dy, 35, 21);
    const int label2Left = (w - FLabel2->width() - FLabel3->width() - FEdit->width()) / 2 - 8;
    FLabel2->move(label2Left, 246 + dy);
    FEdit->move(FLabel2->geometry().right() + 1 + 4, 244 + dy);
    FLabel3->move(FEdit->geometry().right() + 1 + 4, 246 + dy);
    FLiveUpdate->move(label2Left, 268 + dy);
    FBevel1->setGeometry(16, 280 + dy, w - (kDesignWidth - 256), 14);
    FOk->setGeometry(w - (kDesignWidth - 108), 304 + dy, 75, 25);
    FCancel->setGeometry(w - (kDesignWidth - 196), 304 + dy, 75, 25);
}

void TFormColumnSettings::reject()
{
    // Cancelling takes nothing from the width box, not even as it loses the focus.
    FCancelling = true;
    QDialog::reject();
}

bool TFormColumnSettings::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusOut && watched == FEdit) {
        if (FCancelling)
            return false;
        if (PDataNode node = FList->FocusedNode())
            TakeWidth(node);
        apply();
        return false;
    }
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (watched == FEdit) {
        if (enter) {
            if (PDataNode node = FList->FocusedNode()) {
                if (TakeWidth(node))
                    apply();
            }
            return true;  // the dialog stays open
        }
        const bool digit = key->key() >= Qt::Key_0 && key->key() <= Qt::Key_9 && key->text().size() == 1;
        const bool editing = key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Left
                             || key->key() == Qt::Key_Right || key->key() == Qt::Key_Home
                             || key->key() == Qt::Key_End || key->key() == Qt::Key_Delete
                             || key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab
                             || key->key() == Qt::Key_Escape;
        if (!digit && !editing && !key->text().isEmpty()) {
            QApplication::beep();
            return true;
        }
    }
    if (enter) {
        FOk->click();
        return true;
    }
    if (key->key() == Qt::Key_Escape) {
        FCancel->click();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
