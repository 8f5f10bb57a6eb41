// How the column kinds make and prepare their in-place editors.
#include "grid/GxColumnClasses.h"
#include "grid/GxVirtualColumn.h"

// The editor classes join the grid with the edit controls; until then the
// kinds have no editor of their own and an external InplaceEdit is used as
// it is given.
void TGxCustomColumn::PrepareEdit() {}
void TGxTextColumn::PrepareEdit() { TGxCustomColumn::PrepareEdit(); }
void TGxNumberColumn::PrepareEdit() { TGxCustomNumberColumn::PrepareEdit(); }
void TGxNumberColumn::AfterPrepareEdit() {}

TEditorPtr TGxTreeColumn::NewInplaceEdit() { return TEditorPtr(nullptr, nullptr); }
TEditorPtr TGxTextColumn::NewInplaceEdit() { return TEditorPtr(nullptr, nullptr); }
TEditorPtr TGxVirtualColumn::NewInplaceEdit() { return TEditorPtr(nullptr, nullptr); }
TEditorPtr TGxNumberColumn::NewInplaceEdit() { return TEditorPtr(nullptr, nullptr); }
