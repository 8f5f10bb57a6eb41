// The record of one scanned audio file (TDImage) and a duplicate group
// (TDGroup). A record carries the file's names, times, size, audio attributes,
// tags, fingerprint and the content-block hashes with which the "100%
// Identical Files" method compares contents, reading only as far as two files
// agree.
#pragma once

#include "core/services/FileTimeHelper.h"
#include "core/fingerprint/FingerPrint.h"
#include "core/services/ContentDigest.h"
#include "core/services/MemPools.h"
#include "platform/FileSystem.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class TDGroup;

// Content blocks: block 0 is the first 32 KiB, so that the pre-pass over every
// candidate reads little; every later block is 1 MiB.
inline constexpr std::int64_t kFirstContentBlockBytes = 32768;
inline constexpr std::int64_t kContentBlockBytes = 1048576;
// The CRC-32C of block 0 starts from this value; every later block's from the
// CRC-32C of the block before it.
inline constexpr std::uint32_t kFirstBlockCrcSeed = 32768;

// Compare methods (the option FindMode).
enum TFindMode : int {
    fmAudioCompare = 0,
    fmIdenticalFiles = 1,
    fmFileSize = 2,
    fmSimilarTags = 3,
};

// Tag kinds of the tag method (the option TagTypes).
enum TTagKindBit : int {
    tkTitle = 1,
    tkArtist = 2,
    tkAlbum = 4,
    tkGenre = 8,
};

class TDImage {
public:
    // A file of the given folder (a trailing "/" is added when missing).
    TDImage(const QString& folder, const QString& fileName, std::int64_t size,
            FILETIME modified, FILETIME created, FILETIME accessed);

    TDImage(const TDImage&) = delete;
    TDImage& operator=(const TDImage&) = delete;

    // Folder + name: the path to open the file with.
    QString FullName() const;
    // The folder without a long-path prefix.
    QString FolderName() const;
    // FolderName + name: the form for the user, the log and the fingerprint
    // cache key.
    QString DisplayName() const;
    // After a rename: new name, folder, extension and lengths.
    void SetFullName(const QString& path);

    // The similarity shown for the file under the compare method findMode:
    // FSimilarity, or for the tag method the lowest similarity of the tag
    // kinds enabled in tagTypes (0 when none is enabled).
    float Similarity(int findMode, int tagTypes) const;
    // The same under the options' compare method and tag kinds; FSimilarity
    // when no options are loaded.
    float Similarity() const;

    // Some tag similarity of the record is not 0.
    bool CarriesTagSimilarity() const;
    // True when the record carries tag similarities of its own or the group
    // (its own FGroup when none is given) is a tag match.
    bool InTagMatch(const TDGroup* group = nullptr) const;
    // The figure the results show for a stored similarity: identical-file
    // and file-size matches store no figure (0), and the projects of those
    // methods hold 0 too, which reads as 1; a tag match keeps its 0, as a
    // pair matched at tag threshold 0 may truly share nothing.
    float ShownSimilarity(float stored, const TDGroup* group = nullptr) const;

    // The fingerprint; a record gets one only when it is written, so size,
    // content and tag scans carry none.
    TFingerPrint& FingerPrint();
    const TFingerPrint& FingerPrint() const;
    bool HasFingerPrint() const { return FFingerPrint != nullptr; }

    // Records the device, inode and change time of the file as it was listed.
    void SetIdentity(std::uint64_t device, std::uint64_t inode, FILETIME changeTime);
    bool HasIdentity() const { return FInode != 0; }
    // Whether an opened file is the one listed, unchanged: same device, inode,
    // size, last-write and change time. The change time catches an edit in
    // place whose write time was put back (a tag editor's "keep file time").
    // True for a record made without an identity.
    bool IsListedFile(const qm::fs::FileStatus& status) const;

