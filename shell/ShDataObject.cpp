// Data objects, clipboard formats, uri-lists and copy marks.
#include "shell/ShDataObject.h"

#include "platform/ShellFolder.h"
#include "platform/ShellItemIds.h"
#include "shell/DODevizOzevuzuzu.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QUrl>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

// Converts between lists of files or shell items and the byte formats that the clipboard and drag
// and drop carry. TCommonDataObject is the store, a list of entries found by their FORMATETC; Qt
// reads it through formats and retrieveData, shell code through GetData and SetData. The small
// format classes each hold one value or block and move it to and from a QMimeData by way of
// setBytes and getBytes. CreateShellDataObject brings these together for a set of items. The
// uri-list functions handle paths as raw bytes, because a file name need not be valid text.
TCommonPIDLManager g_objectPidls;

// Length of the header in front of the names. Two of its fields are used here: the offset of the
// names at byte 0 and the wide flag at byte 16.
constexpr int kDropFilesHeader = 20;

// Puts the number together byte by byte, lowest first, so neither alignment nor the machine's byte
// order matters: 14 00 00 00 gives 20. There is no range check; the caller must know that at + 4
// lies within b.
uint32_t readU32(const QByteArray& b, qsizetype at)
{
    const auto* p = reinterpret_cast<const uint8_t*>(b.constData() + at);
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The counterpart of readU32. The array must already be long enough, since indexing does not make
// it grow.
void writeU32(QByteArray& b, qsizetype at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

QByteArray fileUrl(const QByteArray& rawPath)
{
    // Percent-encoded from the raw bytes, so names that are no valid text
    // still travel exactly.
    return "file://" + rawPath.toPercentEncoding("/");
}

bool startsWithNoCase(const QByteArray& line, QByteArrayView start)
{
    return line.size() >= start.size() && QByteArrayView(line).first(start.size()).compare(start, Qt::CaseInsensitive) == 0;
}

// Gives the raw path of a file URL of this machine. Use raw only when the result is true, as the
// last test can still refuse after it has been filled.
bool pathFromUrl(QByteArray line, QByteArray& raw)
{
    // The scheme and the host name are the same in any letter case; the
    // path after them is not.
    if (startsWithNoCase(line, "file://localhost/"))
        line.remove(7, 9);
    if (!startsWithNoCase(line, "file:///"))
        return false;
    // A '%' that two hex digits do not follow is no escape: decoded anyway,
    // it would become some byte and name another file than the line does.
    for (qsizetype at = line.indexOf('%'); at >= 0; at = line.indexOf('%', at + 1)) {
        // Both digits must lie within the line: in "a%4" the '%' is at 1 and the size is 3, so 1 +
        // 2 is already past the end.
        if (at + 2 >= line.size() || !isxdigit(uchar(line[at + 1])) || !isxdigit(uchar(line[at + 2])))
            return false;
    }
    raw = QByteArray::fromPercentEncoding(line.mid(7));
    // "file:///music/album/" names the folder album, as "file:///music/album" does.
    while (raw.size() > 1 && raw.endsWith('/'))
        raw.chop(1);
    // A "%00" becomes a zero byte only through the decoding, so the caller's test of the undecoded
    // line cannot see it. In a C call that byte would cut the name short.
    return !raw.isEmpty() && !raw.contains('\0');
}

} // namespace

// The other fields keep the defaults of FORMATETC, so what SaveGlobalFormat stores is looked up by
// LoadGlobalFormat under the same key. The default tymed has to be one that SetData accepts.
FORMATETC FormatEtcOf(const char* mimeType)
{
    FORMATETC f;
    f.cfFormat = QString::fromLatin1(mimeType);
    return f;
}

// ---------------------------------------------------------------------------

QByteArray WriteUriList(const QList<QByteArray>& rawPaths)
{
    QByteArray out;
    for (const QByteArray& p : rawPaths)
        out += fileUrl(p) + "\r\n";
    return out;
}

// All or nothing: a single refused line empties the result. Text without any entry gives true and
// an empty list, so a caller that needs files tests for that too, as
// TCommonHDrop::LoadFromDataObject does.
bool ReadUriList(const QByteArray& text, QList<QByteArray>& rawPaths)
{
    QList<QByteArray> refused;
    ReadUriList(text, rawPaths, refused);
    if (refused.isEmpty())
        return true;
    rawPaths.clear();
    return false;
}

// Sorts the lines into usable paths and refused ones, for callers that can go on with a part.
// Blank lines and '#' comments land in neither list, and a refused line is handed back undecoded,
// without its line end.
void ReadUriList(const QByteArray& text, QList<QByteArray>& rawPaths, QList<QByteArray>& refusedLines)
{
    rawPaths.clear();
    refusedLines.clear();
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        QByteArray raw;
        if (!line.contains('\0') && pathFromUrl(line, raw))
            rawPaths.append(raw);
        else
            refusedLines.append(line);
    }
}

