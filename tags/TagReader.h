// The shape every format reader of the tag front end shares: one load entry
// over a byte source, one result, and the reason of the last failure. Each
// reader keeps its own result codes; the front end only needs `Loaded`.
#pragma once

#include "tags/ByteSource.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>

namespace qm::tags {

enum TTagFormat : uint8_t {
    tfNone = 0,
    tfAPEv2 = 2,
    tfFlac = 3,
    tfID3v1 = 4,
    tfID3v2 = 5,
    tfMP4 = 6,
    tfOgg = 7,
    tfWAV = 8,
    tfWMA = 9,
};

// What one load of one reader came to.
struct TTagReadResult {
    int Code = 0;          // the reader's own result code
    bool Loaded = false;   // the reader holds items for the front end
};

// A load stopped because the file holds more items than one load keeps.
// Not a ReadError: no reader's own recovery from a damaged item may swallow it.
class TooManyItemsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A load ended early because its caller asked it to (the scan's Stop).
class LoadStoppedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TTagReader {
public:
    // The most items (frames, comments, atoms, attributes, blocks) one load
    // of a file keeps, all its readers together when they share
    // SharedItemCount. Each item costs a few hundred bytes beside its own
    // bytes, so a crafted tag of millions of tiny items would otherwise take
    // gigabytes and many seconds; real files hold a few hundred at most.
    static constexpr size_t kMaxLoadedItems = 100000;
    // The largest single value (an item, an attribute) a load reads. Real
    // pictures are a few megabytes; a value of gigabytes that a crafted
    // file claims would otherwise be read and held whole. A larger value is
    // passed over unread, and the load notes that it did.
    static constexpr uint64_t kMaxValueBytes = 64u << 20;

    virtual ~TTagReader() = default;

    virtual TTagFormat Format() const = 0;
    // Empties the reader's items and fields.
    virtual void Clear() = 0;

    // Reads the file behind `source` from its start. Never throws: a read
    // that fails leaves `Loaded` false, gives the reader's failure code and
    // keeps the reason in LastError. Items read before the failure stay.
    TTagReadResult Load(ByteSource& source, const QString& fileName = {});
    // Opens the file and loads it; a missing or unreadable file gives the
    // reader's own code for that.
    int LoadFromFile(const QString& fileName);

    QString FileName;
    bool Loaded = false;
    // Why the last load failed to read the file (a damaged or cut-short
    // structure, a file that cannot be opened), or passed over a part of a
    // tag it could not read while it kept the rest (Loaded may then be
    // true); empty after a load that read the whole of what it found, and
    // when the file is simply not of this format.
    QString LastError;
    // Notes a part of the tag the load passed over because it is damaged;
    // the first such reason is kept.
    void passedOver(const QString& why);
    // Set by a caller that may want a long load to end early: a load that
    // finds it set before an item stops with the reason "the load was
    // stopped".
    const std::atomic<bool>* StopFlag = nullptr;
    // Set by a caller that loads one file with several readers (the front
    // end): the items of every load that shares it count against one limit,
    // so that a file of several tags keeps no more than one tag could. A
    // load then adds to it rather than counting from zero.
    size_t* SharedItemCount = nullptr;

protected:
    // The reader's own load, from the source's start. May throw ReadError.
    virtual int read(ByteSource& source, const QString& fileName) = 0;
    // The code of a load that threw.
    virtual int failureCode() const = 0;
    // The code of a file that is missing or cannot be opened.
    virtual int cannotOpenCode(bool fileExists) const = 0;
    // What such a file leaves in the reader (by default: nothing), and its code.
    virtual int openFailed(const QString& fileName, bool fileExists);
    // Keeps the reason of a failure the reader handles itself and returns
    // its code.
    int failed(int code, const std::exception& error);
    // Called for each item a load keeps, before it is made; throws
    // TooManyItemsError past kMaxLoadedItems (of this load, or of all the
    // loads sharing SharedItemCount), and LoadStoppedError once the stop
    // flag is set. Nothing outside a load counts.
    void countLoadedItem();
    // The same for `items` items at once (the lines of one text, say).
    void countLoadedItems(size_t items);

private:
    bool m_loading = false;
    size_t m_loadedItems = 0;
};

} // namespace qm::tags
