// Pair comparison and group building.
#include "core/scan/Comparer.h"

#include "core/scan/DFinder.h"
#include "core/scan/ScanGlobals.h"
#include "core/scan/DImage.h"
#include "core/fingerprint/FingerPrint.h"
#include "core/services/VXUtils.h"
#include "tags/TextCodecs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace {

// Opens a new group with a (similarity 1) and b; in target mode b keeps no
// group of its own.
TDGroup* NewGroup(TDFinder& finder, TDImage* a, TDImage* b, bool targetMode)
{
    auto group = std::make_unique<TDGroup>();
    TDGroup* g = group.get();
    a->FGroup = g;
    if (!targetMode)
        b->FGroup = g;
    g->Add(a);
    g->Add(b);
    finder.FGroups.push_back(std::move(group));
    g->FGroupNumber = static_cast<int32_t>(finder.FGroups.size());
    return g;
}

// Applies the rule and returns the file that joined (with the group it joined),
// or the new group's second file; null when nothing happened. Caller holds FLock.
std::pair<TDImage*, TDGroup*> Join(TDFinder& finder, TDImage* a, TDImage* b, bool targetMode)
{
    if (b->FGroup) {
        if (a->FGroup)
            return {nullptr, nullptr};
        a->FGroup = b->FGroup;
        b->FGroup->Add(a);
        return {a, b->FGroup};
    }
    if (a->FGroup) {
        TDGroup* g = a->FGroup;
        g->Add(b);
        if (!targetMode)
            b->FGroup = g;
        return {b, g};
    }
    return {b, NewGroup(finder, a, b, targetMode)};
}

} // namespace

void AddPair(TDFinder& finder, float x, TDImage* a, TDImage* b, bool targetMode,
             TMembershipSimilarities* targetSimilarities)
{
    std::lock_guard lock(finder.FLock);
    const bool opensGroup = !a->FGroup && !b->FGroup;
    const auto [joined, group] = Join(finder, a, b, targetMode);
    if (!joined)
        return;
    if (opensGroup)
        a->FSimilarity = 1;
    joined->FSimilarity = x;
    if (targetMode && targetSimilarities && joined == b)
        (*targetSimilarities)[{group, b}] = x;
}

void AddTagPair(TDFinder& finder, TDImage* a, TDImage* b, float artist, float album, float title, float genre,
                bool targetMode, int tagTypes)
{
    std::lock_guard lock(finder.FLock);
    const bool opensGroup = !a->FGroup && !b->FGroup;
    const auto [joined, group] = Join(finder, a, b, targetMode);
    if (!joined)
        return;
    group->FTagMatch = true;
    if (opensGroup) {
        a->FArtistSimilarity = a->FAlbumSimilarity = a->FTitleSimilarity = a->FGenreSimilarity = 1;
        a->FSimilarity = a->Similarity(fmSimilarTags, tagTypes);
    }
    joined->FArtistSimilarity = artist;
    joined->FAlbumSimilarity = album;
    joined->FTitleSimilarity = title;
    joined->FGenreSimilarity = genre;
    joined->FSimilarity = joined->Similarity(fmSimilarTags, tagTypes);
}

TComparer::TComparer(TDImage& image, int startIndex, const TImageList& list, bool targetMode,
                     double similarityPercent, TMembershipSimilarities* targetSimilarities,
                     TRowMatches* rowMatches)
    : FStartIndex(startIndex)
    , FList(list)
    , FImage(image)
    , FTargetMode(targetMode)
    , FThreshold(similarityPercent / 100.0)
    , FTargetSimilarities(targetSimilarities)
    , FRowMatches(rowMatches)
{
}

TPoolJob TComparer::Job(TDImage& image, int startIndex, const TImageList& list, bool targetMode,
                        double similarityPercent, TMembershipSimilarities* targetSimilarities,
                        TRowMatches* rowMatches)
{
    auto job = std::make_shared<TComparer>(image, startIndex, list, targetMode, similarityPercent,
                                           targetSimilarities, rowMatches);
    return [job] { job->CompareRow(); };
}