QByteArray WriteCopiedFiles(bool cut, const QList<QByteArray>& rawPaths)
{
    QByteArray out = cut ? "cut" : "copy";
    for (const QByteArray& p : rawPaths)
        out += "\n" + fileUrl(p);
    return out;
}

bool ReadCopiedFiles(const QByteArray& text, bool& cut, QList<QByteArray>& rawPaths)
{
    rawPaths.clear();
    if (text.contains('\0'))
        return false;
    const QList<QByteArray> lines = text.split('\n');
    if (lines.isEmpty() || (lines[0] != "copy" && lines[0] != "cut"))
        return false;
    // Collected aside, so a bad line halfway leaves cut untouched and rawPaths empty instead of
    // half filled.
    QList<QByteArray> out;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        if (lines[i].isEmpty())
            continue;
        QByteArray raw;
        if (!pathFromUrl(lines[i], raw))
            return false;
        out.append(raw);
    }
    cut = lines[0] == "cut";
    rawPaths = std::move(out);
    return true;
}

// Takes a snapshot of the formats listed below. The clipboard owns its mime data and may replace
// it when its content changes, while the copy belongs to the caller and stays as it is. The result
// is null when none of the formats is there.
std::unique_ptr<QMimeData> ClipboardPasteData()
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    if (!data)
        return nullptr;
    auto copy = std::make_unique<QMimeData>();
    for (const char* format : {shellids::kShellIdListMimeType, kMimeUriList, kMimeGnomeCopied, kMimeKdeCut,
                               kMimePreferredDropEffect}) {
        if (data->hasFormat(QLatin1String(format)))
            copy->setData(QLatin1String(format), data->data(QLatin1String(format)));
    }
    return copy->formats().isEmpty() ? nullptr : std::move(copy);
}

// ---------------------------------------------------------------------------

int32_t TCommonDataObject::QueryGetData(const FORMATETC& format)
{
    bool available = false, handled = false;
    if (OnQueryGetData)
        OnQueryGetData(format, available, handled);
    // With handled set the handler's answer is final, yes or no. Without it a yes still counts,
    // but a no only passes the question on to the stored entries.
    if (handled)
        return available ? S_OK : DV_E_FORMATETC;
    if (available)
        return S_OK;
    if (FFormats.empty())
        return E_UNEXPECTED;
    for (const Entry& e : FFormats) {
        if (e.format.cfFormat != format.cfFormat)
            continue;
        // The name is compared first, then the aspect, then the medium, so the error code tells
        // which part did not fit. The medium is a bit test: one shared bit is enough.
        if (e.format.dwAspect != format.dwAspect)
            return DV_E_DVASPECT;
        return (e.format.tymed & format.tymed) ? S_OK : DV_E_TYMED;
    }
    return DV_E_FORMATETC;
}

