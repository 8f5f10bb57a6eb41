// Companions of the explorer tree: named views (snapshots a user can go
// back to, per tree and one set for the whole program that also carries the
// check marks), the tree's four text colours, and the memory of column
// widths behind the header's widen and collapse clicks.
#pragma once

#include "shell/XETPersistent.h"
#include "tree/DataTreeColors.h"

#include <QColor>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <vector>

class TCustomVXExplorerTree;

class TView : public TXETPersistent {
public:
    explicit TView(const QString& name = {}) : ViewName(name) {}
    void LoadFromStream(QIODevice* stream, int32_t version, bool readVerFromStream) override;
    void SaveToStream(QIODevice* stream, int32_t version, bool writeVerToStream) override;
    QString ViewName;
};

class TViewList : public TStreamableList<TView*> {
public:
    TViewList() = default;
    ~TViewList() override;
    TViewList(const TViewList&) = delete;
    TViewList& operator=(const TViewList&) = delete;
    TView* GetItems(int index) const { return at(index); }
    void SetItems(int index, TView* view);
    void ClearItems() override;
    // A load that fails part-way keeps the views read so far.
    void LoadFromStream(QIODevice* stream, int32_t version, bool readVerFromStream) override;
    void SaveToStream(QIODevice* stream, int32_t version, bool writeVerToStream) override;
};

class TViewManager : public TStreamableClass {
public:
    TViewManager() = default;
    ~TViewManager() override = default;
    TViewManager(const TViewManager&) = delete;
    TViewManager& operator=(const TViewManager&) = delete;

    void LoadFromStream(QIODevice* stream, int32_t version, bool readVerFromStream) override;
    void SaveToStream(QIODevice* stream, int32_t version, bool writeVerToStream) override;
    virtual void Clear();
    // Puts the named view back into the tree; an unknown name does nothing.
    virtual void ShowView(const QString& viewName, TCustomVXExplorerTree* tree);
    // Captures the tree under a name, replacing a view of that name.
    virtual void Snapshot(const QString& newViewName, TCustomVXExplorerTree* tree);

    // The view of that name regardless of case (the last of several).
    TView* GetView(const QString& viewName) const;
    QString GetViewName(int index) const { return Views.at(index)->ViewName; }
    void SetViewName(int index, const QString& name) { Views.at(index)->ViewName = name; }

    TViewList Views;

protected:
    TView* findOrCreate(const QString& name, bool& created);
};

// The program's one set of views; they carry the check marks too, and live
// in memory unless a caller saves them.
class TGlobalViewManager : public TViewManager {
public:
    void LoadFromStream(QIODevice* stream, int32_t version, bool readVerFromStream) override;
    void SaveToStream(QIODevice* stream, int32_t version, bool writeVerToStream) override;
    void ShowView(const QString& viewName, TCustomVXExplorerTree* tree) override;
    void Snapshot(const QString& newViewName, TCustomVXExplorerTree* tree) override;
};
TGlobalViewManager* GlobalViewManager();


class TXETColors {
public:
    explicit TXETColors(TCustomVXExplorerTree* owner = nullptr);
    TColor GetColor(int index) const { return FColors[index]; }
    // Stores the colour and repaints the owner tree when there is one.
    void SetColor(int index, TColor value);
    void Assign(const TXETColors& source);
    void AssignTo(TXETColors* destination) const;

    TColor CompressedTextColor() const { return FColors[0]; }
    TColor FolderTextColor() const { return FColors[1]; }
    TColor FileTextColor() const { return FColors[2]; }
    TColor EncryptedTextColor() const { return FColors[3]; }

private:
    TColor FColors[4];
    QPointer<QWidget> FOwner;
};

struct TColumnWidthInfo {
    int32_t Width = 0;
    uint8_t Status = 0;  // 0 normal, 1 widened to its content, 2 collapsed
};

class TColumnManager {
public:
    explicit TColumnManager(TCustomVXExplorerTree* owner) : Owner(owner) {}
    void ValidateColumnWidths();
    void StoreColumnWidth(int index);
    // Widest content and back; zero width and back.
    void ToggleWidthMax(int index);
    void ToggleWidthMin(int index);

    std::vector<TColumnWidthInfo> ColumnWidths;
    TCustomVXExplorerTree* Owner;

private:
    void setWidth(int index, int width);
    // Back to the stored width when in state status, else store the width
    // and go to that state with the new width.
    void toggle(int index, uint8_t status, const std::function<int()>& width);
};