namespace {

// The tests that come before any fingerprint work: two files of one folder
// whose self-scan is off are never compared, and durations too far apart
// cannot reach the threshold (a duration of 0, from a damaged cache record,
// compares with nothing).
inline bool PassesPreTests(double threshold, uint8_t stateA, int32_t folderA, uint32_t la, uint8_t stateB,
                           int32_t folderB, uint32_t lb)
{
    if (stateA == 1 && stateB == 1 && folderA == folderB)
        return false;
    if (la == lb)
        return la != 0 && !(threshold > 1.0);
    const uint32_t lo = std::min(la, lb);
    const uint32_t hi = std::max(la, lb);
    return !(threshold > static_cast<double>(lo) / hi);
}

} // namespace

void TComparer::CompareRow()
{
    if (AbortScan)
        return;
    const int count = static_cast<int>(FList.size());
    for (int k = FStartIndex + 1; k < count; ++k) {
        FOther = FList[static_cast<std::size_t>(k)].get();
        if (!PassesPreTests(FThreshold, FImage.FState, FImage.FFolderIndex, static_cast<uint32_t>(FImage.FLength),
                            FOther->FState, FOther->FFolderIndex, static_cast<uint32_t>(FOther->FLength)))
            continue;
        float x = 0;
        if (FImage.HasFingerPrint() && FOther->HasFingerPrint())
            x = FingerprintCompare(FImage.FingerPrint(), FOther->FingerPrint());
        if (static_cast<double>(x) < FThreshold)
            continue;
        if (FRowMatches)
            FRowMatches->emplace_back(x, FOther);
        else
            AddPair(*Finder, x, &FImage, FOther, FTargetMode, FTargetSimilarities);
    }
}

TSelfRunGroups::TSelfRunGroups(std::size_t files)
    : FFirstColumnOfRow(new std::atomic<uint64_t>[files])
    , FFirstRowOfColumn(new std::atomic<uint64_t>[files])
    , FCount(files)
{
    for (std::size_t i = 0; i < files; ++i) {
        FFirstColumnOfRow[i].store(kNone, std::memory_order_relaxed);
        FFirstRowOfColumn[i].store(kNone, std::memory_order_relaxed);
    }
}

uint64_t TSelfRunGroups::Pack(int32_t index, float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (uint64_t(uint32_t(index)) << 32) | bits;
}

void TSelfRunGroups::KeepLower(std::atomic<uint64_t>& slot, uint64_t entry)
{
    // Rows are mostly handed out in order, so the slot usually holds a lower
    // entry already and is only read.
    uint64_t current = slot.load(std::memory_order_relaxed);
    while (entry < current && !slot.compare_exchange_weak(current, entry, std::memory_order_relaxed))
        ;
}

void TSelfRunGroups::Match(int32_t row, float x, int32_t column)
{
    KeepLower(FFirstColumnOfRow[static_cast<std::size_t>(row)], Pack(column, x));
    KeepLower(FFirstRowOfColumn[static_cast<std::size_t>(column)], Pack(row, x));
}

void TSelfRunGroups::Build(TDFinder& finder, const TImageList& files, int32_t rows) const
{
    const auto indexOf = [](uint64_t entry) { return static_cast<std::size_t>(entry >> 32); };
    const auto similarityOf = [](uint64_t entry) {
        const uint32_t bits = static_cast<uint32_t>(entry);
        float x;
        std::memcpy(&x, &bits, sizeof x);
        return x;
    };
    const std::size_t rowCount = std::min(FCount, static_cast<std::size_t>(std::max(rows, 0)));
    // The columns each row matched first, in column order: a counting sort
    // of the columns by their first row.
    std::vector<uint32_t> start(rowCount + 1, 0);
    for (std::size_t c = 0; c < FCount; ++c) {
        const uint64_t e = FFirstRowOfColumn[c].load(std::memory_order_relaxed);
        if (e != kNone && indexOf(e) < rowCount)
            ++start[indexOf(e) + 1];
    }
    for (std::size_t r = 0; r < rowCount; ++r)
        start[r + 1] += start[r];
    std::vector<uint32_t> columns(start[rowCount]);
    std::vector<uint32_t> next(start.begin(), start.end() - 1);
    for (std::size_t c = 0; c < FCount; ++c) {
        const uint64_t e = FFirstRowOfColumn[c].load(std::memory_order_relaxed);
        if (e != kNone && indexOf(e) < rowCount)
            columns[next[indexOf(e)]++] = static_cast<uint32_t>(c);
    }
    for (std::size_t r = 0; r < rowCount; ++r) {
        const uint64_t first = FFirstColumnOfRow[r].load(std::memory_order_relaxed);
        if (first == kNone)
            continue;
        TDImage* a = files[r].get();
        const std::size_t firstColumn = indexOf(first);
        AddPair(finder, similarityOf(first), a, files[firstColumn].get(), false);
        for (uint32_t k = start[r]; k < start[r + 1]; ++k) {
            const std::size_t c = columns[k];
            if (c != firstColumn)
                AddPair(finder, similarityOf(FFirstRowOfColumn[c].load(std::memory_order_relaxed)), a,
                        files[c].get(), false);
        }
    }
}

