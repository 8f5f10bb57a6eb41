// In-place editing of the grid and its input line: starting an edit with the
// cell's text or a typed character, the editor laid over its cell, its keys
// and focus watched, the value written back through the editing events, and
// rows added from the input line.
#include "grid/GxCustomGridControl.h"


#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

// Watches the attached editor (keys, focus) and the grid (focus); errors
// raised while an edit is applied end here, in the error box.
class TGxEditorHook : public QObject {
public:
    explicit TGxEditorHook(TGxCustomGridControl* grid)
        : m_grid(grid)
    {
        grid->installEventFilter(this);
    }

    // Set while the grid sends a typed character to the editor itself.
    bool SendingKey = false;
    // Whether the grid's key handling applies to the attached editor.
    bool Hooked = false;

    bool eventFilter(QObject* watched, QEvent* e) override
    {
        // A grid going away (its columns free their editors) edits nothing.
        if (m_grid->IsDestroying())
            return false;
        // A handler that destroyed the grid took this hook with it: nothing
        // of either is touched on the way out.
        return EnterControlEventFromQt(m_grid, e, [&] {
            const TGxCustomGridControl::TOperationScope scope(m_grid);
            if (watched == m_grid)
                return gridEvent(e);
            if (watched == m_grid->FEditor)
                return editorEvent(e);
            return false;
        });
    }

private:
    bool insideGrid(QWidget* w) const { return w && (w == m_grid || m_grid->isAncestorOf(w)); }

    // Neither the grid nor its editor has the focus any more: the grid
    // repaints, so the inactive selection colours show. Applying and ending
    // an edit when the focus leaves both is the grid's exit (DoExit).
    void leaving()
    {
        if (!insideGrid(QApplication::focusWidget()))
            m_grid->viewport()->update();
    }

    bool gridEvent(QEvent* e)
    {
        if (e->type() == QEvent::FocusOut)
            leaving();
        return false;
    }

    bool editorEvent(QEvent* e)
    {
        switch (e->type()) {
        case QEvent::FocusOut:
            leaving();
            return false;
        case QEvent::FocusIn:
            m_grid->viewport()->update();
            return false;
        case QEvent::KeyPress:
            if (!Hooked || SendingKey)
                return false;
            return keyDown(static_cast<QKeyEvent*>(e));
        case QEvent::KeyRelease: {
            if (!Hooked || SendingKey)
                return false;
            auto* key = static_cast<QKeyEvent*>(e);
            int k = key->key();
            m_grid->KeyUp(k, key->modifiers());
            return k == 0;
        }
        case QEvent::MouseButtonDblClick:
            // The editor's double click is the grid's; the editor still sees it.
            if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
                m_grid->DblClick();
            return false;
        default:
            return false;
        }
    }

