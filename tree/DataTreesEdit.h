// In-place editing of a text tree's cell: the edit link the text tree hands
// the base tree, and the line or multi-line edit control it places over the
// cell. The base tree drives the link through IDTEditLink (DataTrees.h).
#pragma once

#include "tree/DataStringTree.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>

class TStringEditLink;

// What both edit controls share: the link they end or cancel, and the keys
// that commit, cancel or move to the next cell.
class TDTEditBehaviour {
public:
    explicit TDTEditBehaviour(QWidget* control) : FControl(control) {}
    virtual ~TDTEditBehaviour() = default;
    std::shared_ptr<TStringEditLink> FRefLink;
    TStringEditLink* FLink = nullptr;
    // True when the key was handled here.
    bool HandleKey(QKeyEvent* event);
    void HandleFocusLoss(Qt::FocusReason reason);
    void Release();

protected:
    // For the editors' destructors: an editor destroyed while still editing
    // keeps its text only when changes are accepted. A handler that throws
    // is logged; it cannot leave the destructor.
    void KeepTextOnDestruction(bool modified, const QString& text) noexcept;
    // The editor's event: Tab and Shift+Tab go to keyPress, before the focus
    // chain sees them, the rest to base. Ending the edit runs the tree's
    // handlers, which may destroy the tree and the editor with it.
    template <typename KeyPress, typename Base>
    static bool EditorEvent(QEvent* event, KeyPress&& keyPress, Base&& base)
    {
        return EnterTreeEventFromQt(event, [&] {
            if (event->type() == QEvent::KeyPress) {
                auto* key = static_cast<QKeyEvent*>(event);
                if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
                    keyPress(key);
                    return true;
                }
            }
            return bool(base(event));
        });
    }
    QWidget* FControl;
};

class TDTEdit : public QLineEdit, public TDTEditBehaviour {
    Q_OBJECT

public:
    explicit TDTEdit(QWidget* parent = nullptr);
    ~TDTEdit() override;
    // Width grows with the text (text + "yG" + both text margins), up to the client width.
    void AutoAdjustSize();
    int CalcMinHeight() const;
    QSize CalcTextSize() const;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

class TDTMemoEdit : public QPlainTextEdit, public TDTEditBehaviour {
    Q_OBJECT

public:
    explicit TDTMemoEdit(QWidget* parent = nullptr);
    ~TDTMemoEdit() override;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

class TStringEditLink : public IDTEditLink, public std::enable_shared_from_this<TStringEditLink> {
public:
    static constexpr int kMinEditWidth = 30;

    TStringEditLink();
    ~TStringEditLink() override;

    bool BeginEdit() override;
    bool CancelEdit() override;
    bool EndEdit() override;
    bool PrepareEdit(TBaseDataTree* tree, TDataNode* node, int column) override;
    QRect GetBounds() const override;
    void SetBounds(QRect r) override;

    QWidget* Editor() const { return FMemo ? static_cast<QWidget*>(FMemo.data()) : static_cast<QWidget*>(FEdit.data()); }
    QString EditText() const;
    bool Modified() const;
    bool Stopping() const { return FStopping; }
    TCustomDataStringTree* Tree() const { return FTree; }
    PDataNode Node() const { return FNode; }
    TColumnIndex Column() const { return FColumn; }
    Qt::Alignment Alignment() const { return FAlignment; }
    bool Multiline() const { return FNode && FNode->States.contains(vsMultiline); }
    // The tree goes away: the control must not write back into it.
    void Abandon()
    {
        FStopping = true;
        DetachControl();
    }

private:
    void DetachControl();
    QPointer<TDTEdit> FEdit;
    QPointer<TDTMemoEdit> FMemo;
    TCustomDataStringTree* FTree = nullptr;
    PDataNode FNode = nullptr;
    TColumnIndex FColumn = NoColumn;
    Qt::Alignment FAlignment = Qt::AlignLeft;
    QRect FTextBounds;
    QString FOriginalText;
    bool FStopping = false;
};
