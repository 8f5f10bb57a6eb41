// Groups of equal size or equal content, built by splitting each size class
// on its content blocks, one block at a time, with the reads of a round on
// the pool's workers.
//
// Why the groups match those of the pairwise loop: equality of size or of
// content is an equivalence, and a file that cannot be read to its end (or
// changed) matches nothing, so the pairwise loop only ever puts files of one
// set of equal files into one group, and the files that fail take no part in
// the pairs of the others. Within one set E (in list order e1, e2, ...),
// with the pairs of one folder whose self-scan is off skipped: when every
// file of E lies in that one folder no pair is compared and E forms no
// group. Otherwise e1's row opens the group with the first file of another
// folder and takes in every file that is not a folder mate of e1, in list
// order; every later file ungrouped then is a folder mate of e1 and joins,
// through the first of those files, in its own row or in that file's row,
// which comes out in list order too. So the group is e1, the files that are
// not e1's folder mates, then e1's folder mates, each part in list order,
// every similarity 1, and the groups are opened (numbered) in the order of
// their first files.
#include "core/scan/EqualFiles.h"

#include "core/scan/Comparer.h"
#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/services/ThreadPool.h"

#include <algorithm>
#include <unordered_map>

namespace {

// Reads handed to a worker at a time: enough that handing over costs little
// next to the reads, few enough that Stop and Pause are answered at once.
constexpr std::int64_t kReadsPerRun = 32;

// Files that are candidates for one group: equal in size and in the blocks
// before Block, in list order.
struct TBucket {
    std::vector<std::int32_t> Members;
    int Block = 0;  // the block to split by next; the block count: the end
};

// Equal for two files exactly when both lie in one listed folder whose
// self-scan is off, the pairs the scan never compares.
std::int64_t SelfScanKey(const TDImage& f, std::int32_t index)
{
    if (f.FState == 1)
        return f.FFolderIndex;
    return (std::int64_t(1) << 32) + index;
}

bool HoldsAPair(const TBucket& bucket, const std::vector<std::int64_t>& keys)
{
    if (bucket.Members.size() < 2)
        return false;
    const std::int64_t first = keys[static_cast<std::size_t>(bucket.Members[0])];
    for (const std::int32_t m : bucket.Members)
        if (keys[static_cast<std::size_t>(m)] != first)
            return true;
    return false;
}

// One group of equal files, in the order the pairwise loop gives it (see
// the top of the file).
void AddGroup(TDFinder& finder, const TImageList& files, const std::vector<std::int32_t>& members,
              const std::vector<std::int64_t>& keys)
{
    const auto file = [&files](std::int32_t i) { return files[static_cast<std::size_t>(i)].get(); };
    const std::int64_t firstKey = keys[static_cast<std::size_t>(members[0])];
    TDImage* first = file(members[0]);
    for (const bool folderMates : {false, true})
        for (std::size_t k = 1; k < members.size(); ++k)
            if ((keys[static_cast<std::size_t>(members[k])] == firstKey) == folderMates)
                AddPair(finder, 1, first, file(members[k]), false);
}

} // namespace

bool MayCompare(const TDImage& a, const TDImage& b)
{
    return !(a.FState == 1 && b.FState == 1 && a.FFolderIndex == b.FFolderIndex);
}

