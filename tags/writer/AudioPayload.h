// The audio bytes of a file, as opposed to its tags: what saving tags must
// never change. Each container is walked just far enough to find them: the
// stream after an MP3's or APE's leading and trailing tags, a FLAC's frames
// after the metadata blocks, an Ogg file's audio pages, an MP4's mdat, a
// WAVE's data chunk, an AIFF's SSND chunk, an ASF data object.
#pragma once

#include <QByteArray>
#include <QString>

namespace qm::tags {

// A SHA-256 over the audio bytes of the open file `fd` (read with pread, the
// offset is left alone). False with the reason in `error` when the container
// is not one of the above or is cut short. `bareStream`, when given, is set
// for a file that is one stream between its tags (MP3, APE, WavPack...):
// the digest then covers all a decoder reads, its frame headers and any
// length header included, so equal digests mean audio of equal length.
bool AudioPayloadDigest(int fd, QByteArray& digest, QString& error, bool* bareStream = nullptr);

// How many ID3v2 tags the open file `fd` starts with, one right after the
// other (pread, the offset is left alone).
int LeadingID3v2TagCount(int fd);

} // namespace qm::tags
