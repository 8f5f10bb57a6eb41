// Pair comparison and group building: the rule by which a matching pair opens
// a duplicate group or joins one (groups are never merged), and the acoustic
// compare job that tests one file against a row of others on the pool.
#pragma once

#include "core/fingerprint/FingerPrint.h"
#include "core/services/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class TByteArrayPool;
class TDFinder;
class TDGroup;
class TDImage;

using TImageList = std::vector<std::unique_ptr<TDImage>>;

// In a target run one target file may sit in several groups, each through its
// own match, while the file has a single FSimilarity. This keeps the
// similarity of each (group, target) membership. Guarded by the finder's FLock.
using TMembershipSimilarities = std::map<std::pair<const TDGroup*, const TDImage*>, float>;

// The group-building rule for a matching pair with similarity x, under the
// finder's FLock:
// 1. b is grouped: a joins b's group with x, unless a is grouped too.
// 2. else a is grouped: b joins a's group with x; in target mode b's FGroup
//    stays unset, so b can join the groups of other sources too.
// 3. else a new group [a with 1, b with x].
// targetSimilarities, when given, records each target membership's x.
void AddPair(TDFinder& finder, float x, TDImage* a, TDImage* b, bool targetMode,
             TMembershipSimilarities* targetSimilarities = nullptr);

// The same rule with the four tag similarities; a new group's first file gets
// 1 in all four. The similarity shown for a file (FSimilarity) is that of the
// tag kinds compared (`tagTypes`), as the project stores it, so a result
// reads the same before and after it is saved and opened again.
void AddTagPair(TDFinder& finder, TDImage* a, TDImage* b, float artist, float album, float title, float genre,
                bool targetMode, int tagTypes);

// The matches of one row, in the order found: similarity and the other file.
using TRowMatches = std::vector<std::pair<float, TDImage*>>;

// The acoustic compare job of one file: compares it with the list entries
// after startIndex (-1: the whole list).
class TComparer {
public:
    // similarityPercent: the Similarity option. The list must not change
    // while the job runs. Matches go straight to AddPair; with rowMatches
    // they are collected there instead, so that the caller can build the
    // groups in row order once every row is done and get the same groups on
    // every run, whatever the timing of the workers.
    TComparer(TDImage& image, int startIndex, const TImageList& list, bool targetMode, double similarityPercent,
              TMembershipSimilarities* targetSimilarities = nullptr, TRowMatches* rowMatches = nullptr);

    void CompareRow();

    static TPoolJob Job(TDImage& image, int startIndex, const TImageList& list, bool targetMode,
                        double similarityPercent, TMembershipSimilarities* targetSimilarities = nullptr,
                        TRowMatches* rowMatches = nullptr);

private:
    int32_t FStartIndex;
    const TImageList& FList;
    TDImage& FImage;
    TDImage* FOther = nullptr;
    bool FTargetMode;
    double FThreshold;  // similarity as a fraction, compared in double precision
    TMembershipSimilarities* FTargetSimilarities;
    TRowMatches* FRowMatches;
};

// The groups of a self run (row i against the files after it), kept as the
// matches arrive, in any order and from any thread, in two entries per file
// instead of a list of every matching pair: a low threshold matches most
// pairs of a collection, and their lists outgrew memory.
//
// Applying the group rule row by row, each row's matches in column order,
// only two kinds of match can change anything. When row i comes, a later
// file c is grouped exactly when some earlier row matched it (every match
// leaves both files grouped, and c's own row is still to come), so c joins
// only through the first row that matched it. Row i's file itself is grouped
// by its first match (the lowest column), after which a match with a
// grouped file does nothing. Keeping the lowest column of each row and the
// lowest row of each column is therefore enough to build, in row order, the
// same groups with the same members, numbers and similarities.
class TSelfRunGroups {
public:
    explicit TSelfRunGroups(std::size_t files);

    // Row `row` matched column `column` (row < column) with similarity x.
    // Safe from several threads at once; each pair arrives at most once.
    void Match(int32_t row, float x, int32_t column);

    // Applies the group rule (AddPair, no target mode) for rows 0 to rows - 1
    // of `files`, the list the matches index; takes time linear in the files.
    void Build(TDFinder& finder, const TImageList& files, int32_t rows) const;

private:
    // An index in the high half, the similarity's bits in the low half, so
    // that the smaller entry is the one with the lower index.
    static constexpr uint64_t kNone = UINT64_MAX;
    static uint64_t Pack(int32_t index, float x);
    static void KeepLower(std::atomic<uint64_t>& slot, uint64_t entry);

    std::unique_ptr<std::atomic<uint64_t>[]> FFirstColumnOfRow;
    std::unique_ptr<std::atomic<uint64_t>[]> FFirstRowOfColumn;
    std::size_t FCount;
};

