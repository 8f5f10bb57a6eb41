// Fixed pools of large work areas, made once and lent to the jobs that run
// at the same time: decoded-sample blocks, content blocks, and (in
// QMMemPools) fingerprint and FFT contexts. A pool never grows and never
// hands out nothing in disguise: Acquire returns null when every item is
// lent, and AcquireWait waits for a release or for the caller to give up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

template <class T>
class TBlockPool {
public:
    using Pointer = typename std::unique_ptr<T>::pointer;

    TBlockPool(const TBlockPool&) = delete;
    TBlockPool& operator=(const TBlockPool&) = delete;
    virtual ~TBlockPool() = default;

    // The first free item (lowest index first), or null when all are lent.
    Pointer Acquire()
    {
        Pointer item = nullptr;
        {
            std::lock_guard lock(FLock);
            for (std::size_t i = 0; i < FItems.size(); ++i) {
                if (!FInUse[i]) {
                    FInUse[i] = true;
                    item = FItems[i].get();
                    break;
                }
            }
        }
        // The item is ours from here on; preparing it needs no lock.
        if (item)
            Prepare(item);
        return item;
    }

    // Like Acquire, but waits for a release while every item is lent.
    // shouldStop, when given, is asked about every 50 ms; the wait ends with
    // null once it says so.
    Pointer AcquireWait(const std::function<bool()>& shouldStop = {})
    {
        for (;;) {
            if (Pointer item = Acquire())
                return item;
            if (shouldStop && shouldStop())
                return nullptr;
            std::unique_lock lock(FLock);
            FReleased.wait_for(lock, std::chrono::milliseconds(50), [this] { return HasFreeLocked(); });
        }
    }

    // Gives an item back. Releasing a free item or one of another pool
    // changes nothing.
    void Release(Pointer item)
    {
        {
            std::lock_guard lock(FLock);
            for (std::size_t i = 0; i < FItems.size(); ++i) {
                if (FItems[i].get() == item) {
                    if (!FInUse[i])
                        return;
                    FInUse[i] = false;
                    break;
                }
            }
        }
        FReleased.notify_one();
    }

    int Count() const { return int(FItems.size()); }

    int FreeCount() const
    {
        std::lock_guard lock(FLock);
        int free = 0;
        for (bool used : FInUse)
            free += used ? 0 : 1;
        return free;
    }

protected:
    // Makes count + 1 items with make(): a pool made with count n holds n + 1.
    TBlockPool(int count, const std::function<std::unique_ptr<T>()>& make)
    {
        const int items = count < 0 ? 1 : count + 1;
        FItems.reserve(std::size_t(items));
        for (int i = 0; i < items; ++i)
            FItems.push_back(make());
        FInUse.assign(FItems.size(), false);
    }

    // Called on every item handed out, before its user sees it.
    virtual void Prepare(Pointer) {}

private:
    bool HasFreeLocked() const
    {
        for (bool used : FInUse)
            if (!used)
                return true;
        return false;
    }

    mutable std::mutex FLock;  // guards FInUse (FItems is fixed after construction)
    std::condition_variable FReleased;
    std::vector<std::unique_ptr<T>> FItems;
    std::vector<bool> FInUse;
};

// An item lent by a pool, given back when the lease ends.
template <class Pool>
class TPoolLease {
public:
    using Pointer = typename Pool::Pointer;

    TPoolLease() = default;
    TPoolLease(Pool& pool, Pointer item) : FPool(&pool), FItem(item) {}
    TPoolLease(TPoolLease&& other) noexcept
        : FPool(std::exchange(other.FPool, nullptr)), FItem(std::exchange(other.FItem, nullptr))
    {
    }
    TPoolLease& operator=(TPoolLease&& other) noexcept
    {
        if (this != &other) {
            reset();
            FPool = std::exchange(other.FPool, nullptr);
            FItem = std::exchange(other.FItem, nullptr);
        }
        return *this;
    }
    TPoolLease(const TPoolLease&) = delete;
    TPoolLease& operator=(const TPoolLease&) = delete;
    ~TPoolLease() { reset(); }

    Pointer get() const { return FItem; }
    explicit operator bool() const { return FItem != nullptr; }

    void reset()
    {
        if (FPool && FItem)
            FPool->Release(FItem);
        FPool = nullptr;
        FItem = nullptr;
    }

private:
    Pool* FPool = nullptr;
    Pointer FItem = nullptr;
};

// Blocks of a fixed number of floats, handed out with whatever their last
// user left in them.
class TFloatArrayPool : public TBlockPool<float[]> {
public:
    TFloatArrayPool(int count, std::size_t floats);
    std::size_t BlockSize() const { return FSize; }

private:
    std::size_t FSize;
};

// Blocks of a fixed number of bytes, handed out as their last user left them.
class TByteArrayPool : public TBlockPool<std::uint8_t[]> {
public:
    TByteArrayPool(int count, std::size_t bytes);
    std::size_t BlockSize() const { return FSize; }

private:
    std::size_t FSize;
};