int32_t TCommonDataObject::GetData(const FORMATETC& format, QByteArray& medium)
{
    bool handled = false;
    if (OnGetData)
        OnGetData(format, medium, handled);
    if (handled)
        return S_OK;
    if (FFormats.empty())
        return E_UNEXPECTED;
    // This asks OnQueryGetData again, so a handler that refuses the format there also keeps stored
    // bytes from being handed out.
    const int32_t query = QueryGetData(format);
    if (query != S_OK)
        return query;
    for (const Entry& e : FFormats) {
        if (e.format == format && e.owned) {
            medium = e.medium;  // shared, never copied
            return S_OK;
        }
    }
    return E_UNEXPECTED;
}

int32_t TCommonDataObject::SetData(const FORMATETC& format, const QByteArray& medium, bool release)
{
    // Compared as whole values, not as bits: a mask that combines several media is refused,
    // because an entry stands for one.
    if (format.tymed != TYMED_HGLOBAL && format.tymed != TYMED_FILE)
        return DV_E_TYMED;
    Entry* entry = nullptr;
    for (Entry& e : FFormats) {
        if (e.format == format)
            entry = &e;
    }
    // A format that is set again gets its bytes replaced in place, so it keeps its position in the
    // list and does not appear twice.
    if (!entry) {
        FFormats.push_back({format, {}, false});
        entry = &FFormats.back();
    }
    entry->owned = true;
    // Without release the entry keeps a copy of its own.
    entry->medium = release ? medium : QByteArray(medium.constData(), medium.size());
    return S_OK;
}

int32_t TCommonDataObject::EnumFormatEtc(uint32_t direction, std::vector<FORMATETC>& formats)
{
    // Only the formats that can be read are listed; asking for those that can be set gives
    // E_NOTIMPL and leaves the caller's vector as it was.
    if (direction != DATADIR_GET)
        return E_NOTIMPL;
    formats.clear();
    for (const Entry& e : FFormats)
        formats.push_back(e.format);
    return S_OK;
}

bool TCommonDataObject::SaveGlobalFormat(const char* mimeType, const QByteArray& bytes)
{
    return SetData(FormatEtcOf(mimeType), bytes, true) == S_OK;
}

bool TCommonDataObject::LoadGlobalFormat(const char* mimeType, QByteArray& bytes)
{
    const FORMATETC f = FormatEtcOf(mimeType);
    return QueryGetData(f) == S_OK && GetData(f, bytes) == S_OK;
}

bool TCommonDataObject::SetDragImage(const QPixmap& image, QPoint hotSpot)
{
    if (image.isNull())
        return false;
    FDragImage = image;
    FDragHotSpot = hotSpot;
    return true;
}

QStringList TCommonDataObject::formats() const
{
    QStringList out;
    for (const Entry& e : FFormats) {
        // Entries may share a name and differ in another field of the format, but Qt knows formats
        // by name alone, so each name is listed once.
        if (!out.contains(e.format.cfFormat))
            out << e.format.cfFormat;
    }
    return out;
}

bool TCommonDataObject::hasFormat(const QString& mimeType) const
{
    return formats().contains(mimeType);
}

QVariant TCommonDataObject::retrieveData(const QString& mimeType, QMetaType type) const
{
    for (const Entry& e : FFormats) {
        if (e.format.cfFormat == mimeType && e.owned) {
            // Stored text is UTF-8, as SaveToDataObject of TCommonHDrop writes it, so a request
            // for a string is decoded here. Other requests get the bytes as they are.
            if (type.id() == QMetaType::QString)
                return QString::fromUtf8(e.medium);
            return e.medium;
        }
    }
    return QMimeData::retrieveData(mimeType, type);
}

int32_t TCommonEnumFormatEtc::Next(int count, std::vector<FORMATETC>& out, int* fetched)
{
    if (FormatList.empty())
        return E_UNEXPECTED;
    out.clear();
    // CurrentIndex moves with each entry copied, so the next call goes on from there. With 3
    // formats and the index at 2, asking for 2 gives one entry and S_FALSE: the entries in out are
    // valid in that case too.
    while (int(out.size()) < count && CurrentIndex < int(FormatList.size()))
        out.push_back(FormatList[size_t(CurrentIndex++)]);
    if (fetched)
        *fetched = int(out.size());
    return int(out.size()) == count ? S_OK : S_FALSE;
}