TCompareRows::TCompareRows(const TImageList& rows, const TImageList& columns, bool selfRun,
                           double similarityPercent, std::vector<TRowMatches>& matches)
    : FColumns(columns)
    , FRows(MakeSide(rows, int64_t(1) << 40))
    , FColumnSide(selfRun ? Side() : MakeSide(columns, int64_t(2) << 40))
    , FSelfRun(selfRun)
    , FThreshold(similarityPercent / 100.0)
    , FBound(FingerprintPenaltyBound(similarityPercent / 100.0))
    , FKernel(FingerprintBestKernel())
    , FMatches(&matches)
{
}

TCompareRows::TCompareRows(const TImageList& list, double similarityPercent, TSelfRunGroups& groups)
    : FColumns(list)
    , FRows(MakeSide(list, int64_t(1) << 40))
    , FSelfRun(true)
    , FThreshold(similarityPercent / 100.0)
    , FBound(FingerprintPenaltyBound(similarityPercent / 100.0))
    , FKernel(FingerprintBestKernel())
    , FGroups(&groups)
{
}

TCompareRows::Side TCompareRows::MakeSide(const TImageList& list, int64_t uniqueBase)
{
    Side side;
    side.Prints.reserve(list.size());
    side.Lengths.reserve(list.size());
    side.SelfScanKeys.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const TDImage& f = *list[i];
        side.Prints.push_back(f.HasFingerPrint() && !f.FingerPrint().IsMissing() ? &f.FingerPrint() : nullptr);
        side.Lengths.push_back(static_cast<uint32_t>(f.FLength));
        // Folder indexes are 32-bit; the other keys lie above them and differ
        // from file to file and from list to list.
        side.SelfScanKeys.push_back(f.FState == 1 ? int64_t(f.FFolderIndex) : uniqueBase + int64_t(i));
    }
    return side;
}

int TCompareRows::BandCount() const
{
    return static_cast<int>((FRows.Prints.size() + kBandRows - 1) / kBandRows);
}

int TCompareRows::BandEnd(int band) const
{
    return std::min(static_cast<int>(FRows.Prints.size()), (band + 1) * kBandRows);
}

TPoolJob TCompareRows::BandJob(int band)
{
    return [this, band] { CompareBand(band); };
}

namespace {

// The durations a row of `length` seconds can meet: the pre-test passes a
// pair exactly when the other duration lies in [first, last]. Both ends come
// from the pre-test's own division, which only grows with the numerator and
// only falls with the denominator.
struct TDurationRange {
    uint32_t First = 1;
    uint32_t Last = 0;   // First > Last: none
};

TDurationRange DurationRange(double threshold, uint32_t length)
{
    const auto passes = [threshold](uint32_t lo, uint32_t hi) {
        return hi != 0 && !(threshold > static_cast<double>(lo) / hi);
    };
    TDurationRange range;
    if (length == 0) {
        // lo is then 0: only a threshold of 0 or less lets a pair through,
        // and never one of two durations of 0.
        if (!(threshold > 0.0)) {
            range.First = 1;
            range.Last = UINT32_MAX;
        }
        return range;
    }
    // Shorter or equal: the smallest duration whose ratio reaches the threshold.
    uint64_t lo = 0, hi = uint64_t(length) + 1;   // answer in [lo, hi)
    while (lo < hi) {
        const uint64_t mid = (lo + hi) / 2;
        if (passes(uint32_t(mid), length))
            hi = mid;
        else
            lo = mid + 1;
    }
    if (lo > length)
        return range;   // not even an equal duration passes
    range.First = uint32_t(lo);
    // Longer: the largest duration whose ratio still reaches the threshold.
    lo = length;
    hi = uint64_t(UINT32_MAX) + 1;   // answer in [lo, hi)
    while (hi - lo > 1) {
        const uint64_t mid = lo + (hi - lo) / 2;
        if (passes(length, uint32_t(mid)))
            lo = mid;
        else
            hi = mid;
    }
    range.Last = uint32_t(lo);
    return range;
}

} // namespace

