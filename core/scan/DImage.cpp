// The record of one scanned audio file and a duplicate group: name forms, the
// similarity shown for a file, and the lazy content-block hashing of the
// "100% Identical Files" method.
#include "core/scan/DImage.h"

#include "core/services/CRC32.h"
#include "core/scan/ScanGlobals.h"
#include "core/services/SettingsUnit.h"
#include "core/services/SuperFastHash.h"
#include "core/services/VXUtils.h"

#include <algorithm>

QString LowerExtension(const QString& fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return dot < 0 ? QString() : fileName.mid(dot).toLower();
}

TDImage::TDImage(const QString& folder, const QString& fileName, std::int64_t size,
                 FILETIME modified, FILETIME created, FILETIME accessed)
    : FSize(size)
    , FModified(modified)
    , FCreated(created)
    , FAccessed(accessed)
{
    SetNames(folder, fileName);
}

void TDImage::SetNames(const QString& folder, const QString& fileName)
{
    FFileName = fileName;
    FFolder = folder.endsWith(u'/') ? folder : folder + u'/';
    FExt = LowerExtension(fileName);
    FFileNameLength = static_cast<std::uint16_t>(FFileName.size());
    FFolderLength = static_cast<std::uint16_t>(FFolder.size());
}

QString TDImage::FullName() const
{
    return FFolder + FFileName;
}

QString TDImage::FolderName() const
{
    return StripLongPathPrefix(FFolder);
}

QString TDImage::DisplayName() const
{
    return FolderName() + FFileName;
}

void TDImage::SetFullName(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    SetNames(path.left(slash + 1), path.mid(slash + 1));
}

float TDImage::Similarity() const
{
    // Without options (a tool, a test) there is no tag method to ask for.
    if (!AppSettings)
        return FSimilarity;
    return Similarity(AppSettings->FindMode, AppSettings->TagTypes);
}

float TDImage::Similarity(int findMode, int tagTypes) const
{
    if (findMode != fmSimilarTags)
        return FSimilarity;
    const struct {
        int bit;
        float value;
    } kinds[] = {
        {tkArtist, FArtistSimilarity},
        {tkAlbum, FAlbumSimilarity},
        {tkTitle, FTitleSimilarity},
        {tkGenre, FGenreSimilarity},
    };
    float s = 1;
    int n = 0;
    for (const auto& kind : kinds) {
        if (tagTypes & kind.bit) {
            ++n;
            s = std::min(s, kind.value);
        }
    }
    return n > 0 ? s : 0;
}

bool TDImage::CarriesTagSimilarity() const
{
    return FArtistSimilarity != 0 || FAlbumSimilarity != 0 || FTitleSimilarity != 0 || FGenreSimilarity != 0;
}

bool TDImage::InTagMatch(const TDGroup* group) const
{
    if (!group)
        group = FGroup;
    return CarriesTagSimilarity() || (group && group->FTagMatch);
}

float TDImage::ShownSimilarity(float stored, const TDGroup* group) const
{
    return stored == 0 && !InTagMatch(group) ? 1.0f : stored;
}

TFingerPrint& TDImage::FingerPrint()
{
    if (!FFingerPrint)
        FFingerPrint = std::make_unique<TFingerPrint>();
    return *FFingerPrint;
}

const TFingerPrint& TDImage::FingerPrint() const
{
    static const TFingerPrint kNone;
    return FFingerPrint ? *FFingerPrint : kNone;
}

std::int64_t TDImage::BlockStart(int k)
{
    return k == 0 ? 0 : kFirstContentBlockBytes + std::int64_t(k - 1) * kContentBlockBytes;
}

std::int64_t TDImage::BlockLength(int k) const
{
    const std::int64_t start = BlockStart(k);
    if (start >= FSize)
        return 0;
    return std::min(FSize - start, k == 0 ? kFirstContentBlockBytes : kContentBlockBytes);
}

int TDImage::BlockCount() const
{
    if (FSize <= 0)
        return 0;
    if (FSize <= kFirstContentBlockBytes)
        return 1;
    return 1 + static_cast<int>((FSize - kFirstContentBlockBytes + kContentBlockBytes - 1) / kContentBlockBytes);
}

void TDImage::SetIdentity(std::uint64_t device, std::uint64_t inode, FILETIME changeTime)
{
    FDevice = device;
    FInode = inode;
    FChangeTime = changeTime;
}

bool TDImage::IsListedFile(const qm::fs::FileStatus& status) const
{
    if (!HasIdentity())
        return true;
    return status.Device == FDevice && status.Inode == FInode && status.Size == FSize &&
           status.LastWriteTime == FModified && status.ChangeTime == FChangeTime;
}

TDImage::BlockResult TDImage::ReadFailed(int error)
{
    FLastReadError = error;
    return BlockResult::Failed;
}