    // Makes sure that block k's hashes are computed, reading the blocks not
    // yet hashed up to k into a block of the pool (blocks of at least
    // kContentBlockBytes). True when block k is there (or the file is empty);
    // false when the file has no block k or could not be read to it.
    bool HashBlock(TByteArrayPool& pool, int k);
    // Exact content comparison: true only when both files have the same size
    // and were read block by block to their end, every block agreeing in its
    // two checksums and its SHA-256 (which no one can forge, unlike the
    // checksums). Reads
    // only as far as the two agree; a file that cannot be opened or read, or
    // that became shorter, is not identical to anything. Every read, and the
    // end of a comparison that reads nothing more, checks that the file is
    // still the one listed; a file found changed gets FChanged and is
    // identical to nothing from then on.
    bool SameContent(TDImage& other, TByteArrayPool& pool);
    // Whether the file at the path is still the one listed (a stat of the
    // path); false from then on once it was found changed, with FChanged.
    bool StillListed();
    // Why the last read of a block failed: 0, qm::fs::kNotRegularFile or the
    // system's error code; FChanged tells of a file that changed.
    int LastReadError() const { return FLastReadError; }

    // Where block k starts, and how many bytes it holds for a file of FSize.
    static std::int64_t BlockStart(int k);
    std::int64_t BlockLength(int k) const;
    int BlockCount() const;

    float FSimilarity = 0;
    std::uint16_t FFileNameLength = 0;
    std::int64_t FSize = 0;
    FILETIME FModified;            // last write
    FILETIME FCreated;
    FILETIME FAccessed;            // last access
    std::uint16_t FFolderLength = 0;
    // During a scan: 1 when the file lies in a folder whose self-scan is
    // disabled. After it: the check state, 0 unchecked, 1 auto, 2 user.
    std::uint8_t FState = 0;
    std::uint32_t FCRC = 0;
    TDGroup* FGroup = nullptr;
    std::uint8_t FChannels = 0;    // 0: the audio was not loaded
    std::int32_t FBitrate = 0;     // kbit/s
    std::int32_t FSampleRate = 0;  // Hz
    std::vector<std::uint32_t> FBlockHashes;  // SuperFastHash per block
    std::vector<std::uint32_t> FBlockCRCs;    // chained CRC-32C per block
    // SHA-256 per block: two files are identical only when all of theirs
    // agree, so two files made to share the checksums never group.
    std::vector<TContentDigest> FBlockDigests;
    std::int32_t FLength = 0;      // seconds
    std::int32_t FBitsPerSample = 0;
    std::int32_t FFolderIndex = 0;
    QString FFileName;
    QString FExt;                  // ".mp3": lower case, with its dot
    QString FFolder;               // ends with "/"
    QString FArtist, FAlbum, FTitle, FGenre;
    bool FHasArtist = false, FHasAlbum = false, FHasTitle = false, FHasGenre = false;
    float FArtistSimilarity = 0, FAlbumSimilarity = 0, FTitleSimilarity = 0, FGenreSimilarity = 0;
    bool FExcluded = false;
    bool FInExcludedFolder = false;
    // Identity of the file when it was listed: together with FSize,
    // FModified and the change time it tells whether a file opened later is
    // still that file. 0 and 0 when the record was made without one.
    std::uint64_t FDevice = 0;
    std::uint64_t FInode = 0;
    FILETIME FChangeTime;
    // A read found another file, or other content, at the path than the one
    // listed: the record takes no further part in the compare.
    bool FChanged = false;

private:
    enum class BlockResult { Ready, NoSuchBlock, Failed };
    BlockResult EnsureBlock(TByteArrayPool& pool, int k);
    BlockResult ReadFailed(int error);

    int FLastReadError = 0;
    void SetNames(const QString& folder, const QString& fileName);

    std::unique_ptr<TFingerPrint> FFingerPrint;
};

// One duplicate group: the files in group order (the file that opened the
// group first). The group does not own its files.
class TDGroup {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    TDImage* operator[](int i) const { return FItems[static_cast<std::size_t>(i)]; }
    void Add(TDImage* file) { FItems.push_back(file); }
    // Removes the file when the group holds it; false otherwise.
    bool Remove(TDImage* file);
    int IndexOf(const TDImage* file) const;

    std::vector<TDImage*> FItems;
    std::int32_t FGroupNumber = 0;
    // Made by the tag method, or loaded from a project where a member carries
    // tag similarities (the file that opened a tag group holds 1 in each
    // kind): a similarity of 0 in it is a true figure, not "none stored".
    bool FTagMatch = false;
};

// The lower-case extension of a file name with its dot ("" when it has none).
QString LowerExtension(const QString& fileName);