void TCompareRows::CompareBand(int band)
{
    const Side& columns = FSelfRun ? FRows : FColumnSide;
    const int first = BandFirst(band);
    const int end = BandEnd(band);
    const int columnCount = static_cast<int>(columns.Prints.size());
    // A pair without a fingerprint compares as 0, which only a threshold of
    // 0 or less accepts.
    const bool zeroMatches = !(FThreshold > 0.0);
    std::vector<TDurationRange> ranges;
    for (int r = first; r < end; ++r)
        ranges.push_back(DurationRange(FThreshold, FRows.Lengths[static_cast<std::size_t>(r)]));

    int passed[kTileColumns];        // columns of the tile that pass the pre-tests
    int printColumns[kTileColumns];  // those of them with a fingerprint
    const TFingerPrint* prints[kTileColumns];
    int32_t penalties[kTileColumns];
    for (int tile = FSelfRun ? first + 1 : 0; tile < columnCount; tile += kTileColumns) {
        if (AbortScan)
            return;
        const int tileEnd = std::min(columnCount, tile + kTileColumns);
        for (int r = first; r < end; ++r) {
            const TFingerPrint* a = FRows.Prints[static_cast<std::size_t>(r)];
            const int64_t key = FRows.SelfScanKeys[static_cast<std::size_t>(r)];
            const TDurationRange range = ranges[static_cast<std::size_t>(r - first)];
            const uint32_t span = range.Last - range.First;
            if (range.First > range.Last)
                continue;
            const auto found = [&](float x, int column) {
                if (FGroups)
                    FGroups->Match(r, x, column);
                else
                    (*FMatches)[static_cast<std::size_t>(r)].emplace_back(
                        x, FColumns[static_cast<std::size_t>(column)].get());
            };
            const auto take = [&](int32_t penalty, int column) {
                const float x = FingerprintSimilarityOfPenalty(penalty, kFingerprintComparedFrames);
                if (static_cast<double>(x) >= FThreshold)
                    found(x, column);
            };
            const int from = FSelfRun ? std::max(tile, r + 1) : tile;
            if (!zeroMatches) {
                // The usual case: a file without a fingerprint matches
                // nothing. The pre-tests without branches: every column is
                // written, and the count moves on only for those that pass.
                if (!a)
                    continue;
                int withPrint = 0;
                for (int c = from; c < tileEnd; ++c) {
                    const TFingerPrint* b = columns.Prints[static_cast<std::size_t>(c)];
                    const bool pass = (columns.SelfScanKeys[static_cast<std::size_t>(c)] != key)
                                      & (columns.Lengths[static_cast<std::size_t>(c)] - range.First <= span)
                                      & (b != nullptr);
                    prints[withPrint] = b;
                    printColumns[withPrint] = c;
                    withPrint += pass;
                }
                if (withPrint == 0)
                    continue;
                FingerprintPenalties(FKernel, *a, prints, static_cast<std::size_t>(withPrint), FBound, penalties);
                for (int k = 0; k < withPrint; ++k)
                    if (penalties[k] <= FBound) [[unlikely]]
                        take(penalties[k], printColumns[k]);
                continue;
            }
            int count = 0;
            for (int c = from; c < tileEnd; ++c) {
                passed[count] = c;
                count += (columns.SelfScanKeys[static_cast<std::size_t>(c)] != key)
                         & (columns.Lengths[static_cast<std::size_t>(c)] - range.First <= span);
            }
            if (count == 0)
                continue;
            if (!a) {
                for (int k = 0; k < count; ++k)
                    found(0.0f, passed[k]);
                continue;
            }
            int withPrint = 0;
            for (int k = 0; k < count; ++k) {
                const TFingerPrint* b = columns.Prints[static_cast<std::size_t>(passed[k])];
                prints[withPrint] = b;
                printColumns[withPrint] = passed[k];
                withPrint += b != nullptr;
            }
            if (withPrint > 0)
                FingerprintPenalties(FKernel, *a, prints, static_cast<std::size_t>(withPrint), FBound, penalties);
            // A threshold of 0 or less: files without a fingerprint match as 0,
            // in column order among the others.
            int next = 0;
            for (int k = 0; k < count; ++k) {
                if (next < withPrint && printColumns[next] == passed[k])
                    take(penalties[next++], passed[k]);
                else
                    found(0.0f, passed[k]);
            }
        }
    }
}

