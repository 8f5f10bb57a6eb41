// The string hash table.
#include "core/services/StringHash.h"

#include "core/services/SuperFastHash.h"

#include <array>

namespace {

// Primes about 1.5 times the powers of two 2^5 .. 2^30.
constexpr std::array<uint32_t, 26> kPrimes = {
    53,       97,       193,      389,       769,       1543,      3079,      6151,      12289,
    24593,    49157,    98317,    196613,    393241,    786433,    1572869,   3145739,   6291469,
    12582917, 25165843, 50331653, 100663319, 201326611, 402653189, 805306457, 1610612741,
};

} // namespace

uint32_t GetGoodHashSize(uint64_t size)
{
    // The limit also keeps the loop below in bounds: 32 shifted by 25 is 2^30, so the largest
    // accepted size ends on index 25, the last prime.
    if (size > kMaxStringHashSize)
        throw std::length_error("GetGoodHashSize: Only data sizes up to " + std::to_string(kMaxStringHashSize) +
                                " are supported");
    size_t i = 0;
    // Size 32 stays at index 0 and gives 53; size 33 moves to index 1, since 64 is the first power
    // that holds it, and gives 97.
    while ((uint64_t(32) << i) < size)
        ++i;
    return kPrimes[i];
}

TStringHash::TStringHash(uint32_t itemCount, bool canGrow)
    : FCanGrow(canGrow)
{
    // Runs first because it rejects an oversized itemCount before the item array is allocated.
    resetBuckets(itemCount);
    FItems.resize(size_t(itemCount) + 1);
    FItems[0].Value = -1;
    FCapacity = itemCount;
}

void TStringHash::resetBuckets(uint32_t itemCount)
{
    // Even a count of 0 yields 53 buckets, so the modulo by FBucketCount never divides by zero.
    const uint32_t count = GetGoodHashSize(itemCount);
    FBuckets.assign(count, 0);
    FBucketCount = count;
}

uint32_t TStringHash::hashOf(const QString& key)
{
    // The key's UTF-16 units as little-endian bytes.
    return SuperFastHash(key.utf16(), int32_t(key.size() * 2));
}

// Rebuilds every chain, because a hash falls into a different bucket once the bucket count
// changes. A table made for 10 items has 11 slots and grows to 23, so its capacity becomes 22.
void TStringHash::grow()
{
    // At most 2^30 + 1 items exist, so the new length fits 32 bits; above
    // 2^30 GetGoodHashSize raises before anything changes.
    const uint32_t newLength = uint32_t(FItems.size() * 2 + 1);
    std::vector<uint32_t> buckets(GetGoodHashSize(newLength), 0);
    FItems.resize(newLength);
    FBuckets.swap(buckets);
    FBucketCount = uint32_t(FBuckets.size());
    FItems[0].Value = -1;
    FCapacity = uint32_t(newLength - 1);
    // Relinking in ascending index order puts the newest item at the head again, so duplicate keys
    // still resolve to the latest one after growth.
    for (uint32_t i = 1; i < FNextIndex; ++i) {
        uint32_t& head = FBuckets[FItems[i].Hash % FBucketCount];
        FItems[i].Next = head;
        head = i;
    }
}

void TStringHash::Add(const QString& key, int64_t value)
{
    // FNextIndex is the next free slot. With capacity 2, the adds at 1 and 2 fit and the third, at
    // 3, triggers growth or the error.
    if (FCapacity < FNextIndex) {
        if (!FCanGrow)
            throw std::length_error("TStringHash.Add: Maximum size reached");
        grow();
    }
    const uint32_t hash = hashOf(key);
    // Taken only after grow, which replaces both arrays and would leave earlier references
    // dangling.
    uint32_t& head = FBuckets[hash % FBucketCount];
    TItem& item = FItems[FNextIndex];
    item.Next = head;
    item.Hash = hash;
    item.Key = key;
    item.Value = value;
    head = FNextIndex++;
}

// The returned pointer leads into FItems, so it holds only until the next growth.
const TStringHash::TItem* TStringHash::findItem(const QString& key) const
{
    const uint32_t hash = hashOf(key);
    for (uint32_t i = FBuckets[hash % FBucketCount]; i != 0; i = FItems[i].Next)
        if (FItems[i].Hash == hash && FItems[i].Key == key)
            return &FItems[i];
    return nullptr;
}

bool TStringHash::Find(const QString& key, int64_t& value) const
{
    const TItem* item = findItem(key);
    if (item == nullptr)
        return false;
    value = item->Value;
    return true;
}

int64_t TStringHash::ValueOf(const QString& key) const
{
    const TItem* item = findItem(key);
    if (item == nullptr)
        throw std::out_of_range("TStringHash.ValueOf: Key " + key.toStdString() + " does not exist");
    return item->Value;
}

bool TStringHash::TStringHashEnumerator::MoveNext()
{
    // FIndex starts at 0, the slot without a key, so the first call lands on item 1. With two
    // items it steps to 1 and 2, then returns false and stays on 2.
    if (FIndex + 1 >= FTable.FNextIndex)
        return false;
    ++FIndex;
    return true;
}

// The reference is to the enumerator's own pair, which the next call overwrites.
const TStringHashKV& TStringHash::TStringHashEnumerator::Current()
{
    const TItem& item = FTable.FItems[FIndex];
    FPair.Key = item.Key;
    FPair.Value = item.Value;
    return FPair;
}
