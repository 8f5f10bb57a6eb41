// String-keyed hash tables of the engine: the fingerprint cache index (path
// -> entry) and the scan's size pre-grouping (size text -> group). Chains are
// indices into one flat item array, so a table allocates only when it grows,
// and enumeration yields the pairs in the order they were added.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

// Largest item count a table may be made or grown for.
constexpr uint32_t kMaxStringHashSize = 1073741824;

// The bucket count for an item count: the prime next to 1.5 times the
// smallest power of two (at least 32) that holds the count. Raises
// std::length_error above kMaxStringHashSize.
uint32_t GetGoodHashSize(uint64_t size);

struct TStringHashKV {
    QString Key;
    int64_t Value = 0;
};

// String -> 64-bit value. Keys are case-sensitive; adding a key twice keeps
// both items and lookups find the newer one. Not thread-safe: one thread at a
// time (callers hold their own lock).
class TStringHash {
public:
    class TStringHashEnumerator {
    public:
        explicit TStringHashEnumerator(const TStringHash& table) : FTable(table) {}
        bool MoveNext();
        const TStringHashKV& Current();

    private:
        const TStringHash& FTable;
        uint32_t FIndex = 0;
        TStringHashKV FPair;
    };

    // Room for itemCount items; when canGrow is false the next Add raises
    // "TStringHash.Add: Maximum size reached" instead of growing.
    TStringHash(uint32_t itemCount, bool canGrow);

    void Add(const QString& key, int64_t value);
    // False for a missing key, leaving value as it was.
    bool Find(const QString& key, int64_t& value) const;
    // Raises std::out_of_range "TStringHash.ValueOf: Key <key> does not exist".
    int64_t ValueOf(const QString& key) const;
    TStringHashEnumerator GetEnumerator() const { return TStringHashEnumerator(*this); }

    uint32_t Count() const { return FNextIndex - 1; }
    uint32_t Capacity() const { return FCapacity; }
    uint32_t BucketCount() const { return FBucketCount; }

private:
    struct TItem {
        uint32_t Next = 0;  // next item of the same bucket, 0 at the chain's end
        uint32_t Hash = 0;  // of the key: growth needs no rehashing, lookups skip most compares
        QString Key;
        int64_t Value = 0;
    };

    static uint32_t hashOf(const QString& key);
    const TItem* findItem(const QString& key) const;
    void grow();
    void resetBuckets(uint32_t itemCount);

    std::vector<uint32_t> FBuckets;  // newest item of each bucket, 0 when empty
    bool FCanGrow;
    uint32_t FNextIndex = 1;
    std::vector<TItem> FItems;  // item 0 is the chains' end and holds no key
    uint32_t FBucketCount = 0;
    uint32_t FCapacity = 0;  // largest usable item index
};

// String -> object. An owning table deletes every object it was given when
// it is destroyed (each object once, whatever the growth); a table that does
// not own them leaves them alone. The objects are kept by pointer in the
// inner table's values.
template <class T>
class TStringObjectHash {
public:
    struct TStringObjectHashKV {
        QString Key;
        T* Object = nullptr;
    };

    class TStringObjectHashEnumerator {
    public:
        explicit TStringObjectHashEnumerator(const TStringHash& table) : FInner(table) {}
        bool MoveNext() { return FInner.MoveNext(); }
        const TStringObjectHashKV& Current()
        {
            const TStringHashKV& kv = FInner.Current();
            FPair.Key = kv.Key;
            FPair.Object = toObject(kv.Value);
            return FPair;
        }

    private:
        TStringHash::TStringHashEnumerator FInner;
        TStringObjectHashKV FPair;
    };

    TStringObjectHash(uint32_t itemCount, bool ownsObjects, bool canGrow)
        : FHash(itemCount, canGrow), FOwnsObjects(ownsObjects)
    {
    }
    ~TStringObjectHash()
    {
        if (FOwnsObjects)
            ForEach([](const QString&, T* object) { delete object; });
    }
    TStringObjectHash(const TStringObjectHash&) = delete;
    TStringObjectHash& operator=(const TStringObjectHash&) = delete;

    // An owning table takes the object over, also when Add raises.
    void Add(const QString& key, T* object)
    {
        try {
            FHash.Add(key, toValue(object));
        } catch (...) {
            if (FOwnsObjects)
                delete object;
            throw;
        }
    }
    bool Find(const QString& key, T*& object) const
    {
        int64_t value;
        if (!FHash.Find(key, value))
            return false;
        object = toObject(value);
        return true;
    }
    T* ValueOf(const QString& key) const { return toObject(FHash.ValueOf(key)); }
    TStringObjectHashEnumerator GetEnumerator() const { return TStringObjectHashEnumerator(FHash); }

    // Every pair in the order added.
    void ForEach(const std::function<void(const QString&, T*)>& callback) const
    {
        auto e = FHash.GetEnumerator();
        while (e.MoveNext())
            callback(e.Current().Key, toObject(e.Current().Value));
    }

    uint32_t Count() const { return FHash.Count(); }
    bool OwnsObjects() const { return FOwnsObjects; }

private:
    static int64_t toValue(T* object) { return int64_t(reinterpret_cast<intptr_t>(object)); }
    static T* toObject(int64_t value) { return reinterpret_cast<T*>(intptr_t(value)); }

    TStringHash FHash;
    bool FOwnsObjects;
};
