// The single entry point of the tag reader: TTags has every format reader
// read a file through one shared source and merges what they found into one
// list of named tags and one list of pictures, a fixed priority of formats
// deciding which value survives when several formats carry the same name.
#pragma once

#include "tags/APEv2Reader.h"
#include "tags/FlacReader.h"
#include "tags/ID3v1Reader.h"
#include "tags/ID3v2Reader.h"
#include "tags/MP4Reader.h"
#include "tags/OggCommentReader.h"
#include "tags/TagReader.h"
#include "tags/WAVReader.h"
#include "tags/WMAReader.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringView>
#include <QVarLengthArray>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qm::tags {

using TTagPriority = std::array<TTagFormat, 9>;

// Entry 0 has the highest priority; formats are imported from the last
// entry to the first, so a later import replaces the values of an earlier
// one: FLAC, Ogg, MP4, WMA, ID3v2, APEv2, WAV, ID3v1, then an empty slot.
// Each TTags copies it when it is constructed.
extern TTagPriority TagPriority;

class TTags;

// One merged tag. Its name is fixed when it is added, because the owner
// indexes tags by name.
class TTag {
public:
    TTag(TTags* parent, const QString& name) : Name(name), Parent(parent) {}

    const QString Name;
    QString Value;
    QString Language;       // of an ID3v2 comment or lyrics frame
    QString Description;    // of an ID3v2 comment, lyrics, user text or URL frame
    uint8_t ExtTagType = 0; // 0 plain, 1 user-defined text, 2 user-defined URL
    TTags* const Parent;
    int32_t Index = 0;      // position in the owner's Tags

    // RemoveTag of its own index on its owner.
    bool Delete();
};

class TCoverArt {
public:
    TCoverArt(TTags* parent, const QString& name) : Name(name), Parent(parent) {}

    QString Name;
    QByteArray Stream;      // the picture bytes
    QString Description = QStringLiteral("No description");
    uint32_t CoverType = 0; // the picture type as the format stores it
    QString MIMEType;
    uint8_t PictureFormat = 0;   // 0 unknown, 1 JPEG, 2 PNG, 3 BMP, 4 GIF
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t ColorDepth = 0;
    uint32_t ColorCount = 0;
    TTags* const Parent;
    int32_t Index = 0;      // position in the owner's CoverArts
};

// Holds only its owner; nothing reads it.
struct TSourceAudioAttributes {
    TTags* Parent = nullptr;
};

// The picture format of the first two bytes: FF D8 JPEG (1), 89 50 PNG (2),
// "BM" BMP (3), "GI" GIF (4); anything else, fewer than two bytes or no
// stream gives 0.
uint8_t PictureFormatFromStream(const QByteArray* stream);
// "image/jpeg", "image/png", "image/bmp", "image/gif" for 1-4, else empty.
QString PictureMIMEType(uint8_t pictureFormat);

class TTags {
public:
    static constexpr int kResultDone = 0;
    static constexpr int kResultFileMissing = 5;
    // The stop flag was set during the load: nothing is loaded.
    static constexpr int kResultStopped = 6;

    TTags();
    ~TTags();
    TTags(const TTags&) = delete;
    TTags& operator=(const TTags&) = delete;

    // Clears, has every reader read the file (WMA only when no ID3v2 tag
    // loaded) and merges. 5 when the path is not an existing regular file; 0
    // otherwise, also when nothing was found. A reader that fails on a
    // damaged file contributes nothing; the others still merge. OpenError
    // and SourceStatus tell what was opened.
    int LoadFromFile(const QString& fileName);
    void Clear();

    int Count() const { return static_cast<int>(Tags.size()); }
    int CoverArtCount() const { return static_cast<int>(CoverArts.size()); }
    // The first tag whose name equals `name` with a-z compared without case.
    int IndexOf(QStringView name) const;
    // Its value; empty when there is none.
    QString GetTag(QStringView name) const;

    TTag* AddTag(const QString& name);
    TCoverArt* AddCoverArt(const QString& name);
    // Removes the tag and the reader items that carry it; false for an
    // index outside the list.
    bool DeleteTag(int index);
    // Removes the tag from the list only.
    bool RemoveTag(int index);
    void ClearTags();
    void ClearCoverArts();

    // Runs the importers from the last priority entry to the first.
    void MergeTags();
    void ImportAPEv2();
    void ImportFlac();
    void ImportOgg();
    void ImportID3v1();
    void ImportID3v2();
    void ImportMP4();
    void ImportWAV();
    void ImportWMA();

    // Set by a caller that may want a long load to end early (the scan's
    // Stop): the readers and the merge look at it before each item.
    const std::atomic<bool>* StopFlag = nullptr;