void GroupEqualFiles(TDFinder& finder, const TImageList& files, int findMode, TByteArrayPool& blocks,
                     TThreadPool& pool, const TEqualFilesHooks& hooks)
{
    const bool byContent = findMode == fmIdenticalFiles;
    const auto file = [&files](std::int32_t i) -> TDImage& { return *files[static_cast<std::size_t>(i)]; };
    const auto count = static_cast<std::int32_t>(files.size());
    const auto stopped = [&hooks] { return hooks.Stopped && hooks.Stopped(); };
    std::int64_t settled = 0;
    const auto settle = [&](std::size_t n) {
        settled += static_cast<std::int64_t>(n);
        if (hooks.Settled)
            hooks.Settled(settled);
    };

    std::vector<std::int64_t> keys(files.size());
    std::vector<TBucket> buckets;
    {
        std::unordered_map<std::int64_t, std::size_t> classOfSize;
        for (std::int32_t i = 0; i < count; ++i) {
            TDImage& f = file(i);
            keys[static_cast<std::size_t>(i)] = SelfScanKey(f, i);
            // Found changed or unreadable before: out of every pair.
            if (f.FChanged || f.LastReadError() != 0) {
                if (hooks.Unread)
                    hooks.Unread(f);
                settle(1);
                continue;
            }
            const auto [it, added] = classOfSize.try_emplace(f.FSize, buckets.size());
            if (added)
                buckets.emplace_back();
            buckets[it->second].Members.push_back(i);
        }
    }

    // Sets of equal files that form a group.
    std::vector<std::vector<std::int32_t>> sets;
    while (!buckets.empty() && !stopped()) {
        // Only a bucket with two files that may be compared can give a group
        // or needs anything read.
        std::vector<TBucket> reading;
        for (TBucket& b : buckets) {
            if (!HoldsAPair(b, keys)) {
                settle(b.Members.size());
            } else if (!byContent || file(b.Members[0]).FSize <= 0) {
                // Equal sizes, or empty files: nothing to read, but each file
                // is looked at once more, as one read to its end is: a file
                // truncated, appended to or replaced during the scan no
                // longer has the size it was grouped by.
                b.Block = file(b.Members[0]).BlockCount();
                reading.push_back(std::move(b));
            } else {
                reading.push_back(std::move(b));
            }
        }
        buckets.clear();
        if (reading.empty())
            break;

        // One round: the next block of every candidate, or at a bucket's end
        // a look at whether each file is still the one that was read.
        std::vector<std::int32_t> itemFile;
        std::vector<int> itemBlock;
        for (const TBucket& b : reading)
            for (const std::int32_t m : b.Members) {
                itemFile.push_back(m);
                itemBlock.push_back(b.Block);
            }
        std::vector<std::uint8_t> ok(itemFile.size(), 0);
        const auto read = [&](std::int64_t item) {
            const auto k = static_cast<std::size_t>(item);
            TDImage& f = file(itemFile[k]);
            try {
                ok[k] = itemBlock[k] < f.BlockCount() ? f.HashBlock(blocks, itemBlock[k]) : f.StillListed();
            } catch (const std::exception&) {
                ok[k] = 0;  // out of memory for its hashes: it matches nothing
            }
        };
        const auto items = static_cast<std::int64_t>(itemFile.size());
        if (RunInRuns(pool, items, kReadsPerRun, [&] { return !stopped(); }, read) < items)
            break;  // stopped: this round's buckets stay unsettled

        std::vector<std::int32_t> unread;
        std::size_t item = 0;
        for (TBucket& b : reading) {
            std::vector<std::int32_t> kept;
            for (const std::int32_t m : b.Members) {
                if (ok[item++])
                    kept.push_back(m);
                else
                    unread.push_back(m);
            }
            settle(b.Members.size() - kept.size());
            const TDImage& any = file(b.Members[0]);
            if (b.Block >= any.BlockCount()) {
                // Read to the end and still the files listed: equal.
                b.Members = std::move(kept);
                if (HoldsAPair(b, keys)) {
                    settle(b.Members.size());
                    sets.push_back(std::move(b.Members));
                } else {
                    settle(b.Members.size());
                }
                continue;
            }
            // Split by the block just read; members stay in list order. The
            // SHA-256 decides: the two checksums are easily forged, and two
            // files that share them are still different files.
            const auto blockKey = [&](std::int32_t m) -> const TContentDigest& {
                const TDImage& f = file(m);
                return f.FBlockDigests[static_cast<std::size_t>(b.Block)];
            };
            std::stable_sort(kept.begin(), kept.end(),
                             [&](std::int32_t x, std::int32_t y) { return blockKey(x) < blockKey(y); });
            for (std::size_t s = 0; s < kept.size();) {
                std::size_t e = s + 1;
                while (e < kept.size() && blockKey(kept[e]) == blockKey(kept[s]))
                    ++e;
                TBucket next;
                next.Block = b.Block + 1;
                next.Members.assign(kept.begin() + static_cast<std::ptrdiff_t>(s),
                                    kept.begin() + static_cast<std::ptrdiff_t>(e));
                buckets.push_back(std::move(next));
                s = e;
            }
        }
        std::sort(unread.begin(), unread.end());
        if (hooks.Unread)
            for (const std::int32_t m : unread)
                hooks.Unread(file(m));
    }

    // The pairwise loop opens each group in the row of its first file.
    std::sort(sets.begin(), sets.end(), [](const auto& x, const auto& y) { return x[0] < y[0]; });
    for (const auto& set : sets)
        AddGroup(finder, files, set, keys);
}
