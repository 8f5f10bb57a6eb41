// The engine's process globals, defined together in one unit: objects of one
// unit are destroyed in the reverse order of their definition, and the
// finder's destructor frees the cache under its lock, so the cache and the
// lock are defined first and outlive the finder at exit.
#include "core/scan/ScanGlobals.h"

#include "core/scan/DFinder.h"
#include "core/storage/Storage.h"

std::mutex FingerprintCacheLock;
std::unique_ptr<TStorage> FingerprintCache;
std::atomic<bool> AbortScan{false};
std::unique_ptr<TDFinder> Finder;
