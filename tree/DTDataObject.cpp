// The data object of copies, cuts and drags, the format enumerator and the
// registry that lets a tree be named on the clipboard without a pointer.
#include "tree/DTDataObject.h"

#include "tree/DataTrees.h"

#include <QHash>
#include <QRandomGenerator>
#include <QtEndian>

#include <algorithm>

namespace {

constexpr qsizetype kTokenSize = 16;
constexpr qsizetype kReferenceSize = kTokenSize + 8;

// Trees that may be named by a reference; GUI thread only, like the trees.
struct TTreeRegistry {
    QByteArray Token;
    QHash<quint64, QPointer<TBaseDataTree>> BySerial;
    QHash<const TBaseDataTree*, quint64> ByTree;
    quint64 NextSerial = 1;
};

TTreeRegistry& treeRegistry()
{
    static TTreeRegistry registry = [] {
        TTreeRegistry r;
        r.Token.resize(kTokenSize);
        QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(r.Token.data()),
                                             reinterpret_cast<quint32*>(r.Token.data() + kTokenSize));
        return r;
    }();
    return registry;
}

// The offset of the document inside the clipboard envelope of an HTML block.
qsizetype envelopeField(const QByteArray& block, const char* name)
{
    const qsizetype at = block.indexOf(name);
    if (at < 0)
        return -1;
    bool ok = false;
    const qsizetype value = block.mid(at + qsizetype(qstrlen(name)), 8).toLongLong(&ok);
    return ok ? value : -1;
}

} // namespace

void ReleaseStgMedium(TStgMedium& medium)
{
    std::function<void()> release = std::move(medium.release);
    medium = TStgMedium{};
    if (release)
        release();
}

QString MimeTypeOfFormat(uint16_t formatId)
{
    const TTreeGlobals& g = TreeGlobals();
    if (formatId == 0)
        return QString();
    if (formatId == g.TreeDataFormat)
        return QString::fromLatin1(kMimeDTTreeData);
    if (formatId == g.TreeReferenceFormat)
        return QString::fromLatin1(kMimeDTTreeReference);
    if (formatId == g.HtmlFormat)
        return QString::fromLatin1(kMimeDTHtml);
    if (formatId == g.RtfFormat || formatId == g.RtfNoObjectsFormat)
        return QString::fromLatin1(kMimeDTRtf);
    if (formatId == g.CsvFormat)
        return QString::fromLatin1(kMimeDTCsv);
    if (formatId == CF_TEXT || formatId == CF_UNICODETEXT)
        return QString::fromLatin1(kMimeDTText);
    return QString();
}

QByteArray TreeReferenceOf(TBaseDataTree* tree)
{
    if (!tree)
        return QByteArray();
    TTreeRegistry& registry = treeRegistry();
    quint64 serial = registry.ByTree.value(tree);
    if (serial == 0) {
        serial = registry.NextSerial++;
        registry.ByTree.insert(tree, serial);
        registry.BySerial.insert(serial, tree);
        QObject::connect(tree, &QObject::destroyed, [tree, serial] {
            TTreeRegistry& r = treeRegistry();
            r.ByTree.remove(tree);
            r.BySerial.remove(serial);
        });
    }
    QByteArray reference = registry.Token;
    char bytes[8];
    qToLittleEndian(serial, bytes);
    reference.append(bytes, 8);
    return reference;
}

TBaseDataTree* TreeFromReference(const QByteArray& reference)
{
    TTreeRegistry& registry = treeRegistry();
    if (reference.size() != kReferenceSize || !reference.startsWith(registry.Token))
        return nullptr;
    const quint64 serial = qFromLittleEndian<quint64>(reference.constData() + kTokenSize);
    return registry.BySerial.value(serial).data();
}

// ---- format enumerator ------------------------------------------------------------

int32_t TEnumFormatEtc::Next(int count, std::vector<TFormatEtc>& formats, int* fetched)
{
    const int n = std::max(0, std::min(count, int(FormatList.size()) - CurrentIndex));
    formats.assign(FormatList.begin() + CurrentIndex, FormatList.begin() + CurrentIndex + n);
    CurrentIndex += n;
    if (fetched)
        *fetched = n;
    return n > 0 ? dtole::S_OK : dtole::S_FALSE;
}

