// How the column kinds make and prepare their in-place editors.
#include "grid/GxColumnClasses.h"
#include "grid/GxVirtualColumn.h"

namespace {

// An editor of the kind, hidden until the grid places it.
template <class Edit>
std::unique_ptr<TGxCustomEdit> hiddenEditor()
{
    auto edit = std::make_unique<Edit>();
    edit->setVisible(false);
    return edit;
}

} // namespace

void TGxCustomColumn::PrepareEdit()
{
    // GetEditor gives the column's assigned InplaceEdit before its own editor, so a shared editor
    // is prepared here too. With neither there is nothing to prepare.
    TGxCustomEdit* edit = GetEditor();
    if (!edit)
        return;
    edit->SetEditorPreparing(true);
    edit->SetAlignment(FAlignment);
    edit->SetBorderStyle(bsNone);
    edit->SetBorderWidth(0);
    edit->EditMargins().SetLeft(1);
}

void TGxTextColumn::PrepareEdit()
{
    // The common settings go first; the text settings are then added to the same editor.
    TGxCustomColumn::PrepareEdit();
    TGxCustomEdit* edit = GetEditor();
    if (!edit)
        return;
    edit->SetKeySpinDisabled(true);
    edit->SetMaxLength(FMaxLength);
    edit->SetPasswordChar(FPasswordChar);
}

void TGxNumberColumn::PrepareEdit()
{
    TGxCustomNumberColumn::PrepareEdit();
    // InplaceEdit can put an editor of another class here. The cast then gives null and the spin
    // settings are skipped, while the common ones already made stay.
    auto* spin = dynamic_cast<TGxSpinEdit*>(GetEditor());
    if (!spin)
        return;
    spin->SetButtonCaption(ButtonCaption);
    spin->SetOptions(EditOptions);
    spin->SetIncrement(Increment);
    spin->Max = Max;
    spin->Min = Min;
    spin->SetShowButton(ShowButton);
    spin->SetSpinButtons(SpinButtons);
    // The lambda looks up the column's handler at the click, so one assigned after the editor was
    // prepared is still called.
    spin->OnButtonClick = [this](TGxSpinEdit*) {
        if (OnButtonClick)
            OnButtonClick(this);
    };
}

void TGxNumberColumn::AfterPrepareEdit()
{
    // Same cast as in PrepareEdit: an editor that is no spin edit has no precision to set.
    if (auto* spin = dynamic_cast<TGxSpinEdit*>(GetEditor()))
        spin->SetPrecision(Precision);
}

std::unique_ptr<TGxCustomEdit> TGxTreeColumn::NewInplaceEdit()
{
    return hiddenEditor<TGxEdit>();
}

std::unique_ptr<TGxCustomEdit> TGxTextColumn::NewInplaceEdit()
{
    return hiddenEditor<TGxEdit>();
}

std::unique_ptr<TGxCustomEdit> TGxVirtualColumn::NewInplaceEdit()
{
    return hiddenEditor<TGxEdit>();
}

std::unique_ptr<TGxCustomEdit> TGxNumberColumn::NewInplaceEdit()
{
    return hiddenEditor<TGxSpinEdit>();
}