    QString FileName;
    bool Loaded = false;
    // Why the last LoadFromFile opened nothing: 0, qm::fs::kNotRegularFile or
    // the system's error code.
    int OpenError = 0;
    // The file the last LoadFromFile read, as it was when the readers were
    // done (kind Missing when nothing was opened). A caller that listed the
    // file earlier compares it with its listing: a path reaches whatever
    // file is there now.
    qm::fs::FileStatus SourceStatus;
    TTagPriority TagPriority;

    TAPEv2Tag APEv2Tag;
    TFlacTag FlacTag;
    TID3v1Tag ID3v1Tag;
    TID3v2Tag ID3v2Tag;
    TMP4Tag MP4Tag;
    TOpusTag OpusTag;
    TWAVTag WAVTag;
    TWMATag WMATag;

    // The eight readers in the order a load runs them; null for tfNone.
    const std::array<TTagReader*, 8>& Readers() const { return m_readers; }
    TTagReader* Reader(TTagFormat format) const;
    // Why the tags of the last file loaded are not the whole of what it
    // holds: the first reader's note of a tag it found damaged or cut short
    // and could not read in full. Empty when every reader read what it found.
    QString IncompleteReason() const;

    std::vector<std::unique_ptr<TTag>> Tags;
    std::vector<std::unique_ptr<TCoverArt>> CoverArts;
    TSourceAudioAttributes SourceAudioAttributes;

private:
    std::array<TTagReader*, 8> m_readers;
    // Removes every tag with one of these names (upper case), in one pass.
    void dropNames(const QSet<QString>& upperNames);
    void dropName(const QString& name);
    void removeAt(size_t index);
    // Removes the empty slots an import left in Tags and renumbers.
    void closeHoles();
    void renumberFrom(size_t index);
    // The number/total split of a value with "/": number, then the first
    // tag named `totalName` is deleted (DeleteTag), then the total.
    void addNumberTotal(const QString& numberName, const QString& totalName, const QString& value);
    // One tag named `name` with `value`, split when it is a track or disc
    // number that holds "/".
    TTag* addValue(const QString& name, const QString& value);
    // A picture with the format taken from its first bytes.
    TCoverArt* addPicture(const QString& name, const QByteArray& data, const QString& mimeType,
                          const QString& description, uint32_t coverType);
    // What a delete needs of a tag to find the reader items that carry it.
    struct DeletedTag {
        QString Name;
        QString Value;
        uint8_t ExtTagType = 0;
    };
    void deleteFromReaders(const TTag& tag);
    void deleteFromReader(TTagFormat format, const DeletedTag& tag);
    // The deletes held back by one import, each reader walked once: a reader
    // whose delete removes every matching item (APEv2, FLAC, Ogg, ID3v2 user
    // texts) removes the items of all of them in one pass; the others, whose
    // delete removes one item by name, run theirs in order.
    void deleteHeldBack(const std::vector<DeletedTag>& deletes);
    // Set while one importer walks its reader. A number/total split inside it
    // deletes the first total tag, which may have come from an earlier item
    // of that same reader; the reader items are deleted only when the import
    // ends, so the walk neither skips an item nor runs past the end. A tag
    // removed meanwhile leaves an empty slot in Tags, and the list closes up
    // once at the end, so that a file of many splits stays linear.
    class ImportScope {
    public:
        ImportScope(TTags& owner, TTagFormat format);
        ~ImportScope();
        ImportScope(const ImportScope&) = delete;
        ImportScope& operator=(const ImportScope&) = delete;

    private:
        TTags& m_owner;
    };
    // Empties the BEXT or CART field of that tag name; false for others.
    bool clearWAVField(const QString& upperName);

    // The tags of each upper-case name in list order, so that IndexOf and
    // the drops of a merge do not walk the whole list. Most names have one
    // tag, which is kept in place: a list of its own per name would cost
    // far more than the tag when a file holds very many distinct names.
    QHash<QString, QVarLengthArray<TTag*, 1>> m_byName;
    // The upper-case item names of the APEv2, FLAC and Ogg readers, made at
    // the first DeleteTag of a load, so that a delete walks only readers
    // that may hold the name. Readers only lose items, so it never misses.
    std::optional<QSet<QString>> m_readerItemNames;
    // The format being imported, the deletes held back until its end and
    // whether Tags has empty slots to close.
    TTagFormat m_importing = tfNone;
    std::vector<DeletedTag> m_deferredDeletes;
    bool m_hasHoles = false;
    // Set while LoadFromFile runs: only then does AddTag look at StopFlag.
    bool m_loading = false;
    bool stopAsked() const { return StopFlag && StopFlag->load(std::memory_order_relaxed); }
};

} // namespace qm::tags