int32_t TEnumFormatEtc::Skip(int count)
{
    if (count < 0 || CurrentIndex + count > int(FormatList.size()))
        return dtole::S_FALSE;
    CurrentIndex += count;
    return dtole::S_OK;
}

int32_t TEnumFormatEtc::Reset()
{
    CurrentIndex = 0;
    return dtole::S_OK;
}

int32_t TEnumFormatEtc::Clone(std::unique_ptr<TEnumFormatEtc>& enumerator) const
{
    enumerator = std::make_unique<TEnumFormatEtc>(nullptr, FormatList);
    enumerator->CurrentIndex = CurrentIndex;
    return dtole::S_OK;
}

// ---- data object --------------------------------------------------------------------

TDTDataObject::TDTDataObject(TBaseDataTree* owner, bool forClipboard) : FOwner(owner), FForClipboard(forClipboard)
{
    if (owner)
        owner->GetNativeClipboardFormats(FFormats);
}

TDTDataObject::~TDTDataObject()
{
    // The clipboard drops the object from inside Qt (another program copied):
    // nothing of ours is there to take an error of the owner's handlers.
    if (FForClipboard && FOwner)
        RunInDestructor("ending a cut or copy", [this] { FOwner->ClipboardDataReleased(); });
    for (TStoredMedium& stored : FStoredMedia)
        ReleaseStgMedium(stored.Medium);
    FStoredMedia.clear();
    FFormats.clear();
}

bool TDTDataObject::FormatEtcEqual(const TFormatEtc& a, const TFormatEtc& b)
{
    return a.cfFormat == b.cfFormat && a.aspect == b.aspect && a.index == b.index && (a.tymed & b.tymed) != 0;
}

int TDTDataObject::IndexOfFormatEtc(const TFormatEtc& format, const std::vector<TFormatEtc>& formats)
{
    for (size_t i = 0; i < formats.size(); ++i)
        if (FormatEtcEqual(format, formats[i]))
            return int(i);
    return -1;
}

TStgMedium* TDTDataObject::FindStoredMedium(uint16_t format)
{
    for (TStoredMedium& stored : FStoredMedia)
        if (stored.Format == format)
            return &stored.Medium;
    return nullptr;
}

int32_t TDTDataObject::QueryGetData(const TFormatEtc& format) const
{
    int32_t result = dtole::DV_E_FORMATETC;
    for (const TFormatEtc& entry : FFormats) {
        if (entry.cfFormat != format.cfFormat)
            continue;
        if ((entry.tymed & format.tymed) == 0)
            result = dtole::DV_E_TYMED;
        else if (entry.aspect != format.aspect)
            result = dtole::DV_E_DVASPECT;
        else if (entry.index != format.index)
            result = dtole::DV_E_LINDEX;
        else
            return dtole::S_OK;
    }
    return result;
}

int32_t TDTDataObject::GetData(const TFormatEtc& formatIn, TStgMedium& medium)
{
    medium = TStgMedium{};
    try {
        if (formatIn.cfFormat != 0 && formatIn.cfFormat == TreeGlobals().TreeReferenceFormat) {
            if (!FOwner)
                return dtole::E_FAIL;
            medium.tymed = dtole::TYMED_HGLOBAL;
            medium.hGlobal = TreeReferenceOf(FOwner.data());
            return dtole::S_OK;
        }
        int32_t result = QueryGetData(formatIn);
        if (result != dtole::S_OK)
            return result;
        // Accepted by id, kind, aspect and index but not equal to a listed record.
        if (IndexOfFormatEtc(formatIn, FFormats) < 0)
            return dtole::DV_E_FORMATETC;
        if (RenderStoredData(formatIn, medium, result))
            return result;
        if (!FOwner)
            return dtole::E_FAIL;
        return FOwner->RenderOLEData(formatIn, medium, FForClipboard);
    } catch (...) {
        medium = TStgMedium{};
        return dtole::E_FAIL;
    }
}

bool TDTDataObject::RenderStoredData(const TFormatEtc& formatIn, TStgMedium& medium, int32_t& result)
{
    const TStgMedium* stored = FindStoredMedium(formatIn.cfFormat);
    if (!stored)
        return false;
    result = CopyMediumWithReference(*stored, medium, false);
    return true;
}

