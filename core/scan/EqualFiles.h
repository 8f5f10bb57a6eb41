// The groups of the "File Size" and "100% Identical Files" methods, built
// from the files' sizes and content-block hashes instead of testing every
// pair of a size class: files of one size are bucketed by their first block,
// a bucket that still holds candidates is split by the next block, and so on
// to the end of the files. Each file is read at most once per block, however
// many files share its size, and the groups come out as the pairwise loop of
// the scan thread built them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TByteArrayPool;
class TDFinder;
class TDImage;
class TThreadPool;

using TImageList = std::vector<std::unique_ptr<TDImage>>;

struct TEqualFilesHooks {
    // On the calling thread before each run of reads is handed to a worker
    // and before each size class; true ends the grouping with the groups of
    // the classes settled so far.
    std::function<bool()> Stopped;
    // A file that could not be read to its end, or that changed since it was
    // listed: it takes no further part. Called on the calling thread, once
    // per file, in list order within each round of reads.
    std::function<void(TDImage&)> Unread;
    // How many files are settled (in a group or known to be in none).
    std::function<void(std::int64_t settled)> Settled;
};

// Groups `files` (the scan's list, in list order) by equal size (findMode
// fmFileSize) or by equal content (fmIdenticalFiles) with the group rule of
// AddPair, exactly as comparing every file i with every later file j of its
// size (skipping pairs of one folder whose self-scan is off, and pairs
// grouped together already) would: the same groups, numbers, members, order
// and similarities. Content blocks are read on the pool's workers through
// blocks of `blocks`; each group's files have been read to their end and
// found still the files listed.
void GroupEqualFiles(TDFinder& finder, const TImageList& files, int findMode, TByteArrayPool& blocks,
                     TThreadPool& pool, const TEqualFilesHooks& hooks);

// Files i and j may be compared: not both in one listed folder whose
// self-scan is off.
bool MayCompare(const TDImage& a, const TDImage& b);