// The acoustic compare of whole lists at collection scale: rows of files
// against columns of files, handed to the workers in bands of rows. A band
// walks the columns in tiles, so that each tile's fingerprints are read from
// memory once and then compared with every row of the band from the cache.
// The pairs, their tests and their similarities are those of CompareRow: the
// self-scan rule, then the duration pre-test, then the fingerprints, where a
// pair is dropped as soon as its penalty passes the threshold's bound.
class TCompareRows {
public:
    // Self run (selfRun): row i of `rows` is compared with the files after i
    // of the same list (`columns` must be `rows`). Otherwise every row is
    // compared with every column (a target run). The matches of row i go to
    // matches[i] in column order; `matches` must hold one entry per row. The
    // lists must not change until the jobs have ended.
    TCompareRows(const TImageList& rows, const TImageList& columns, bool selfRun, double similarityPercent,
                 std::vector<TRowMatches>& matches);
    // A self run of `list` whose matches go to `groups` as they are found.
    TCompareRows(const TImageList& list, double similarityPercent, TSelfRunGroups& groups);

    static constexpr int kBandRows = 32;
    static constexpr int kTileColumns = 128;

    int BandCount() const;
    // The first row of a band and the row after its last.
    int BandFirst(int band) const { return band * kBandRows; }
    int BandEnd(int band) const;
    // The job that compares one band's rows; the object must outlive it.
    TPoolJob BandJob(int band);
    void CompareBand(int band);

private:
    // What the compare reads of the files of one list, side by side, so that
    // a row walks a few bytes per file instead of the file records.
    struct Side {
        std::vector<const TFingerPrint*> Prints;   // null where a file has none
        std::vector<uint32_t> Lengths;             // seconds
        // Equal for two files only when both lie in one folder whose
        // self-scan is off.
        std::vector<int64_t> SelfScanKeys;
    };
    static Side MakeSide(const TImageList& list, int64_t uniqueBase);

    const TImageList& FColumns;
    Side FRows;
    Side FColumnSide;
    bool FSelfRun;
    double FThreshold;
    int64_t FBound;
    TFingerprintKernel FKernel;
    std::vector<TRowMatches>* FMatches = nullptr;
    TSelfRunGroups* FGroups = nullptr;
};

// What the tag method compares: the kinds (TagTypes bits: 1 title, 2 artist,
// 4 album, 8 genre) and each kind's threshold in percent.
struct TTagCompareOptions {
    int32_t TagTypes = 0;
    float TitleSimilarity = 0;
    float ArtistSimilarity = 0;
    float AlbumSimilarity = 0;
    float GenreSimilarity = 0;
};

// The four similarities of a tag pair; `Compared` holds the bits of the
// kinds compared (the others stay 0).
struct TTagSimilarities {
    float Artist = 0, Album = 0, Title = 0, Genre = 0;
    int Compared = 0;
};

// The tag method's test of a pair. Every enabled kind that both files carry is
// compared (artist, album, title, genre): at threshold 100 the texts must be
// equal without regard to ASCII case, otherwise the TextSimilarity of the
// whole texts must reach the threshold. The work on one pair of long texts
// is bounded: a pair the bound leaves undecided does not match, so a match
// and its similarities are always those of the whole texts.
// True when at least one kind was compared and every
// compared kind reached its threshold; false at once when neither file has a
// tag with text.
bool CompareTags(const TDImage& a, const TDImage& b, const TTagCompareOptions& options, TTagSimilarities& result);

// The pairs of a tag scan that CompareTags can accept, found without
// comparing every pair: with a kind compared at threshold 100, a file that
// carries it can only pair with files whose text of that kind is equal to its
// own without regard to ASCII case, or with files that do not carry the kind
// (for which the kind is not compared). Every other pair fails that kind, and
// CompareTags fails a pair as soon as one compared kind misses its threshold.
// So visiting only these pairs, in the order of the pairwise loop, gives
// exactly that loop's groups.
class TTagPairCandidates {
public:
    TTagPairCandidates(const TImageList& files, const TTagCompareOptions& options);
    // Calls visit(j) for every candidate j > row in ascending order; stops
    // and returns false as soon as visit does.
    template <class Visit>
    bool ForEach(std::int32_t row, Visit&& visit) const
    {
        const auto count = static_cast<std::int32_t>(FBucketOf.size());
        const std::int32_t bucket = row < count ? FBucketOf[static_cast<std::size_t>(row)] : -1;
        if (bucket < 0) {
            for (std::int32_t j = row + 1; j < count; ++j)
                if (!visit(j))
                    return false;
            return true;
        }
        // The equal texts and the files without the kind, merged in order.
        const auto& same = FBuckets[static_cast<std::size_t>(bucket)];
        auto a = std::upper_bound(same.begin(), same.end(), row);
        auto b = std::upper_bound(FWithout.begin(), FWithout.end(), row);
        while (a != same.end() || b != FWithout.end()) {
            const std::int32_t j = (b == FWithout.end() || (a != same.end() && *a < *b)) ? *a++ : *b++;
            if (!visit(j))
                return false;
        }
        return true;
    }

private:
    std::vector<std::int32_t> FBucketOf;               // per file; -1: every later file is a candidate
    std::vector<std::vector<std::int32_t>> FBuckets;   // files of one text, ascending
    std::vector<std::int32_t> FWithout;                // files without the kind, ascending
};

// The scan thread's test of a pair (a before b in the file list) for the
// methods other than the acoustic one: identical content (read through
// blocks of the pool, each at least one content block long), equal size, or
// similar tags. A
// match goes through the group rule.
void ComparePair(TDFinder& finder, TDImage& a, TDImage& b, int findMode, const TTagCompareOptions& tagOptions,
                 TByteArrayPool& blocks);