bool TDImage::StillListed()
{
    if (FChanged)
        return false;
    if (!HasIdentity())
        return true;
    qm::fs::FileStatus status;
    if (!qm::fs::fileStatus(FullName(), status) || !IsListedFile(status))
        FChanged = true;
    return !FChanged;
}

TDImage::BlockResult TDImage::EnsureBlock(TByteArrayPool& pool, int k)
{
    if (k < 0 || BlockStart(k) >= FSize)
        return BlockResult::NoSuchBlock;
    if (FChanged)
        return ReadFailed(0);
    if (k < static_cast<int>(FBlockHashes.size()))
        return BlockResult::Ready;
    if (pool.BlockSize() < static_cast<std::size_t>(kContentBlockBytes))
        return ReadFailed(0);

    // The open neither blocks nor accepts anything but a regular file: a FIFO
    // put in the file's place would otherwise hold the scan thread for ever,
    // deaf to Stop.
    qm::fs::ReadOnlyFile file;
    if (const int error = file.open(FullName()))
        return ReadFailed(error);
    // Blocks read at different times must come from one and the same file:
    // one replaced or edited since it was listed (its first block was hashed
    // then) is not the file the earlier blocks came from.
    if (!IsListedFile(file.status())) {
        FChanged = true;
        return ReadFailed(0);
    }
    // Only the scan thread reads content blocks, so a block is normally free;
    // a stopped scan gives up waiting.
    TPoolLease<TByteArrayPool> block(pool, pool.AcquireWait([] { return AbortScan.load(); }));
    if (!block)
        return ReadFailed(0);
    std::uint8_t* buffer = block.get();
    for (int i = static_cast<int>(FBlockHashes.size()); i <= k; ++i) {
        // The block must hold exactly the bytes the listed size promises: a
        // file that shrank or grew since it was listed is not the file that
        // was listed, and it must not count as identical to anything.
        const std::int64_t expected = BlockLength(i);
        int error = 0;
        const std::int64_t got = file.readAt(BlockStart(i), buffer, expected, &error);
        if (got < 0)
            return ReadFailed(error);
        if (got != expected) {
            FChanged = true;
            return ReadFailed(0);
        }
        if (BlockStart(i) + expected == FSize) {
            char extra;
            const std::int64_t more = file.readAt(FSize, &extra, 1, &error);
            if (more < 0)
                return ReadFailed(error);
            if (more != 0) {
                FChanged = true;
                return ReadFailed(0);
            }
        }
        const std::uint32_t seed = i == 0 ? kFirstBlockCrcSeed : FBlockCRCs.back();
        const TContentDigest digest = ContentDigest(buffer, got);
        // Room first, so that the three lists always grow together (a list
        // one block longer than another would be read past its end).
        const std::size_t n = FBlockHashes.size() + 1;
        FBlockHashes.reserve(n);
        FBlockCRCs.reserve(n);
        FBlockDigests.reserve(n);
        FBlockHashes.push_back(SuperFastHash(buffer, static_cast<std::int32_t>(got)));
        FBlockCRCs.push_back(CRC32CProc(seed, buffer, static_cast<std::int32_t>(got)));
        FBlockDigests.push_back(digest);
    }
    // Written while it was read: the blocks may mix old and new content.
    qm::fs::FileStatus after;
    if (HasIdentity() && (!file.currentStatus(after) || !IsListedFile(after))) {
        FChanged = true;
        return ReadFailed(0);
    }
    FLastReadError = 0;
    return BlockResult::Ready;
}

bool TDImage::HashBlock(TByteArrayPool& pool, int k)
{
    if (FSize <= 0)
        return true;
    return EnsureBlock(pool, k) == BlockResult::Ready;
}

bool TDImage::SameContent(TDImage& other, TByteArrayPool& pool)
{
    if (FSize != other.FSize)
        return false;
    if (FSize <= 0)
        return true;
    if (FChanged || other.FChanged)
        return false;
    for (int k = 0; BlockStart(k) < FSize; ++k) {
        if (EnsureBlock(pool, k) != BlockResult::Ready)
            return false;
        if (other.EnsureBlock(pool, k) != BlockResult::Ready)
            return false;
        const auto i = static_cast<std::size_t>(k);
        if (FBlockHashes[i] != other.FBlockHashes[i] || FBlockCRCs[i] != other.FBlockCRCs[i]
            || FBlockDigests[i] != other.FBlockDigests[i])
            return false;
    }
    // Blocks hashed earlier (the first one at loading) say nothing of a file
    // edited in place since: each must still be the file that was read.
    return StillListed() && other.StillListed();
}

bool TDGroup::Remove(TDImage* file)
{
    const auto it = std::find(FItems.begin(), FItems.end(), file);
    if (it == FItems.end())
        return false;
    FItems.erase(it);
    return true;
}

int TDGroup::IndexOf(const TDImage* file) const
{
    const auto it = std::find(FItems.begin(), FItems.end(), file);
    return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}