int32_t TCommonEnumFormatEtc::Skip(int count)
{
    if (FormatList.empty())
        return E_UNEXPECTED;
    // A count below zero would move the enumerator before its first entry;
    // the room left is compared, so that no count can overflow the sum.
    if (count < 0 || count >= int(FormatList.size()) - CurrentIndex)
        return S_FALSE;
    // With 5 formats and the index at 2 the room is 3: a skip of 2 moves to 4, the last entry,
    // while a skip of 3 gives S_FALSE and does not move.
    CurrentIndex += count;
    return S_OK;
}

int32_t TCommonEnumFormatEtc::Reset()
{
    CurrentIndex = 0;
    return S_OK;
}

// ---------------------------------------------------------------------------

namespace {

bool setBytes(QMimeData* data, const char* mimeType, const QByteArray& bytes)
{
    if (!data)
        return false;
    // Our own object must get the bytes through SaveGlobalFormat, which puts them among the
    // entries that its formats and hasFormat look at. QMimeData::setData would store them in the
    // base class, where those two do not look.
    if (auto* ours = dynamic_cast<TCommonDataObject*>(data))
        return ours->SaveGlobalFormat(mimeType, bytes);
    data->setData(QLatin1String(mimeType), bytes);
    return true;
}

// Null data, a missing format and a format without bytes all give an empty array, so callers
// cannot tell them apart.
QByteArray getBytes(const QMimeData* data, const char* mimeType)
{
    if (!data || !data->hasFormat(QLatin1String(mimeType)))
        return {};
    return data->data(QLatin1String(mimeType));
}

} // namespace

// Builds the header and the names in UTF-16, each closed by a zero, with an empty name at the end.
// For that reason an empty string in files would read back as the end of the list.
void TCommonHDrop::AssignFiles(const QStringList& files)
{
    // The 2 extra bytes are the closing empty name. For the single file "/a" the size is 20 + 2 +
    // (2 + 1) * 2 = 28.
    qsizetype size = kDropFilesHeader + 2;
    for (const QString& f : files)
        size += (f.size() + 1) * 2;
    // The block starts as zeros, so the unused header fields and the zeros after the names need no
    // writing; the loop only steps over them.
    DropFiles = QByteArray(size, '\0');
    writeU32(DropFiles, 0, kDropFilesHeader);
    writeU32(DropFiles, 16, 1);  // wide names
    qsizetype at = kDropFilesHeader;
    for (const QString& f : files) {
        for (QChar c : f) {
            DropFiles[at++] = char(c.unicode() & 0xFF);
            DropFiles[at++] = char(c.unicode() >> 8);
        }
        at += 2;
    }
}

bool TCommonHDrop::AssignDropFiles(const QByteArray& block)
{
    // Cleared first, so a refused block leaves no names from an earlier one behind.
    DropFiles.clear();
    if (block.size() < kDropFilesHeader)
        return false;
    const uint32_t offset = readU32(block, 0);
    const bool wide = readU32(block, 16) != 0;
    const qsizetype unit = wide ? 2 : 1;
    // The offset comes from the block itself: it must point behind the header and inside the block
    // before the walk may start from it.
    if (offset < uint32_t(kDropFilesHeader) || offset >= uint32_t(block.size()))
        return false;
    // Walk names until the empty one, never past the block's end.
    qsizetype at = qsizetype(offset);
    while (true) {
        if (at + unit > block.size())
            return false;
        // A character is zero only when its whole unit is. A wide 'A' is 41 00, and its second
        // byte must not end the name.
        bool zero = true;
        for (qsizetype i = 0; i < unit; ++i)
            zero = zero && block[at + i] == '\0';
        if (zero) {
            // An empty name ends the list; the block ends after its zero.
            DropFiles = block.left(at + unit);
            return true;
        }
        // Runs to the zero that closes the name and past it, so the outer loop starts at the next
        // name.
        while (true) {
            if (at + unit > block.size())
                return false;
            bool end = true;
            for (qsizetype i = 0; i < unit; ++i)
                end = end && block[at + i] == '\0';
            at += unit;
            if (end)
                break;
        }
    }
}

