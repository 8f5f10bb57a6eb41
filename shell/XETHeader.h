// Detail columns of the explorer controls: the explorer's header and column
// classes (each column knows the detail it shows), the header's column menu
// (one checked item per column, the rest behind "More ..."), and applying
// the "Column settings" dialog's list to a tree's columns.
#pragma once

#include "tree/DTHeader.h"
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

// The explorer tree's header.
class TXETHeader : public TDTHeader {
public:
    explicit TXETHeader(TCustomVXExplorerTree* owner);
    TCustomVXExplorerTree* Tree() const;
    // The shell's columns are built from the shown folder each time, so
    // they are never part of the tree's stored settings.
    bool CanWriteColumns() const override;
    // The header record has no place for a column's kind: a reload keeps
    // each column's kind by its index.
    void LoadFromStream(THeaderRecordReader& stream) override;
    using TDTHeader::LoadFromStream;
};

// A header column of the explorer tree, which knows the detail it shows.
// A new column shows the name: "Name", 200 pixels wide.
class TXETColumn : public TDataTreeColumn {
public:
    TXETColumn(TDataTreeColumns& owner, TColumnIndex index);
    TColumnDetails ColumnDetails() const { return FColumnDetails; }
    // Takes the kind's title and width (the width not while the tree is
    // loading) and right-aligns a size column when the tree asks for it.
    // While the tree shows the shell's columns a column only turns
    // cdCustom: its title and width stay the shell's.
    void SetColumnDetails(TColumnDetails value);
    // The explorer tree that owns the column (nullptr outside one).
    TCustomVXExplorerTree* Tree() const;
    // Also the kind, from another explorer column.
    void Assign(const TDataTreeColumn& source) override;

private:
    friend class TXETHeader;
    friend class TCustomVXExplorerTree;
    // Steps 2 to 5 of SetColumnDetails, also for the kind it has already.
    void takeDetails(TColumnDetails value);
    TColumnDetails FColumnDetails = cdFileName;
};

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