    // True when the editor must not see the key.
    bool keyDown(QKeyEvent* e)
    {
        TGxCustomGridControl& g = *m_grid;
        // An arrow the editor gives away leaves it before the editor acts.
        if (g.EditorKeyDown(e))
            return true;
        const bool ctrl = e->modifiers() & Qt::ControlModifier;
        bool handled = false;
        switch (e->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            g.ApplyEdit();
            g.EndEdit();
            handled = true;
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if ((g.GridState & gsEditing) && !ctrl) {
                g.ApplyEdit();
                g.EndEdit();
                g.WatchedCall([&] { g.setFocus(); });
                handled = true;
            } else if ((g.GridState & gsInputEditing) && !ctrl) {
                g.ApplyEdit();
                g.AddInputRow();
                if (g.FInputColumn != -1 && g.FEditor) {
                    g.WatchedCall([&] { g.FEditor->setText(g.Columns()->GetItem(g.FInputColumn)->InputValue()); });
                    // The editor's change handler may have ended the edit.
                    if (g.FEditor)
                        g.FEditStartText = g.FEditor->text();
                }
                handled = true;
            }
            break;
        case Qt::Key_Escape:
            if (g.HasOption(goEscClearEdit)) {
                if (g.FEditor)
                    g.WatchedCall([&] { g.FEditor->clear(); });
            } else {
                g.EndEdit();
                g.WatchedCall([&] { g.setFocus(); });
            }
            handled = true;
            break;
        default:
            break;
        }
        // Every key typed in the editor then goes through the grid's own key
        // handling, so its OnKeyDown and OnKeyPress see it; a handler that
        // sets it to 0 keeps it from the editor.
        TGxCustomEdit* const editor = g.FEditor;
        int key = e->key();
        g.KeyDown(key, e->modifiers());
        bool consumed = handled || key == 0;
        const QString text = e->text();
        if (text.isEmpty() || (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
            return consumed;
        QChar c = text.at(0);
        g.KeyPress(c);
        if (c.isNull())
            return true;
        if (c != text.at(0) && !consumed && editor && g.FEditor == editor) {
            // The handler typed another character in place of this one.
            QKeyEvent replaced(QEvent::KeyPress, 0, e->modifiers(), QString(c));
            SendingKey = true;
            g.WatchedCall([&] { QApplication::sendEvent(editor, &replaced); });
            SendingKey = false;
            return true;
        }
        return consumed;
    }

    TGxCustomGridControl* m_grid;
};

// Marks the edit as being applied or ended while its handlers run.
class TEditClosing {
public:
    explicit TEditClosing(TGxCustomGridControl* grid) : FGrid(grid), FWas(grid->FClosingEdit)
    {
        grid->FClosingEdit = true;
    }
    ~TEditClosing()
    {
        if (FGrid)
            FGrid->FClosingEdit = FWas;
    }
    TEditClosing(const TEditClosing&) = delete;
    TEditClosing& operator=(const TEditClosing&) = delete;

private:
    QPointer<TGxCustomGridControl> FGrid;
    bool FWas;
};

namespace {

TGxEditorHook* hookOf(const std::unique_ptr<QObject>& hook)
{
    return static_cast<TGxEditorHook*>(hook.get());
}

// The caret at the end, or everything selected with coEditorAutoSelect.
void placeCaret(TGxCustomEdit* editor, const TGxCustomColumn* column)
{
    if (column->Options() & coEditorAutoSelect)
        editor->selectAll();
    else
        editor->end(false);
}

// Empties the editor as no edit of the user's: its change handlers act on nothing.
void emptyEditorQuietly(TGxCustomGridControl& grid, TGxCustomEdit* editor)
{
    const bool setting = grid.FSettingEditorText;
    grid.FSettingEditorText = true;
    grid.WatchedCall([&] { editor->clear(); });
    grid.FSettingEditorText = setting;
}

// A typed key starts an edit with the column's preparation done as an edit
// opened on the cell gets it (a number column's precision), before the key,
// so the typed text stays as typed.
void prepareForTypedKey(TGxCustomGridControl& grid, TGxCustomEdit* editor, TGxCustomColumn* column)
{
    const bool setting = grid.FSettingEditorText;
    grid.FSettingEditorText = true;
    if (column)
        column->AfterPrepareEdit();
    grid.FSettingEditorText = setting;
    // The typed character replaces the cell's text, and whatever the editor
    // holds: a number editor shown for the first time writes its value (0)
    // into itself, and "-5" typed after it would be "05".
    emptyEditorQuietly(grid, editor);
}

} // namespace

void TGxCustomGridControl::AttachEditor(TGxCustomEdit* editor)
{
    if (FEditor && FEditor != editor) {
        FEditor->removeEventFilter(m_editorHook.get());
        hookOf(m_editorHook)->Hooked = false;
    }
    FEditor = editor;
    if (!editor)
        return;
    if (!m_editorHook)
        m_editorHook = std::make_unique<TGxEditorHook>(this);
    if (editor->parentWidget() != viewport()) {
        bool own = false;
        for (int i = 0; !own && i < m_columns->GetCount(); ++i)
            own = m_columns->GetItem(i)->OwnEditor() == editor;
        if (!own)
            m_lentEditors.emplace_back(editor, editor->parentWidget());
    }
    editor->setParent(viewport());
    // A column's own editor still carries the change hook of its last edit
    // and may still hold that edit's text.
    emptyEditorQuietly(*this, editor);
    editor->WantTabs = WantTabs;
    editor->setLayoutDirection(layoutDirection());
    editor->installEventFilter(m_editorHook.get());
    // An external editor freed while it is attached leaves no edit behind.
    connect(editor, &QObject::destroyed, m_editorHook.get(), [this, editor] {
        if (FEditor != editor)
            return;
        FEditor = nullptr;
        GridState &= ~(gsEditing | gsInputEditing);
        FEditCol = FEditRow = -1;
    });
}

void TGxCustomGridControl::HookEditorEvents()
{
    if (!FEditor)
        return;
    hookOf(m_editorHook)->Hooked = true;
    TGxCustomEdit* editor = FEditor;
    // The editor may outlive the grid (a program's own editor, or one Qt
    // was still delivering to as the grid went): its changes then reach no
    // grid.
    editor->OnChange = [grid = QPointer<TGxCustomGridControl>(this), editor](TGxCustomEdit*) {
        if (grid && !grid->m_destroying && grid->FEditor == editor && !grid->FSettingEditorText)
            grid->DoEdit(grid->FEditCol, grid->FEditRow, editor->text());
    };
}

namespace {

// The editor of a column attached and set up as the grid uses it: its own
// events replaced unless an external editor keeps its own.
TGxCustomEdit* attachColumnEditor(TGxCustomGridControl& grid, TGxCustomColumn* column, TColor color)
{
    if (column->InplaceEdit) {
        grid.AttachEditor(column->InplaceEdit);
        if (!grid.HasOption(goInplaceEditEvents))
            grid.HookEditorEvents();
        return column->InplaceEdit;
    }
    TGxCustomEdit* editor = column->OwnEditor();
    if (!editor)
        return nullptr;
    grid.AttachEditor(editor);
    grid.HookEditorEvents();
    column->PrepareEdit();
    editor->SetEditorPreparing(false);
    QPalette palette = editor->palette();
    palette.setColor(QPalette::Base, ToQColor(color));
    palette.setColor(QPalette::Text, ToQColor(column->FontColor()));
    editor->setPalette(palette);
    editor->setFont(column->Font());
    editor->PrepareForEdit();
    return editor;
}

} // namespace

// The steps both ways into a cell edit share: the checks, OnBeforeEdit, the
// previous edit applied and ended, the state set and the column's editor
// attached. Null when the edit does not start. The handlers on the way may
// change the rows and columns: the cell is looked at again after them, and
// the edit opens where it is now (FEditCol, FEditRow), or not at all.
TGxCustomEdit* TGxCustomGridControl::BeginCellEdit(int col, int row)
{
    const auto editable = [this](int c, int r) {
        // A hidden row has no place on the screen for the editor either.
        if (!IsValidCell(c, r) || ReadOnly || !CanEdit() || !GetRowVisible(r))
            return false;
        const TGxCustomColumn* column = m_columns->GetItem(c);
        // A hidden column has no place on the screen for its editor.
        return (column->GetEditingOptions() & eoCellEditing) && column->Visible();
    };
    if ((GridState & gsEditing) && col == FEditCol && row == FEditRow)
        return nullptr;
    if (!editable(col, row))
        return nullptr;
    std::optional<THeldCell> held(std::in_place, this, col, row);
    bool accept = true;
    DoBeforeEdit(col, row, accept);
    if (!accept)
        return nullptr;
    // The cell moves with its row when the handler moved it. A handler that
    // replaced that row (refilling the rows to show what a pending load
    // brings) and accepted answered for the place it was given: the row now
    // standing there. A place gone from under it starts no edit.
    if (held->Refresh()) {
        col = held->Col;
        row = held->Row;
    } else if (!editable(col, row)) {
        return nullptr;
    }
    held.emplace(this, col, row);
    THeldCell& cell = *held;
    if (IsEditing()) {
        ApplyEdit();
        EndEdit();
        if (IsEditing())
            return nullptr;  // the old edit refused to end
    }
    if (!cell.Refresh() || !editable(cell.Col, cell.Row))
        return nullptr;
    col = cell.Col;
    row = cell.Row;
    TGxCustomColumn* column = m_columns->GetItem(col);
    GridState |= gsEditing;
    FEditCol = col;
    FEditRow = row;
    FEditStartText.reset();
    TGxCustomEdit* editor = attachColumnEditor(*this, column, GetCellColor(col, row));
    if (!editor) {
        GridState &= ~gsEditing;
        FEditCol = FEditRow = -1;
    }
    return editor;
}

void TGxCustomGridControl::EditCell(int col, int row, const QString& text)
{
    TGxCustomEdit* editor = BeginCellEdit(col, row);
    if (!editor)
        return;
    col = FEditCol;
    row = FEditRow;
    TGxCustomColumn* column = m_columns->GetItem(col);
    const QString cellText = GetCells(col, row);
    QString value = text.isEmpty() ? cellText : text;
    // Opened on what the cell holds (also when a click passes it along).
    const bool ownText = value == cellText;
    if (text.isEmpty())
        FSettingEditorText = true;
    DoApplyEditText(col, row, value);
    // The handler may have ended the edit (rows deleted or cleared).
    if (FEditor != editor || !(GridState & gsEditing)) {
        FSettingEditorText = false;
        return;
    }
    WatchedCall([&] { editor->setText(value); });
    EditorShown();
    PlaceEditor();
    // Placing measures the rows, whose handlers may have ended the edit:
    // an edit that is over gets no OnEditEnter after its OnEditExit.
    if (FEditor != editor || !(GridState & gsEditing)) {
        FSettingEditorText = false;
        return;
    }
    column->AfterPrepareEdit();
    if (ownText)
        FEditStartText = editor->text();
    FSettingEditorText = false;
    placeCaret(editor, column);
    DoEditEnter();
}

void TGxCustomGridControl::EditCellWithKey(int col, int row, const QString& typed)
{
    TGxCustomEdit* editor = BeginCellEdit(col, row);
    if (!editor)
        return;
    PlaceEditor();
    // Placing measures the row, whose handlers may have ended the edit.
    const bool open = FEditor == editor && (GridState & gsEditing) && m_columns->IsValidIndex(FEditCol);
    prepareForTypedKey(*this, editor, open ? m_columns->GetItem(FEditCol) : nullptr);
    auto* hook = hookOf(m_editorHook);
    hook->SendingKey = true;
    QKeyEvent event(QEvent::KeyPress, 0, Qt::NoModifier, typed);
    WatchedCall([&] { QCoreApplication::sendEvent(editor, &event); });
    hook->SendingKey = false;
    if (FEditor != editor)
        return;
    EditorShown();
    FSettingEditorText = false;
    editor->end(false);
    DoEditEnter();
}

namespace {

// Steps shared by both ways into the input line; false when the column may
// not take input.
bool beginInputEdit(TGxCustomGridControl& grid, TGxCustomColumn* column)
{
    grid.SetInputSelected(true);
    grid.SelectInputColumn(column->GetIndex());
    if (grid.IsEditing()) {
        grid.ApplyEdit();
        grid.EndEdit();
        if (grid.IsEditing())
            return false;
    }
    // The selection's and the ended edit's handlers may have removed the column.
    if (grid.Columns()->IndexOf(column) < 0)
        return false;
    if (!(column->GetEditingOptions() & eoInputEditing) || grid.ReadOnly || !column->Visible())
        return false;
    grid.GridState |= gsInputEditing;
    if (!attachColumnEditor(grid, column, column->Color())) {
        grid.GridState &= ~gsInputEditing;
        return false;
    }
    return true;
}

} // namespace

void TGxCustomGridControl::EditInputCell(TGxCustomColumn* column, const QString& text)
{
    if (!column || m_columns->IndexOf(column) < 0 || !beginInputEdit(*this, column))
        return;
    const int col = column->GetIndex();
    FInputColumn = col;
    column->InputMark = true;
    FSettingEditorText = true;
    WatchedCall([&] { FEditor->setText(text.isEmpty() ? column->InputValue() : text); });
    column->AfterPrepareEdit();
    FEditStartText.reset();
    if (text.isEmpty() || text == column->InputValue())
        FEditStartText = FEditor->text();
    FSettingEditorText = false;
    FEditCol = col;
    FEditRow = -1;
    PlaceEditor();
    placeCaret(FEditor, column);
    DoInputSelectCell(col);
}

void TGxCustomGridControl::EditInputCellWithKey(int col, const QString& typed)
{
    if (!m_columns->IsValidIndex(col))
        return;
    TGxCustomColumn* column = m_columns->GetItem(col);
    if (!beginInputEdit(*this, column))
        return;
    col = column->GetIndex();
    FInputColumn = col;
    column->InputMark = true;
    FEditStartText.reset();
    // Shown before the key, as a cell's editor is (see EditCellWithKey).
    PlaceEditor();
    if (!FEditor)
        return;
    prepareForTypedKey(*this, FEditor, column);
    FSettingEditorText = true;
    auto* hook = hookOf(m_editorHook);
    hook->SendingKey = true;
    QKeyEvent event(QEvent::KeyPress, 0, Qt::NoModifier, typed);
    WatchedCall([&] { QCoreApplication::sendEvent(FEditor, &event); });
    hook->SendingKey = false;
    FSettingEditorText = false;
    FEditCol = -1;
    FEditRow = -1;
    PlaceEditor();
    if (FEditor)
        placeCaret(FEditor, column);
    DoInputSelectCell(col);
}

bool TGxCustomGridControl::ApplyEdit()
{
    const bool untouched = FEditor && FEditStartText && FEditor->text() == *FEditStartText;
    if ((GridState & gsEditing) && FEditor) {
        TGxCustomEdit* const editor = FEditor;
        THeldCell cell(this, FEditCol, FEditRow);
        const TEditClosing closing(this);
        // After each handler: the same edit still open over its cell, which
        // is where it is now. A handler that deleted or cleared rows ended it.
        const auto stillOpen = [&] {
            return FEditor == editor && (GridState & gsEditing) && cell.Refresh() && cell.Col == FEditCol &&
                   cell.Row == FEditRow;
        };
        bool accept = true;
        if (!untouched)
            editor->RefreshText();
        QString value = editor->text();
        const QString shown = value;
        DoEditAccept(FEditCol, FEditRow, value, accept);
        if (!stillOpen() || !accept)
            return false;
        DoEditText(FEditCol, FEditRow, value);
        if (!stillOpen())
            return false;
        // A cell never changes by merely being entered and left.
        if (!untouched || value != shown)
            ApplyEditValue(value);
        // The cell was written; its handlers may have moved or taken it.
        if (cell.Refresh())
            DoAfterEdit(cell.Col, cell.Row, value);
        return true;
    }
    if ((GridState & gsInputEditing) && FEditor && m_columns->IsValidIndex(FInputColumn)) {
        TGxCustomColumn* column = m_columns->GetItem(FInputColumn);
        if (!untouched) {
            FEditor->RefreshText();
            column->SetInputValue(FEditor->text());
        }
        column->InputMark = false;
        return true;
    }
    return false;
}

namespace {

// `editExit` fires the grid's OnEditExit through its dispatcher.
void finishEdit(TGxCustomGridControl& g, const std::function<void()>& editExit)
{
    const bool cellEdit = g.GridState & gsEditing;
    if (TGxCustomEdit* editor = g.FEditor) {
        // The grid takes the focus back first, so hiding the editor does not
        // send it to another control.
        if (editor->hasFocus())
            g.WatchedCall([&] { g.setFocus(); });
        editor->hide();
        if (cellEdit && g.IsValidCell(g.FEditCol, g.FEditRow))
            g.RefreshCell(g.FEditCol, g.FEditRow);
        else if (g.Columns()->IsValidIndex(g.FInputColumn))
            g.InvalidateArea(g.GetInputCellRect(g.FInputColumn));
    }
    if (cellEdit)
        editExit();
    g.GridState &= ~(gsEditing | gsInputEditing);
    g.FEditCol = -1;
    g.FEditRow = -1;
    g.FEditStartText.reset();
    if (g.FInputColumn != -1) {
        if (g.Columns()->IsValidIndex(g.FInputColumn))
            g.Columns()->GetItem(g.FInputColumn)->InputMark = false;
        g.FInputColumn = -1;
    }
    g.AttachEditor(nullptr);
}

} // namespace

void TGxCustomGridControl::EndEdit()
{
    bool accept = true;
    if ((GridState & gsEditing) && FEditor) {
        TGxCustomEdit* const editor = FEditor;
        QString value = editor->GetAsWideString();
        const int col = FEditCol;
        const int row = FEditRow;
        {
            const TOperationScope scope(this);
            const TEditClosing closing(this);
            DoEndEditing(col, row, value, accept);
            if (!scope.Alive())
                return;
        }
        // A handler that deleted or cleared the rows (or ended the edit
        // itself) left no edit to end, and maybe no editor.
        if (FEditor != editor || !(GridState & gsEditing) || FEditCol != col || FEditRow != row)
            return;
        editor->SetAsWideString(value);
    }
    if (!accept)
        return;
    finishEdit(*this, [this] { DoEditExit(); });
}

void TGxCustomGridControl::EndEditKeepingText()
{
    if (FClosingEdit) {
        EndEditAnyway();
        return;
    }
    ApplyEdit();
    EndEdit();
    if (IsEditing())
        EndEditAnyway();
}

void TGxCustomGridControl::EndEditAnyway()
{
    if (IsEditing() || FEditor)
        finishEdit(*this, [this] { DoEditExit(); });
}

void TGxCustomGridControl::PlaceEditor()
{
    if (!FEditor)
        return;
    const TRect body = GetBodyRect();
    TRect r;
    if ((GridState & gsEditing) && IsValidCell(FEditCol, FEditRow)) {
        const TGxCustomEdit* editor = FEditor;
        const int col = FEditCol;
        const int row = FEditRow;
        // The cell is measured again when the measuring handler changed the
        // rows (a row above hidden); one that ended the edit, or moved it
        // with its row, has placed it already.
        for (int pass = 0;; ++pass) {
            const uint64_t changes = RowChanges();
            r = GetCellRect(col, row);
            if (FEditor != editor || !(GridState & gsEditing) || FEditCol != col || FEditRow != row)
                return;
            if (RowChanges() == changes || pass == 2)
                break;
        }
        m_columns->GetItem(FEditCol)->ApplyLevelIndent(GetRowLevel(FEditRow), r.Left);
        r.Left += GridSpace[lpLeft];
        r.Right -= GridSpace[lpRight];
        if (!HasOption(goGrid))
            r.Right -= 1;
        if (r.Top < body.Top) {
            // The grid keeps the focus: a hidden editor that had it would pass
            // it to the next control, which ends the edit.
            if (FEditor->hasFocus())
                WatchedCall([&] { setFocus(); });
            if (FEditor)
                FEditor->hide();
            return;
        }
        r.Left = std::max(r.Left, body.Left);
    } else if ((GridState & gsInputEditing) && m_columns->IsValidIndex(FInputColumn)) {
        r = GetInputCellRect(FInputColumn);
    } else {
        return;
    }
    r = r.Inflate(-1, -1);
    r.Left = std::max({r.Left, 0, body.Left});
    // Moved in place, not hidden and shown: hiding a focused editor passes
    // the focus on, and that ends the edit and drops the editor.
    FEditor->setGeometry(r.ToQRect());
    if (FEditor && !FEditor->isVisible())
        FEditor->show();
    if (FEditor)
        WatchedCall([&] { FEditor->setFocus(); });
    if (FEditor)
        FEditor->update();
}

void TGxCustomGridControl::AddInputRow()
{
    bool accept = true;
    DoInputAccept(accept);
    if (!accept)
        return;
    // The handlers of the new row and of each value written (a data or a
    // cell change) may change the rows and columns: the values go to the
    // new row where it is now. When a handler of the addition changed the
    // rows, or one took the new row away, the input stops quietly and the
    // values not written stay in the input line.
    const int before = GetRowCount();
    const uint64_t changes = RowChanges();
    AddRow(1);
    if (GetRowCount() != before + 1 || RowChanges() != changes + 1)
        return;
    THeldCell added(this, -1, before);
    for (int c = 0; c < m_columns->GetCount(); ++c) {
        if (!added.Refresh())
            return;
        TGxCustomColumn* column = m_columns->GetItem(c);
        const QString value = column->InputValue().isEmpty() ? column->DefaultValue() : column->InputValue();
        column->SetInputValue(QString());
        if (!value.isEmpty())
            SetCells(c, added.Row, value);
    }
    if (!added.Refresh())
        return;
    DoInputAdded();
}