int32_t TDTDataObject::CopyMediumWithReference(const TStgMedium& source, TStgMedium& target, bool copyData)
{
    target = TStgMedium{};
    target.tymed = source.tymed;
    target.releaseOwner = source.releaseOwner;
    switch (source.tymed) {
    case dtole::TYMED_HGLOBAL:
        if (copyData) {
            // A block of its own: the caller may free the original at once.
            target.hGlobal = QByteArray(source.hGlobal.constData(), source.hGlobal.size());
            target.releaseOwner = nullptr;
        } else {
            target.hGlobal = source.hGlobal;
            target.releaseOwner = this;
        }
        break;
    case dtole::TYMED_FILE:
        target.fileName = QString(source.fileName.constData(), source.fileName.size());
        break;
    case dtole::TYMED_ISTREAM:
    case dtole::TYMED_ISTORAGE:
        target.hGlobal = source.hGlobal;
        break;
    case dtole::TYMED_GDI:
    case dtole::TYMED_MFPICT:
    case dtole::TYMED_ENHMF:
        if (copyData) {
            target = TStgMedium{};
            return dtole::DV_E_TYMED;
        }
        target.hGlobal = source.hGlobal;
        target.releaseOwner = this;
        break;
    default:
        target = TStgMedium{};
        return dtole::DV_E_TYMED;
    }
    return dtole::S_OK;
}

int32_t TDTDataObject::SetData(const TFormatEtc& format, TStgMedium& medium, bool release)
{
    TStgMedium* target = nullptr;
    if (IndexOfFormatEtc(format, FFormats) < 0)
        FFormats.push_back(format);
    else
        target = FindStoredMedium(format.cfFormat);
    if (target) {
        ReleaseStgMedium(*target);
    } else {
        // Also a listed format without a slot of its own gets one.
        FStoredMedia.push_back({format.cfFormat, TStgMedium{}});
        target = &FStoredMedia.back().Medium;
    }
    int32_t result = dtole::S_OK;
    if (release) {
        *target = std::move(medium);
        medium = TStgMedium{};
    } else {
        result = CopyMediumWithReference(medium, *target, true);
        if (target->releaseOwner == this)
            target->releaseOwner = nullptr;
    }
    // A sink may unadvise itself or others while it is told: every
    // connection open when the change came is looked up anew before its call.
    // A sink may also free this object (it replaced the clipboard that held
    // it): the telling ends there, as the other sinks went with it.
    if (FAdviseHolder) {
        const QPointer<TDTDataObject> self(this);
        std::vector<int> connections;
        for (const TAdvise& advise : *FAdviseHolder)
            connections.push_back(advise.Connection);
        for (int connection : connections) {
            if (!self)
                break;
            TAdviseSink sink;
            for (const TAdvise& advise : *FAdviseHolder)
                if (advise.Connection == connection)
                    sink = advise.Sink;
            if (sink)
                sink(this, format);
        }
    }
    return result;
}

int32_t TDTDataObject::EnumFormatEtc(int direction, std::unique_ptr<TEnumFormatEtc>& enumerator)
{
    enumerator.reset();
    if (direction == dtole::DATADIR_GET)
        enumerator = std::make_unique<TEnumFormatEtc>(FOwner.data(), FFormats);
    return enumerator ? dtole::S_OK : dtole::OLE_S_USEREG;
}

int32_t TDTDataObject::DAdvise(const TFormatEtc& format, int, TAdviseSink sink, int& connection)
{
    if (!FAdviseHolder)
        FAdviseHolder = std::make_unique<std::vector<TAdvise>>();
    connection = FNextConnection++;
    FAdviseHolder->push_back({connection, format, std::move(sink)});
    return dtole::S_OK;
}

int32_t TDTDataObject::DUnadvise(int connection)
{
    if (!FAdviseHolder)
        return dtole::E_NOTIMPL;
    auto& list = *FAdviseHolder;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->Connection == connection) {
            list.erase(it);
            return dtole::S_OK;
        }
    }
    return int32_t(0x80040004);  // no such connection
}

