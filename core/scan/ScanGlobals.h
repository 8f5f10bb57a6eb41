// The process-wide state that the scan thread, the batch run and their pool
// jobs share besides the finder: the stop flag, and the open fingerprint
// cache with the lock around every call into it. A unit of its own so that
// the record, the decode job and the compare job reach them without
// including the finder.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

class TStorage;

// The stop flag: set by the window (Stop, Esc, closing), cleared by the scan
// thread when a scan starts; every engine loop tests it.
extern std::atomic<bool> AbortScan;
// The open fingerprint cache, or none.
extern std::unique_ptr<TStorage> FingerprintCache;
// Held for every call into FingerprintCache while jobs may run.
extern std::mutex FingerprintCacheLock;
