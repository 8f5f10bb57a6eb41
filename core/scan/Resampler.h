// Where the engine meets the audio layer: opening a file by its extension, the
// decode job that turns a file into its acoustic fingerprint (decoded to
// 8000 Hz mono float, 30 seconds after the leading silence), and the audio
// attributes of the other compare methods.
#pragma once

#include "core/fingerprint/QMMemPools.h"
#include "core/scan/UnreadFiles.h"
#include "core/services/ThreadPool.h"
#include "platform/AudioLayer.h"

#include <QString>

#include <cstdint>
#include <memory>

class TDImage;
class TScanHost;

// Stream flags of the engine's opening of a file; the decode job's mixer
// turns the same stream into 8000 Hz float mono.
inline constexpr uint32_t kPlainDecodeFlags = audio::kUnicode | audio::kStreamDecode;
// The fingerprint feed: 8000 Hz, one channel, float, ending with its source.
inline constexpr uint32_t kFingerprintMixerRate = 8000;
inline constexpr uint32_t kFingerprintMixerFlags = audio::kStreamDecode | audio::kMixerEnd | audio::kSampleFloat;
// Bytes asked of the mixer per read: exactly one pooled float block, so a
// read can never run past the block it lands in.
inline constexpr uint32_t kDecodeReadBytes = static_cast<uint32_t>(kDecodeBlockFloats * sizeof(float));
// Files shorter than this many seconds take no part in the acoustic compare.
inline constexpr int32_t kMinimumFingerprintSeconds = 30;

// Opens the file with the opener its extension selects; null for an unknown
// extension or a failed open (audio::lastError() tells why).
std::unique_ptr<audio::AudioStream> OpenAudioStream(const QString& path, uint32_t flags);

// The decode job of one file: reads its attributes, decodes it and computes
// its fingerprint. It leaves the file either with attributes, a fingerprint
// and FChannels != 0, or with FChannels = 0 (too short, undecodable, not
// enough sound after the leading silence, or not read: then it is counted in
// the finder's FUnreadFiles). A file that is not the one listed (another file
// put in its place, or written to, since) is not read: its fingerprint would
// be kept under the listed size and time.
class TResampler {
public:
    // crc becomes the file's FCRC. With storeIntoCache the result goes into
    // the open fingerprint cache (batch runs, and projects that name a cache).
    TResampler(TDImage& file, uint32_t crc, bool storeIntoCache);

    void DecodeAndFingerprint();

    // The job for the pool; it owns its job object.
    static TPoolJob Job(TDImage& file, uint32_t crc, bool storeIntoCache);

private:
    void Decode();
    // False when the file changed while it was decoded.
    bool Fingerprint(std::unique_ptr<audio::AudioStream>& stream);

    TDImage& FImage;
    bool FStoreIntoCache;
};

// Whether the decode jobs of a run keep their results in the open fingerprint
// cache: always in a batch run, otherwise when the window's project names a
// cache. Decided once per run on the scan thread and handed to each job, so
// that no job reads the window's state.
bool DecodeJobsStoreIntoCache(const TScanHost& host);

// When OpenAudioStream failed with the layer's code audioError because the
// file itself could not be opened (rather than its content not decoding),
// why; false otherwise.
bool UnreadReasonOfOpen(int audioError, TUnreadReason& reason);
// Counts the file among those the run could not read (the global Finder's
// FUnreadFiles) and logs why.
void NoteUnreadFile(const TDImage& file, TUnreadReason reason);

// The audio attributes and the size of a file for the identical-content,
// file-size and tag methods, on the scan thread. False when the file is to
// leave the scan: unopenable (stream is null), of duration 0, or not the file
// that was listed (another file in its place, or written to since: then
// FChanged is set).
bool ReadAudioAttributes(audio::AudioStream* stream, TDImage& file);

// The bit rate in kbit/s of the file's audio data over `seconds` (above 0),
// halves to even. Tags, pictures and container chunks are no sound: counted,
// a copy with a large cover would rank above a better copy without one. A
// file whose audio bytes cannot be told, or that is no longer the listed
// file, is figured from its listed size. Reads the file; every way a file
// gets its attributes (decoding, the attribute reader, a cache entry of an
// older build) takes its figure from here. `measured` (when given) tells
// whether the listed file could be opened and read.
int32_t AudioBitRate(const TDImage& file, int32_t seconds, bool* measured = nullptr);