namespace {

// Tag texts are compared whole. The distance of two long texts costs a cell
// per character of one for each character of the other that the distance
// sought allows, and the tag reader accepts texts of megabytes (blocks pasted
// into a frame): compared without a bound, one pair of them held the scan,
// and with it Stop and Pause, for minutes, or days. So the work on one kind
// of one pair is bounded by this many cells. What the bound leaves undecided
// does not match: the bound can keep a pair out of a group, never put one
// in, and a similarity given is always the whole texts' own. Texts of up to
// about 2,000 characters are always decided; longer ones when they differ
// in few enough places: a pair of 150,000-letter texts in up to a dozen.
constexpr std::int64_t kTagDistanceCells = std::int64_t(1) << 22;

// TextSimilarity of the two texts when it reaches the threshold (percent,
// below 100), else nothing; nothing too when the bound on the work leaves it
// undecided. Only the distances that can still reach it are worked out.
std::optional<double> TagTextSimilarity(const QString& textA, const QString& textB, float threshold)
{
    const double wanted = static_cast<double>(threshold) / 100;
    if (qm::tags::asciiEqualsNoCase(textA, textB))
        return wanted > 1.0 ? std::nullopt : std::optional<double>(1.0);
    const qsizetype longer = std::max(textA.size(), textB.size());
    const auto similarity = [longer](qsizetype distance) { return 1 - double(distance) / double(longer); };
    // The greatest distance whose similarity reaches the threshold, taken
    // with the very operations of the test below, so that rounding cannot
    // make the two disagree; the similarity falls as the distance grows.
    const double estimate = (1 - wanted) * double(longer);
    qsizetype limit = estimate >= double(longer) ? longer : estimate > 0 ? qsizetype(estimate) : 0;
    while (limit < longer && !(wanted > similarity(limit + 1)))
        ++limit;
    while (limit >= 0 && wanted > similarity(limit))
        --limit;
    if (limit < 0)
        return std::nullopt;

    // What the distance works on: the texts without their common ends.
    QStringView s(textA), t(textB);
    if (t.size() > s.size())
        std::swap(s, t);
    DropCommonEnds(s, t);
    // A distance bound of k takes at most a band of 2k + 1 cells per row.
    const std::int64_t rows = s.size(), columns = t.size();
    const qsizetype affordable = rows * columns <= kTagDistanceCells
                                     ? limit
                                     : qsizetype(std::max<std::int64_t>(0, (kTagDistanceCells / rows - 1) / 2));
    const qsizetype bound = std::min(limit, affordable);
    // Texts that still differ are at least one edit apart.
    if (bound == 0)
        return std::nullopt;
    // The band widens step by step: texts that differ in few places, as
    // copies of one long text do, are settled in a narrow one.
    for (qsizetype k = std::min(bound, std::max<qsizetype>(rows - columns, 64));; k = std::min(bound, 4 * k)) {
        const int32_t distance = DamerauLevenshteinDistanceWithin(s, t, int32_t(k));
        if (distance <= k)
            return similarity(distance);
        if (k == bound)
            return std::nullopt;
    }
}

bool HasTagText(const TDImage& f)
{
    return (f.FHasTitle && !f.FTitle.isEmpty()) || (f.FHasArtist && !f.FArtist.isEmpty()) ||
           (f.FHasAlbum && !f.FAlbum.isEmpty()) || (f.FHasGenre && !f.FGenre.isEmpty());
}

} // namespace

