// The shape every format reader of the tag front end shares: one load entry
// over a byte source, one result, and the reason of the last failure. Each
// reader keeps its own result codes; the front end only needs `Loaded`.
#pragma once

#include "tags/ByteSource.h"

#include <QString>

#include <cstdint>
#include <exception>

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

class TTagReader {
public:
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
};

} // namespace qm::tags
