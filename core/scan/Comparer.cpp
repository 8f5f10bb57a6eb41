// Pair comparison and group building.
#include "core/scan/Comparer.h"

#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/fingerprint/FingerPrint.h"
#include "core/services/VXUtils.h"
#include "tags/TextCodecs.h"

#include <algorithm>
#include <mutex>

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
                bool targetMode)
{
    std::lock_guard lock(finder.FLock);
    const bool opensGroup = !a->FGroup && !b->FGroup;
    const auto [joined, group] = Join(finder, a, b, targetMode);
    if (!joined)
        return;
    if (opensGroup) {
        a->FArtistSimilarity = a->FAlbumSimilarity = a->FTitleSimilarity = a->FGenreSimilarity = 1;
    }
    joined->FArtistSimilarity = artist;
    joined->FAlbumSimilarity = album;
    joined->FTitleSimilarity = title;
    joined->FGenreSimilarity = genre;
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

void TComparer::CompareRow()
{
    if (AbortScan)
        return;
    const int count = static_cast<int>(FList.size());
    for (int k = FStartIndex + 1; k < count; ++k) {
        FOther = FList[static_cast<std::size_t>(k)].get();
        if (FImage.FState == 1 && FOther->FState == 1 && FImage.FFolderIndex == FOther->FFolderIndex)
            continue;  // both in one folder whose self-scan is off
        const uint32_t la = static_cast<uint32_t>(FImage.FLength);
        const uint32_t lb = static_cast<uint32_t>(FOther->FLength);
        const uint32_t lo = std::min(la, lb);
        const uint32_t hi = std::max(la, lb);
        // Durations too far apart cannot reach the threshold; a duration of 0
        // (a damaged cache record) compares with nothing.
        if (hi == 0 || FThreshold > static_cast<double>(lo) / hi)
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

namespace {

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
        const double s = k.threshold == 100 ? (qm::tags::asciiEqualsNoCase(k.textA, k.textB) ? 1.0 : 0.0)
                                            : TextSimilarity(k.textA, k.textB);
        if (static_cast<double>(k.threshold) / 100 > s)
            return false;
        k.similarity = static_cast<float>(s);
        ++compared;
    }
    return compared > 0;
}

void ComparePair(TDFinder& finder, TDImage& a, TDImage& b, int findMode, const TTagCompareOptions& tagOptions,
                 TByteArrayPool& blocks)
{
    if (a.FGroup && b.FGroup && a.FGroup->IndexOf(&b) >= 0 && b.FGroup->IndexOf(&a) >= 0)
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
        if (CompareTags(a, b, tagOptions, s))
            AddTagPair(finder, &a, &b, s.Artist, s.Album, s.Title, s.Genre, false);
        break;
    }
    default:
        break;
    }
}