bool CompareTags(const TDImage& a, const TDImage& b, const TTagCompareOptions& options, TTagSimilarities& result)
{
    result = {};
    if (!HasTagText(a) && !HasTagText(b))
        return false;
    struct Kind {
        int bit;
        bool hasA, hasB;
        const QString &textA, &textB;
        float threshold;
        float& similarity;
    };
    const Kind kinds[] = {
        {tkArtist, a.FHasArtist, b.FHasArtist, a.FArtist, b.FArtist, options.ArtistSimilarity, result.Artist},
        {tkAlbum, a.FHasAlbum, b.FHasAlbum, a.FAlbum, b.FAlbum, options.AlbumSimilarity, result.Album},
        {tkTitle, a.FHasTitle, b.FHasTitle, a.FTitle, b.FTitle, options.TitleSimilarity, result.Title},
        {tkGenre, a.FHasGenre, b.FHasGenre, a.FGenre, b.FGenre, options.GenreSimilarity, result.Genre},
    };
    int compared = 0;
    for (const Kind& k : kinds) {
        if (!(options.TagTypes & k.bit) || !k.hasA || !k.hasB)
            continue;
        double s = 1.0;
        if (k.threshold == 100) {
            if (!qm::tags::asciiEqualsNoCase(k.textA, k.textB))
                return false;
        } else {
            const std::optional<double> reached = TagTextSimilarity(k.textA, k.textB, k.threshold);
            if (!reached)
                return false;
            s = *reached;
        }
        // Texts that differ are below 1, however little: a float would round
        // the figure of two that differ in one of over 2^25 letters to 1.
        k.similarity = s < 1 ? std::min(static_cast<float>(s), std::nextafter(1.0f, 0.0f)) : 1.0f;
        result.Compared |= k.bit;
        ++compared;
    }
    return compared > 0;
}

TTagPairCandidates::TTagPairCandidates(const TImageList& files, const TTagCompareOptions& options)
    : FBucketOf(files.size(), -1)
{
    struct Kind {
        int bit;
        float threshold;
        bool TDImage::*has;
        QString TDImage::*text;
    };
    const Kind kinds[] = {
        {tkTitle, options.TitleSimilarity, &TDImage::FHasTitle, &TDImage::FTitle},
        {tkArtist, options.ArtistSimilarity, &TDImage::FHasArtist, &TDImage::FArtist},
        {tkAlbum, options.AlbumSimilarity, &TDImage::FHasAlbum, &TDImage::FAlbum},
        {tkGenre, options.GenreSimilarity, &TDImage::FHasGenre, &TDImage::FGenre},
    };
    const Kind* key = nullptr;
    for (const Kind& k : kinds)
        if ((options.TagTypes & k.bit) && k.threshold == 100) {
            key = &k;
            break;
        }
    if (!key)
        return;  // every pair is a candidate
    std::unordered_map<QString, std::int32_t> bucketOfText;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const TDImage& f = *files[i];
        if (!(f.*(key->has))) {
            FWithout.push_back(static_cast<std::int32_t>(i));
            continue;
        }
        const auto [it, added] = bucketOfText.try_emplace(qm::tags::asciiUpper(f.*(key->text)),
                                                          static_cast<std::int32_t>(FBuckets.size()));
        if (added)
            FBuckets.emplace_back();
        FBuckets[static_cast<std::size_t>(it->second)].push_back(static_cast<std::int32_t>(i));
        FBucketOf[i] = it->second;
    }
}

void ComparePair(TDFinder& finder, TDImage& a, TDImage& b, int findMode, const TTagCompareOptions& tagOptions,
                 TByteArrayPool& blocks)
{
    // Pairs here never use target mode, so a file sits in a group exactly
    // when its FGroup names it: one pointer compare instead of a walk over
    // the group, which made one large size class cost the cube of its size.
    if (a.FGroup && a.FGroup == b.FGroup)
        return;  // grouped together already
    switch (findMode) {
    case fmIdenticalFiles:
        if (a.SameContent(b, blocks))
            AddPair(finder, 1, &a, &b, false);
        break;
    case fmFileSize:
        if (a.FSize == b.FSize)
            AddPair(finder, 1, &a, &b, false);
        break;
    case fmSimilarTags: {
        TTagSimilarities s;
        if (CompareTags(a, b, tagOptions, s)) {
            // A kind one of the files lacks was not compared: it takes nothing
            // from the figure shown (the least of the kinds' similarities),
            // which 0 would make read as 100 %.
            const auto shown = [&s](int bit, float similarity) { return s.Compared & bit ? similarity : 1.0f; };
            AddTagPair(finder, &a, &b, shown(tkArtist, s.Artist), shown(tkAlbum, s.Album), shown(tkTitle, s.Title),
                       shown(tkGenre, s.Genre), false, tagOptions.TagTypes);
        }
        break;
    }
    default:
        break;
    }
}
