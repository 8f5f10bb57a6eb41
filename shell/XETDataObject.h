// The explorer tree's data object: the tree's own formats plus the shell
// data object of the dragged or copied items, which answers first.
#pragma once

#include "shell/ShDataObject.h"

#include <memory>

class TBaseDataTree;

class TXETDataObject : public TCommonDataObject {
public:
    explicit TXETDataObject(TBaseDataTree* owner) : FOwner(owner) {}

    TBaseDataTree* Owner() const { return FOwner; }
    // The inner object, owned from here on.
    void SetShellDataObject(std::unique_ptr<TCommonDataObject> inner) { FShellDataObject = std::move(inner); }
    TCommonDataObject* ShellDataObject() const { return FShellDataObject.get(); }

    // The shell's answer when it is S_OK, the tree's own otherwise.
    int32_t GetData(const FORMATETC& format, QByteArray& medium);
    int32_t QueryGetData(const FORMATETC& format);
    // The tree's own formats first, then the shell's (duplicates kept).
    int32_t EnumFormatEtc(uint32_t direction, std::vector<FORMATETC>& formats);
    // Never forwarded: what a drop target sets stays with the tree.
    using TCommonDataObject::SetData;

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    TBaseDataTree* FOwner;
    std::unique_ptr<TCommonDataObject> FShellDataObject;
};
