// The explorer tree's data object: the shell's data wins whenever it can
// answer; the tree's own formats answer everything else.
#include "shell/XETDataObject.h"

int32_t TXETDataObject::GetData(const FORMATETC& format, QByteArray& medium)
{
    const int32_t shell = FShellDataObject ? FShellDataObject->GetData(format, medium) : E_NOTIMPL;
    if (shell == S_OK)
        return shell;
    return TCommonDataObject::GetData(format, medium);
}

int32_t TXETDataObject::QueryGetData(const FORMATETC& format)
{
    const int32_t shell = FShellDataObject ? FShellDataObject->QueryGetData(format) : E_NOTIMPL;
    if (shell == S_OK)
        return shell;
    return TCommonDataObject::QueryGetData(format);
}

int32_t TXETDataObject::EnumFormatEtc(uint32_t, std::vector<FORMATETC>& formats)
{
    formats.clear();
    TCommonDataObject::EnumFormatEtc(DATADIR_GET, formats);
    std::vector<FORMATETC> shell;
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
    QStringList out = TCommonDataObject::formats();
    if (FShellDataObject) {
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
    if (FShellDataObject && FShellDataObject->hasFormat(mimeType))
        return FShellDataObject->data(mimeType);
    return TCommonDataObject::retrieveData(mimeType, type);
}