QStringList TCommonHDrop::FileNames() const
{
    QStringList out;
    if (DropFiles.size() < kDropFilesHeader + 1)
        return out;
    // The offset is not tested again here; it relies on AssignFiles and AssignDropFiles, which
    // store only blocks whose offset lies inside them.
    const uint32_t offset = readU32(DropFiles, 0);
    const bool wide = readU32(DropFiles, 16) != 0;
    qsizetype at = qsizetype(offset);
    while (at < DropFiles.size()) {
        QString name;
        if (wide) {
            while (at + 1 < DropFiles.size()) {
                const char16_t c = char16_t(uint8_t(DropFiles[at]) | (uint8_t(DropFiles[at + 1]) << 8));
                at += 2;
                if (c == 0)
                    break;
                name += QChar(c);
            }
        } else {
            // Names in single bytes are read as UTF-8. One without a closing zero takes the rest
            // of the block and ends the loop.
            const qsizetype end = DropFiles.indexOf('\0', at);
            name = QString::fromUtf8(DropFiles.mid(at, end < 0 ? -1 : end - at));
            at = end < 0 ? DropFiles.size() : end + 1;
        }
        if (name.isEmpty())
            break;
        out << name;
    }
    return out;
}

bool TCommonHDrop::LoadFromDataObject(const QMimeData* data)
{
    QList<QByteArray> raw;
    // Files are taken from the uri-list, and one bad line refuses the whole of it: the object is
    // then empty instead of holding a part of the files.
    if (!ReadUriList(getBytes(data, kMimeUriList), raw) || raw.isEmpty()) {
        DropFiles.clear();
        return false;
    }
    QStringList files;
    for (const QByteArray& r : raw)
        files << QFile::decodeName(r);
    AssignFiles(files);
    return true;
}

bool TCommonHDrop::SaveToDataObject(QMimeData* data) const
{
    QList<QByteArray> raw;
    QStringList text;
    for (const QString& f : FileNames()) {
        raw << QFile::encodeName(f);
        text << f;
    }
    // The same files go out twice, as a uri-list and as plain text with one path per line. The
    // text is not written when the uri-list fails.
    return setBytes(data, kMimeUriList, WriteUriList(raw)) && setBytes(data, kMimeText, text.join('\n').toUtf8());
}

// The first list is the parent and the others are its children, so a single list gives a block
// with a parent and no child. The bytes are copied; the caller keeps its lists.
void TCommonShellIDList::AssignPIDLs(const QList<PItemIDList>& pidls)
{
    CIDA.clear();
    if (pidls.isEmpty())
        return;
    QList<QByteArray> children;
    for (qsizetype i = 1; i < pidls.size(); ++i)
        children << PIDLToBytes(pidls[i]);
    CIDA = shellids::WriteCida(PIDLView(pidls[0]), children);
}

bool TCommonShellIDList::AssignCIDA(const QByteArray& block)
{
    QList<QByteArray> lists;
    // The lists are decoded only as a test and then dropped. The block is stored as it came, and
    // ChildPIDL and ParentPIDL later follow its offsets without a check of their own.
    if (!shellids::ReadCida(block, lists)) {
        CIDA.clear();
        return false;
    }
    CIDA = block;
    return true;
}

int TCommonShellIDList::ChildCount() const
{
    return CIDA.size() >= 4 ? int(readU32(CIDA, 0)) : 0;
}

// Points into CIDA, as ChildPIDL does: the caller must not free the result, nor use it after CIDA
// has changed or the object is gone.
PCItemIDList TCommonShellIDList::ParentPIDL() const
{
    if (CIDA.size() < 8)
        return nullptr;
    return reinterpret_cast<PCItemIDList>(CIDA.constData() + readU32(CIDA, 4));
}

