// The explorer tree's data object: the tree's own data object (its node
// data and its reference) with the shell data object of the dragged or
// copied items inside, which answers first.
#pragma once

#include "shell/ShDataObject.h"
#include "tree/DTDataObject.h"

#include <memory>

class TBaseDataTree;

class TXETDataObject : public TDTDataObject {
public:
    // A data object of the tree for a drag, not for the clipboard.
    explicit TXETDataObject(TBaseDataTree* owner) : TDTDataObject(owner, false) {}

    // The inner object, owned from here on.
    void SetShellDataObject(std::unique_ptr<TCommonDataObject> inner) { FShellDataObject = std::move(inner); }
    TCommonDataObject* ShellDataObject() const { return FShellDataObject.get(); }

    // By format record: the shell's answer when it is S_OK, the tree's own
    // otherwise.
    int32_t GetData(const TFormatEtc& formatIn, TStgMedium& medium) override;
    int32_t QueryGetData(const TFormatEtc& format) const override;
    // By MIME type, as the shell layer names formats: the same rule.
    int32_t GetData(const FORMATETC& format, QByteArray& medium);
    int32_t QueryGetData(const FORMATETC& format) const;
    // The tree's own formats first, then the shell's (duplicates kept).
    int32_t EnumFormatEtc(uint32_t direction, std::vector<FORMATETC>& formats) const;
    using TDTDataObject::EnumFormatEtc;
    // Never forwarded: what a drop target sets stays with the tree.
    using TDTDataObject::SetData;

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    std::unique_ptr<TCommonDataObject> FShellDataObject;
};