int32_t TDTDataObject::EnumDAdvise(std::vector<int>& connections) const
{
    connections.clear();
    if (!FAdviseHolder)
        return dtole::OLE_E_ADVISENOTSUPPORTED;
    for (const TAdvise& advise : *FAdviseHolder)
        connections.push_back(advise.Connection);
    return dtole::S_OK;
}

// ---- what the desktop sees --------------------------------------------------------

bool TDTDataObject::OwnerRenders() const
{
    // A clipboard object's nodes are the owner's pending cut or copy: once the
    // cut was pasted, or the tree went, nothing of the owner is left to render.
    return FOwner && (!FForClipboard || FOwner->TreeStates().containsAny({tsCutPending, tsCopyPending}));
}

QStringList TDTDataObject::formats() const
{
    QStringList result;
    const bool ownerRenders = OwnerRenders();
    for (const TFormatEtc& format : FFormats) {
        const bool stored = std::any_of(FStoredMedia.begin(), FStoredMedia.end(),
                                        [&](const TStoredMedium& m) { return m.Format == format.cfFormat; });
        if (!ownerRenders && !stored)
            continue;
        const QString mime = MimeTypeOfFormat(format.cfFormat);
        if (!mime.isEmpty() && !result.contains(mime)) {
            result << mime;
            // The plain name too: it is what the desktop's UTF-8 text target maps to.
            if (mime == QLatin1String(kMimeDTText))
                result << QStringLiteral("text/plain");
        }
    }
    if (ownerRenders)
        result << QString::fromLatin1(kMimeDTTreeReference);
    return result;
}

bool TDTDataObject::hasFormat(const QString& mimeType) const
{
    return formats().contains(mimeType);
}

QByteArray TDTDataObject::MimeBytes(const QString& requested, const QPointer<TDTDataObject>& self)
{
    const QString mimeType = requested == QLatin1String("text/plain") ? QString::fromLatin1(kMimeDTText) : requested;
    if (mimeType == QLatin1String(kMimeDTTreeReference))
        return TreeReferenceOf(FOwner.data());
    // The records are the object's: walked by index, and after each render
    // only while the object is still there.
    for (size_t i = 0; self && i < FFormats.size(); ++i) {
        const TFormatEtc format = FFormats[i];
        if (MimeTypeOfFormat(format.cfFormat) != mimeType)
            continue;
        TStgMedium medium;
        TFormatEtc request = format;
        request.tymed = dtole::TYMED_HGLOBAL;
        if (GetData(request, medium) != dtole::S_OK)
            continue;
        QByteArray bytes = medium.hGlobal;
        ReleaseStgMedium(medium);
        const TTreeGlobals& g = TreeGlobals();
        if (format.cfFormat == g.TreeDataFormat)
            return bytes;
        if (format.cfFormat == CF_UNICODETEXT) {
            QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
            while (text.endsWith(QChar(0)))
                text.chop(1);
            return text.toUtf8();
        }
        while (bytes.endsWith('\0'))
            bytes.chop(1);
        if (format.cfFormat == g.HtmlFormat) {
            // The bare document: what the envelope's description points at.
            const qsizetype start = envelopeField(bytes, "StartHTML:");
            const qsizetype end = envelopeField(bytes, "EndHTML:");
            if (start >= 0 && end >= start && end <= bytes.size())
                return bytes.mid(start, end - start);
        }
        return bytes;
    }
    return QByteArray();
}

// The one way in for whoever asks for the data: the clipboard, a drop, a
// paste. The owner's handlers run while the data is made, and one of them may
// replace the clipboard (copy again, set a text), which makes Qt delete this
// object on the spot, whatever its state: no code can put that off. So what a
// request still needs afterwards lives on its stack, and once the object is
// gone the request touches nothing of it again and hands over the data made.
QVariant TDTDataObject::retrieveData(const QString& mimeType, QMetaType type) const
{
    auto* self = const_cast<TDTDataObject*>(this);
    const QPointer<TDTDataObject> alive(self);
    QByteArray bytes = self->MimeBytes(mimeType, alive);
    if (bytes.isEmpty())
        return alive ? QMimeData::retrieveData(mimeType, type) : QVariant();
    if (type.id() == QMetaType::QString)
        return QString::fromUtf8(bytes);
    return bytes;
}
