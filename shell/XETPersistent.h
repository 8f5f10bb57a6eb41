// What a user sees in an explorer tree, kept so the tree can be rebuilt the
// same way after its nodes were thrown away: the deepest open folders, the
// selection, the focused and top nodes, the root and the check marks. The
// tree's refresh goes through it, and saved views are made of it.
#pragma once

#include "shell/NodeStorage.h"
#include "shell/ShCommonObjects.h"

#include <QIODevice>
#include <QList>
#include <QString>

#include <memory>

class TCustomVXExplorerTree;
class TLeafNodeList;

// One open folder of a snapshot.
class TLeafNode : public TStreamableClass {
public:
    TLeafNode() = default;
    ~TLeafNode() override;
    TLeafNode(const TLeafNode&) = delete;
    TLeafNode& operator=(const TLeafNode&) = delete;
    void LoadFromStream(QIODevice* stream, int32_t version, bool readVerFromStream) override;
    void SaveToStream(QIODevice* stream, int32_t version, bool writeVerToStream) override;

    bool Expanded = false;
    PItemIDList PIDL = nullptr;  // owned
    TLeafNodeList* Owner = nullptr;
};

class TLeafNodeList : public TStreamableList<TLeafNode*> {
public:
    TLeafNodeList() = default;
    ~TLeafNodeList() override;
    TLeafNodeList(const TLeafNodeList&) = delete;
    TLeafNodeList& operator=(const TLeafNodeList&) = delete;

    // Appends a leaf with its own copy of pidl (nullptr: none).
    TLeafNode* AddLeaf(PCItemIDList pidl, bool expanded);
    TLeafNode* GetItems(int index) const { return at(index); }
    // Replaces the leaf at a position (the old one is freed).
    void SetItems(int index, TLeafNode* leaf);
    void ClearItems() override;
    void LoadFromStream(QIODevice* stream, int32_t version, bool readVerFromStream) override;
    void SaveToStream(QIODevice* stream, int32_t version, bool writeVerToStream) override;
};

class TXETPersistent : public TStreamableClass {
public:
    TXETPersistent();
    ~TXETPersistent() override;
    TXETPersistent(const TXETPersistent&) = delete;
    TXETPersistent& operator=(const TXETPersistent&) = delete;

    virtual void Clear();
    // False, with nothing changed, when the tree's root folder is gone.
    bool SaveTree(TCustomVXExplorerTree* tree, bool saveSelection, bool saveFocus);
    void RestoreTree(TCustomVXExplorerTree* tree, bool restoreSelection, bool restoreFocus, bool restoreTopNode);
    void SaveExpanded(TCustomVXExplorerTree* tree, PDataNode start, bool saveSelection);
    void RestoreExpanded(TCustomVXExplorerTree* tree, PDataNode start, bool restoreSelection);

    // A failed load leaves the snapshot empty and throws EStreamError.
    void LoadFromStream(QIODevice* stream, int32_t version, bool readVerFromStream) override;
    void SaveToStream(QIODevice* stream, int32_t version, bool writeVerToStream) override;

    TLeafNodeList Leaves;
    TCommonPIDLList SelectedItems;
    PItemIDList TopNodePIDL = nullptr;
    QString RootCustomPath;
    uint8_t RootFolder = 0;
    PItemIDList SelectionParent = nullptr;
    std::unique_ptr<TRootNodeStorage> Storage;
    uint8_t SnapshotState = 0;
    PItemIDList RootCustomPIDL = nullptr;
    PItemIDList FocusedPIDL = nullptr;

protected:
    void loadFields(QIODevice* stream, int32_t version, bool readVerFromStream);

private:
    void saveSelection(TCustomVXExplorerTree* tree);
    void restoreSelection(TCustomVXExplorerTree* tree);
    PDataNode leafWalk(TCustomVXExplorerTree* tree, PDataNode node);
    void freePIDLs();
};

// A list read from a saved stream through the one validator; none for a
// size of 0 or less. EStreamError when it fails its checks.
PItemIDList ReadStreamPIDL(QIODevice* stream);
