// The explorer tree's data object: the shell's data wins whenever it can
// answer; the tree's own formats answer everything else.
#include "shell/XETDataObject.h"

#include "tree/DataTrees.h"

int32_t TXETDataObject::GetData(const TFormatEtc& formatIn, TStgMedium& medium)
{
    // The shell object is asked by MIME type, so a format for which MimeTypeOfFormat gives an
    // empty name goes straight to the tree's own data.
    if (FShellDataObject) {
        const QString mime = MimeTypeOfFormat(formatIn.cfFormat);
        QByteArray bytes;
        if (!mime.isEmpty() && FShellDataObject->GetData(FORMATETC{mime}, bytes) == S_OK) {
            // Resetting the record first keeps nothing of what the caller's medium held; the bytes
            // go out as TYMED_HGLOBAL whatever formatIn.tymed asks for.
            medium = TStgMedium{};
            medium.tymed = dtole::TYMED_HGLOBAL;
            medium.hGlobal = bytes;
            return S_OK;
        }
    }
    return TDTDataObject::GetData(formatIn, medium);
}

int32_t TXETDataObject::QueryGetData(const TFormatEtc& format) const
{
    if (FShellDataObject) {
        const QString mime = MimeTypeOfFormat(format.cfFormat);
        if (!mime.isEmpty() && FShellDataObject->QueryGetData(FORMATETC{mime}) == S_OK)
            return S_OK;
    }
    return TDTDataObject::QueryGetData(format);
}

int32_t TXETDataObject::GetData(const FORMATETC& format, QByteArray& medium)
{
    // E_NOTIMPL stands in for a missing inner object, so that case and a refusal by the shell take
    // the same path to the tree.
    const int32_t shell = FShellDataObject ? FShellDataObject->GetData(format, medium) : E_NOTIMPL;
    if (shell == S_OK)
        return shell;
    // The qualified call asks for the tree's formats alone; the override would also accept a
    // format the shell lists but has just failed to deliver.
    if (!TDTDataObject::hasFormat(format.cfFormat))
        return DV_E_FORMATETC;
    medium = TDTDataObject::retrieveData(format.cfFormat, QMetaType(QMetaType::QByteArray)).toByteArray();
    return S_OK;
}

int32_t TXETDataObject::QueryGetData(const FORMATETC& format) const
{
    const int32_t shell = FShellDataObject ? FShellDataObject->QueryGetData(format) : E_NOTIMPL;
    if (shell == S_OK)
        return shell;
    return TDTDataObject::hasFormat(format.cfFormat) ? S_OK : DV_E_FORMATETC;
}

int32_t TXETDataObject::EnumFormatEtc(uint32_t, std::vector<FORMATETC>& formats) const
{
    formats.clear();
    for (const QString& own : TDTDataObject::formats())
        formats.push_back(FORMATETC{own});
    std::vector<FORMATETC> shell;
    // Any non-negative result counts as success here; on failure the list keeps just the tree's
    // formats and the call still returns S_OK.
    if (FShellDataObject && FShellDataObject->EnumFormatEtc(DATADIR_GET, shell) >= 0) {
        TCommonEnumFormatEtc e(shell);
        e.Reset();
        std::vector<FORMATETC> one;
        while (e.Next(1, one, nullptr) == S_OK)
            formats.push_back(one.front());
    }
    return S_OK;
}

QStringList TXETDataObject::formats() const
{
    QStringList out = TDTDataObject::formats();
    if (FShellDataObject) {
        // Unlike EnumFormatEtc, a format both sides offer is listed once, at the tree's position.
        for (const QString& f : FShellDataObject->formats()) {
            if (!out.contains(f))
                out << f;
        }
    }
    return out;
}

bool TXETDataObject::hasFormat(const QString& mimeType) const
{
    return formats().contains(mimeType);
}

QVariant TXETDataObject::retrieveData(const QString& mimeType, QMetaType type) const
{
    // The requested type is not passed on to the shell object.
    if (FShellDataObject && FShellDataObject->hasFormat(mimeType))
        return FShellDataObject->data(mimeType);
    return TDTDataObject::retrieveData(mimeType, type);
}