PCItemIDList TCommonShellIDList::ChildPIDL(int index) const
{
    if (index < 0 || index >= ChildCount())
        return nullptr;
    // The block starts with the child count at 0 and the parent's offset at 4; the children's
    // offsets follow from 8, so that of child 2 is at 8 + 4 * 2 = 16.
    return reinterpret_cast<PCItemIDList>(CIDA.constData() + readU32(CIDA, 8 + 4 * qsizetype(index)));
}

// Unlike ChildPIDL this makes a new list, parent and child joined, which the caller has to free.
// An index out of range gives null.
PItemIDList TCommonShellIDList::ChildAbsolutePIDL(int index) const
{
    PCItemIDList child = ChildPIDL(index);
    return child ? g_objectPidls.AppendPIDL(ParentPIDL(), child) : nullptr;
}

bool TCommonShellIDList::LoadFromDataObject(const QMimeData* data)
{
    return AssignCIDA(getBytes(data, shellids::kShellIdListMimeType));
}

bool TCommonShellIDList::SaveToDataObject(QMimeData* data) const
{
    return !CIDA.isEmpty() && setBytes(data, shellids::kShellIdListMimeType, CIDA);
}

bool TCommonInShellDragLoop::LoadFromDataObject(const QMimeData* data)
{
    const QByteArray b = getBytes(data, kMimeInShellDragLoop);
    // Anything but exactly 4 bytes is refused, and Value then keeps what it had.
    if (b.size() != 4)
        return false;
    Value = readU32(b, 0);
    return true;
}

bool TCommonInShellDragLoop::SaveToDataObject(QMimeData* data) const
{
    QByteArray b(4, '\0');
    writeU32(b, 0, Value);
    return setBytes(data, kMimeInShellDragLoop, b);
}

// Fills an object with the formats for dragging or copying items. A null dataObject is replaced by
// a new one that the caller then holds; one passed in is added to. The items come by value, so
// removing duplicates does not touch the caller's list.
void CreateShellDataObject(QList<TNamespace*> items, bool inDragLoop, TCommonDataObject*& dataObject)
{
    if (!dataObject)
        dataObject = new TCommonDataObject();
    dataObject->FromShellItems = true;
    dataObject->ItemsPrepared = true;
    // The two flags above are already set, so with no items and no SpecialFolderDesktop the caller
    // still gets a marked object, but no formats are added.
    if (items.isEmpty() && !SpecialFolderDesktop)
        return;
    RemoveDuplicateNamespaces(items);
    TCommonPIDLList pidls;
    // The lists appended below belong to the namespaces; this one only borrows them.
    pidls.SharePIDLs = true;
    // Supplies the desktop's list when there is no SpecialFolderDesktop. It has to live until
    // AssignPIDLs has copied the bytes, so it cannot move into a narrower scope.
    TNamespace desktop;
    // The first list becomes the parent in the block, so the desktop must be appended before the
    // items, whose absolute lists then count as its children.
    pidls.append(SpecialFolderDesktop ? SpecialFolderDesktop->AbsolutePIDL() : desktop.AbsolutePIDL());
    QStringList files;
    QList<QByteArray> raw;
    for (TNamespace* ns : items) {
        // Two collections with their own tests: files holds names as text for the file system
        // items, raw holds the paths as bytes for each item that has one.
        if (ns->GetFileSystem())
            files << ns->GetNameForParsing();
        if (const QByteArray path = RawPathOf(ns); !path.isEmpty())
            raw << path;
        pidls.append(ns->AbsolutePIDL());
    }
    TCommonShellIDList idList;
    idList.AssignPIDLs(pidls);
    TCommonHDrop drop;
    drop.AssignFiles(files);
    idList.SaveToDataObject(dataObject);
    // This writes the plain text and also a uri-list made from text names. It has to come before
    // the raw uri-list, which replaces that second one under the same format.
    drop.SaveToDataObject(dataObject);
    // The uri-list carries the names as they are on disk: a name that is
    // not valid text still reaches the program it is pasted into.
    setBytes(dataObject, kMimeUriList, WriteUriList(raw));
    if (inDragLoop)
        TCommonInShellDragLoop().SaveToDataObject(dataObject);
}
