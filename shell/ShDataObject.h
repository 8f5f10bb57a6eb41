// Shell items on the clipboard and in drag-and-drop: a data object over
// QMimeData that stores formats the way the shell layer's callers expect,
// the format classes ("Shell IDList Array", the file list, the drag-loop
// mark), and the readers and writers of what other programs understand:
// text/uri-list and the file managers' copy and cut marks. Every block read
// from outside is checked against its size before anything walks it.
#pragma once

#include "shell/ShCommonObjects.h"

#include <QByteArray>
#include <QList>
#include <QMimeData>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TNamespace;

// Result codes of the data object.
enum : int32_t {
    S_OK = 0,
    S_FALSE = 1,
    E_NOTIMPL = int32_t(0x80004001),
    E_UNEXPECTED = int32_t(0x8000FFFF),
    E_OUTOFMEMORY = int32_t(0x8007000E),
    DV_E_FORMATETC = int32_t(0x80040064),
    DV_E_TYMED = int32_t(0x80040069),
    DV_E_DVASPECT = int32_t(0x8004006B),
    OLE_E_ADVISENOTSUPPORTED = int32_t(0x80040003),
};
enum : uint32_t { TYMED_HGLOBAL = 1, TYMED_FILE = 2, TYMED_ISTREAM = 4, TYMED_ISTORAGE = 8 };
enum : uint32_t { DVASPECT_CONTENT = 1 };
enum : uint32_t { DATADIR_GET = 1, DATADIR_SET = 2 };

// The MIME types that stand for the clipboard formats.
inline constexpr char kMimeUriList[] = "text/uri-list";
inline constexpr char kMimeText[] = "text/plain";
inline constexpr char kMimeGnomeCopied[] = "x-special/gnome-copied-files";
inline constexpr char kMimeKdeCut[] = "application/x-kde-cutselection";
inline constexpr char kMimeInShellDragLoop[] = "application/x-quavermint-in-shell-drag-loop";
inline constexpr char kMimePreferredDropEffect[] = "application/x-quavermint-preferred-drop-effect";

struct FORMATETC {
    QString cfFormat;  // the MIME type
    uint32_t dwAspect = DVASPECT_CONTENT;
    int32_t lindex = -1;
    uint32_t tymed = TYMED_HGLOBAL;
    friend bool operator==(const FORMATETC&, const FORMATETC&) = default;
};
FORMATETC FormatEtcOf(const char* mimeType);

// ---- Texts other programs read ----

// RFC 2483: one percent-encoded file URL per raw path, CRLF line ends.
QByteArray WriteUriList(const QList<QByteArray>& rawPaths);
// The raw paths of a uri-list: comment lines skipped; only "file:///" and
// "file://localhost/" accepted; false (nothing returned) for NUL bytes or
// any other URL.
bool ReadUriList(const QByteArray& text, QList<QByteArray>& rawPaths);
// The same, line by line: the raw paths of the lines it takes, and the
// lines it will not take (another host, no file URL, a NUL byte) as they
// were given, each in its order.
void ReadUriList(const QByteArray& text, QList<QByteArray>& rawPaths, QList<QByteArray>& refusedLines);
// "copy\n" or "cut\n" and one URL per line (LF).
QByteArray WriteCopiedFiles(bool cut, const QList<QByteArray>& rawPaths);
bool ReadCopiedFiles(const QByteArray& text, bool& cut, QList<QByteArray>& rawPaths);

// A copy of what the clipboard holds for a paste (the formats a paste
// reads), or null when it holds none of them. The clipboard's own block is
// deleted the moment another program takes the clipboard, which may happen
// while a paste into several folders shows its report of one of them.
std::unique_ptr<QMimeData> ClipboardPasteData();

// ---- The data object ----

class TCommonDataObject : public QMimeData {
public:
    TCommonDataObject() = default;

    int32_t GetData(const FORMATETC& format, QByteArray& medium);
    int32_t QueryGetData(const FORMATETC& format);
    int32_t SetData(const FORMATETC& format, const QByteArray& medium, bool release);
    int32_t GetDataHere(const FORMATETC&, QByteArray&) { return E_NOTIMPL; }
    int32_t EnumFormatEtc(uint32_t direction, std::vector<FORMATETC>& formats);

    bool SaveGlobalFormat(const char* mimeType, const QByteArray& bytes);
    bool LoadGlobalFormat(const char* mimeType, QByteArray& bytes);
    bool SetDragImage(const QPixmap& image, QPoint hotSpot);
    QPixmap DragImage() const { return FDragImage; }
    QPoint DragHotSpot() const { return FDragHotSpot; }

    bool ItemsPrepared = false;
    bool FromShellItems = false;
    std::function<void(const FORMATETC&, QByteArray&, bool& handled)> OnGetData;
    std::function<void(const FORMATETC&, bool& available, bool& handled)> OnQueryGetData;

    // QMimeData: the stored formats are what other programs see.
    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    struct Entry {
        FORMATETC format;
        QByteArray medium;
        bool owned = false;
    };
    std::vector<Entry> FFormats;
    QPixmap FDragImage;
    QPoint FDragHotSpot;
};

class TCommonEnumFormatEtc {
public:
    explicit TCommonEnumFormatEtc(std::vector<FORMATETC> formats) : FormatList(std::move(formats)) {}
    int32_t Next(int count, std::vector<FORMATETC>& out, int* fetched);
    int32_t Skip(int count);
    int32_t Reset();
    TCommonEnumFormatEtc Clone() const { return *this; }
    std::vector<FORMATETC> FormatList;
    int CurrentIndex = 0;
};

// ---- Format classes ----

// Any QMimeData reads; writes need our data object (or plain QMimeData).
class TCommonHDrop {
public:
    // The wide file-list block: a 20-byte header (offset 20, a point, the
    // non-client flag, the wide flag 1), then UTF-16 names each ended by a
    // zero character, and one more zero character.
    QByteArray DropFiles;
    void AssignFiles(const QStringList& files);
    // Keeps the block measured within its own size; false (nothing kept) for
    // a block whose names run past its end.
    bool AssignDropFiles(const QByteArray& block);
    QStringList FileNames() const;
    bool LoadFromDataObject(const QMimeData* data);
    bool SaveToDataObject(QMimeData* data) const;
};

class TCommonShellIDList {
public:
    QByteArray CIDA;
    void AssignPIDLs(const QList<PItemIDList>& pidls);  // the parent first
    bool AssignCIDA(const QByteArray& block);           // false for a block that fails its checks
    int ChildCount() const;
    PCItemIDList ParentPIDL() const;
    PCItemIDList ChildPIDL(int index) const;
    PItemIDList ChildAbsolutePIDL(int index) const;  // the caller frees it
    bool LoadFromDataObject(const QMimeData* data);
    bool SaveToDataObject(QMimeData* data) const;
};

class TCommonInShellDragLoop {
public:
    uint32_t Value = 0;
    bool LoadFromDataObject(const QMimeData* data);
    bool SaveToDataObject(QMimeData* data) const;
};

// A data object for shell items: their absolute lists under the Desktop,
// and the file-system ones among them as a file list.
void CreateShellDataObject(QList<TNamespace*> items, bool inDragLoop, TCommonDataObject*& dataObject);
