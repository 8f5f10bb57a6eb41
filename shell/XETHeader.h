// Detail columns of the explorer controls: which detail each header column
// shows, the header's column menu (one checked item per column, the rest
// behind "More ..."), and applying the "Column settings" dialog's list to
// a tree's columns.
#pragma once

#include "tree/DataTreeTypes.h"

#include <QMenu>
#include <QString>

#include <vector>

class TCustomVXExplorerTree;
struct TColumnData;

// What the header of an explorer control shows: no columns of its own,
// the explorer's fixed set, or the detail columns of the shown folder.
enum TColumnDetailType : uint8_t { cdUser, cdXETColumns, cdShellColumns };

// The detail one column shows.
enum TColumnDetails : uint8_t {
    cdFileName,
    cdSize,
    cdType,
    cdModified,
    cdAccessed,
    cdCreated,
    cdAttributes,
    cdPath,
    cdDOSName,
    cdCustom,
};

// How the size column writes a size: in KB, in bytes, or the space taken on disk.
enum TFileSizeFormat : uint8_t { fsfExplorer, fsfActual, fsfDiskUsage };

// A column kind's title ("Name", "Size"...) and default width in pixels.
QString ColumnDetailsTitle(TColumnDetails kind);
int ColumnDetailsWidth(TColumnDetails kind);

// The header's column menu. Item data is the column's index; the "More ..."
// item carries kMoreColumnsIndex.
class TColumnMenu : public QMenu {
public:
    static constexpr int kMoreColumnsIndex = -2;
    explicit TColumnMenu(TCustomVXExplorerTree* tree);
    TCustomVXExplorerTree* Tree() const { return FTree; }
    // Fills the menu for the tree's columns as they are now.
    void RebuildItems();
    // Rebuilds the items and shows the menu at the screen point.
    void Popup(QPoint globalPos);
    // What a click on the item does: a column item shows or hides its
    // column; "More ..." opens the Column Settings dialog.
    void ItemClicked(QAction* action);

private:
    TCustomVXExplorerTree* FTree;
};

// Gives the tree's columns the positions (in the list's order), the
// visibility and the widths of the dialog's list.
void ApplyColumnList(TCustomVXExplorerTree* tree, const std::vector<TColumnData>& list);
