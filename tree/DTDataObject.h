// The tree's data object: what a copy, a cut or a drag hands to the desktop.
// It is a QMimeData that renders a format only when someone asks for it,
// plus the format-record interface the tree's own code and descendants use
// (query, get, set with stored media, format enumeration, change advice).
#pragma once

#include "tree/DataTreesClipBoard.h"

#include <QMimeData>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

class TBaseDataTree;

// A cursor over a copied list of format records.
class TEnumFormatEtc {
public:
    TEnumFormatEtc(TBaseDataTree* tree, std::vector<TFormatEtc> formats)
        : Tree(tree), FormatList(std::move(formats)) {}
    // Copies up to count records; S_OK when at least one was left.
    int32_t Next(int count, std::vector<TFormatEtc>& formats, int* fetched = nullptr);
    // S_FALSE (position kept) when count runs past the end.
    int32_t Skip(int count);
    int32_t Reset();
    // Same formats and position, no tree.
    int32_t Clone(std::unique_ptr<TEnumFormatEtc>& enumerator) const;

    TBaseDataTree* Tree = nullptr;
    std::vector<TFormatEtc> FormatList;
    int CurrentIndex = 0;
};

class TDTDataObject : public QMimeData {
    Q_OBJECT

public:
    using TAdviseSink = std::function<void(TDTDataObject*, const TFormatEtc&)>;

    TDTDataObject(TBaseDataTree* owner, bool forClipboard);
    // A clipboard object ends its owner's cut or copy; every stored medium
    // is released once.
    ~TDTDataObject() override;

    TBaseDataTree* Owner() const { return FOwner.data(); }
    bool ForClipboard() const { return FForClipboard; }
    const std::vector<TFormatEtc>& Formats() const { return FFormats; }

    virtual int32_t GetData(const TFormatEtc& formatIn, TStgMedium& medium);
    int32_t GetDataHere(const TFormatEtc&, TStgMedium&) { return dtole::E_NOTIMPL; }
    virtual int32_t QueryGetData(const TFormatEtc& format) const;
    int32_t GetCanonicalFormatEtc(const TFormatEtc&, TFormatEtc&) const { return dtole::DATA_S_SAMEFORMATETC; }
    // With release the object takes the medium over; without it keeps a copy.
    virtual int32_t SetData(const TFormatEtc& format, TStgMedium& medium, bool release);
    int32_t EnumFormatEtc(int direction, std::unique_ptr<TEnumFormatEtc>& enumerator);
    int32_t DAdvise(const TFormatEtc& format, int flags, TAdviseSink sink, int& connection);
    int32_t DUnadvise(int connection);
    int32_t EnumDAdvise(std::vector<int>& connections) const;

    static bool FormatEtcEqual(const TFormatEtc& a, const TFormatEtc& b);
    static int IndexOfFormatEtc(const TFormatEtc& format, const std::vector<TFormatEtc>& formats);

    // QMimeData: the listed formats' MIME types and the tree reference, those
    // of the owner only while it can still render them.
    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    struct TStoredMedium {
        uint16_t Format = 0;
        TStgMedium Medium;
    };
    bool OwnerRenders() const;
    TStgMedium* FindStoredMedium(uint16_t format);
    bool RenderStoredData(const TFormatEtc& formatIn, TStgMedium& medium, int32_t& result);
    int32_t CopyMediumWithReference(const TStgMedium& source, TStgMedium& target, bool copyData);
    // The bytes of a format as the desktop sees them under its MIME type.
    // Stops at once when self went (a handler freed the object meanwhile).
    QByteArray MimeBytes(const QString& requested, const QPointer<TDTDataObject>& self);

    QPointer<TBaseDataTree> FOwner;
    bool FForClipboard;
    std::vector<TFormatEtc> FFormats;
    std::vector<TStoredMedium> FStoredMedia;
    struct TAdvise {
        int Connection;
        TFormatEtc Format;
        TAdviseSink Sink;
    };
    std::unique_ptr<std::vector<TAdvise>> FAdviseHolder;
    int FNextConnection = 1;
};
