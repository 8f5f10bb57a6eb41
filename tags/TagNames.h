// The common tag names of the merged tag list and the fixed maps between
// them and the identifiers of ID3v2 frames, MP4 atoms, RIFF INFO items and
// WMA attributes. Forward maps drive the importers of the tag front end;
// reverse maps find the item to delete for a merged tag.
#pragma once

#include "tags/ID3v2Reader.h"
#include "tags/MP4Reader.h"

#include <QString>
#include <QStringView>

#include <array>

namespace qm::tags {

// The 100 common names, in alphabetical order.
extern const std::array<const char16_t*, 100> CommonTagNames;

// Forward lookups compare the identifier exactly, case included, in table
// order; no match gives an empty text.
QString ID3v2FrameIDToTagName(const TFrameID& id);
QString ID3v2FrameToTagName(QStringView frame);
QString MP4AtomIDToTagName(const TMP4AtomID& id);
QString MP4AtomToTagName(QStringView atom);
QString RIFFInfoToTagName(QStringView info);
QString WMAAttributeToTagName(QStringView attribute);

// Reverse lookups put the name in upper case (a-z only), then compare it
// exactly with the common names in table order.
QString TagNameToID3v2Frame(QStringView name);
QString TagNameToMP4Atom(QStringView name);
QString TagNameToWMAAttribute(QStringView name);

// The tables themselves, for tests and tools: identifier, common name.
struct TTagNamePair {
    const char16_t* Identifier;
    const char16_t* Name;
};
extern const std::array<TTagNamePair, 53> ID3v2TagNames;
extern const std::array<TTagNamePair, 40> MP4TagNames;
extern const std::array<TTagNamePair, 34> RIFFInfoTagNames;
extern const std::array<TTagNamePair, 67> WMATagNames;

} // namespace qm::tags
