// Connects an explorer tree with the context menus of its items: selects the
// right-clicked node for the length of a menu and gives the old selection
// back afterwards, and shows the menu for one item or the selection.
#pragma once

#include "tree/DataTreeTypes.h"

#include <QPoint>

class QMenu;
class TCustomVXExplorerTree;

class TContextMenuManager {
public:
    explicit TContextMenuManager(TCustomVXExplorerTree* tree) : Tree(tree) {}

    PDataNode MenuNode = nullptr;
    PDataNode PreviousSelectedNode = nullptr;
    TCustomVXExplorerTree* Tree;
    PDataNode PreviousFocusedNode = nullptr;
    // Set while the tree starts an in-place rename for the menu's "rename".
    bool CommandActive = false;
    bool Enabled = false;
    // A right-button press selected a node; linked controls are not told meanwhile.
    bool RightClickActive = false;
    // A shell menu is open; the tree takes no change batches meanwhile.
    bool ShowingMenu = false;

    // x, y in viewport coordinates unless screenCoordinates.
    void RightButton(int x, int y, bool buttonUp, bool screenCoordinates);
    bool ShowAtMenuNode(QPoint screenPoint);
    bool ShowForSelection();
    void ResetState();
    // Where a keyboard menu opens for a node: the middle of its icon, in
    // screen coordinates; (0, 0) for none.
    QPoint MenuPointForNode(PDataNode node);
    // Reports the command under the mouse while the menu is open.
    void MenuSelect(int itemID, QMenu* subMenu, bool mouseSelect);
    // A node is being freed: the manager forgets it wherever it kept it.
    void NodeFreed(PDataNode node);

private:
    bool showMenu(PDataNode node, QPoint point);
};
