// Quavermint's audio layer: opens an audio file by its extension, reports its
// channel info and length, hands out its decoded samples, and mixes a decoding
// stream down to the 8000 Hz mono float feed of the acoustic fingerprint.
// FFmpeg does the work and stays inside this unit; every call leaves its
// outcome in an error code of the calling thread.
#pragma once

#include "platform/FileSystem.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace audio {

// Stream and mixer flag bits. Callers pass the same numbers for a plain decode
// (kUnicode | kStreamDecode), a fingerprint feed (... | kSampleFloat | kSampleMono)
// and the preview (kUnicode | kSampleFloat).
inline constexpr uint32_t kSample8Bits = 0x1;        // 8-bit unsigned samples
inline constexpr uint32_t kSampleMono = 0x2;         // downmix to one channel (averaging)
inline constexpr uint32_t kSampleFloat = 0x100;      // 32-bit float samples
inline constexpr uint32_t kMixerEnd = 0x10000;       // mixer ends with its source (always so here)
inline constexpr uint32_t kStreamDecode = 0x200000;  // decoding only, never played
inline constexpr uint32_t kMixerDownmix = 0x400000;  // source is mixed down to the mixer's channels
inline constexpr uint32_t kUnicode = 0x80000000;     // accepted for the callers' sake: paths are QStrings

// Error codes of our own, logged in decimal.
enum AudioError : int {
    kAudioOk = 0,
    kAudioErrorMemory = 1,      // out of memory
    kAudioErrorFileOpen = 2,    // missing, unreadable, or not a regular file
    kAudioErrorFormat = 3,      // no opener for the extension, or content of another kind
    kAudioErrorCodec = 4,       // no decoder for the stream's codec
    kAudioErrorDecode = 5,      // the audio stream cannot be decoded
    kAudioErrorPosition = 6,    // a position outside the stream, or a failed seek
    kAudioErrorNoOutput = 7,    // playback asked for, but there is no audio output device
    kAudioErrorHandle = 8,      // the call does not fit this stream (no stream, mixer already fed)
    kAudioErrorParameter = 9,   // an argument out of range
    kAudioErrorNoHandles = 10,  // the process has no file handle left
    kAudioErrorStopped = 11,    // the caller's Stop ended the open or the read
};

// Code of the last call of this thread that failed or succeeded (kAudioOk).
int lastError();
// Why the last open of a file on this thread failed: the system's error code,
// or qm::fs::kNotRegularFile; meaningful after kAudioErrorFileOpen,
// kAudioErrorNoHandles or kAudioErrorMemory from an open.
int lastSystemError();
// Sets this thread's code; for the layer's own units (the player).
void setLastError(int code);
// A short English text for a code, for logs and the probe tool.
const char* errorText(int code);

// Prepares the layer. Needs no audio hardware: decoding works on any machine,
// and only starting playback checks for an output device.
bool init();
// Counterpart of init(); streams still open stay valid.
void free();

// True when the path's extension has an opener (.mp3 .mp2 .mp1 .mpa .wav .ogg
// .aiff .aif .flac .wma .wv .mpc .aac .mp4 .ac3 .ape .tta .m4a .m4p .m4r,
// compared without regard to case).
bool hasOpener(const QString& path);

// A comment block larger than this is shown to FFmpeg without its comments,
// whose parser is quadratic in repeated names; the samples stay the same.
inline constexpr int64_t kCommentBlockBound = 64 * 1024;

// The bytes FFmpeg is shown of a file, read through the layer's own file
// reader: each (offset, size) pair is a seek and one read, and the results
// follow one another. A comment block larger than `commentBound` bytes is
// shown with a comment count of 0. For tests of that reader.
QByteArray readAsDemuxer(const QString& path, int64_t commentBound,
                         const std::vector<std::pair<int64_t, int>>& reads);

// The two ways the layer counts a length the container only estimates: the
// demuxer frame by frame, or a walk over the headers of a plain MP3.
enum class LengthCount { Demuxer, HeaderWalk };
// The file's length in frames at its own rate as that way counts it; -1 when
// that way does not count it. For tests that both give one length.
int64_t countedLength(const QString& path, LengthCount way);

struct ChannelInfo {
    uint32_t frequency = 0;           // sample rate of the samples handed out, Hz
    uint32_t channels = 0;            // channels of the samples handed out
    uint32_t flags = 0;               // kSample8Bits / kSampleFloat / kSampleMono / kStreamDecode
    uint32_t originalResolution = 0;  // bits per sample of the source; 0 for lossy codecs
    QString fileName;                 // the path the stream was opened from
};

class AudioMixer;
class AudioStream;

// The ways a stream can be opened: the demuxer at once, or (for a plain MP3)
// the frame headers first with the demuxer left until samples are asked for;
// Any is the header walk where it vouches for the file, else the demuxer.
enum class StreamOpen { Any, Demuxer, HeaderWalk };
// AudioStream::open the given way; HeaderWalk gives nullptr (kAudioErrorFormat)
// for a file the walk does not vouch for. For tests that both ways agree.
std::unique_ptr<AudioStream> openVia(const QString& path, uint32_t flags, StreamOpen way,
                                     const std::atomic<bool>* stop = nullptr);

// One opened audio file. A stream belongs to one thread at a time; different
// streams may be used from different threads at once.
class AudioStream {
public:
    // Opens the file with the opener its extension selects. Only regular files
    // are opened. Returns nullptr on failure; lastError() tells why. When
    // `stop` turns true (from any thread) the open, and later every read,
    // ends at FFmpeg's next check with kAudioErrorStopped: nothing is read
    // of the file then. The flag must outlive the stream.
    static std::unique_ptr<AudioStream> open(const QString& path, uint32_t flags,
                                             const std::atomic<bool>* stop = nullptr);
    ~AudioStream();
    AudioStream(const AudioStream&) = delete;
    AudioStream& operator=(const AudioStream&) = delete;

    ChannelInfo info() const;
    // The status of the file as opened (fstat of the stream's descriptor):
    // tells whether it is still the file that was listed under its name.
    bool fileStatus(qm::fs::FileStatus& status) const;
    float frequency() const;
    // Length and positions are counted in bytes of the samples this stream
    // hands out (its channels and sample size at its own rate).
    uint64_t lengthBytes() const;
    double bytesToSeconds(uint64_t bytes) const;
    uint64_t secondsToBytes(double seconds) const;
    uint64_t position() const;
    bool setPosition(uint64_t bytes);

    // Fills buffer with up to `bytes` bytes of samples (whole frames). Every
    // read is full until the audio ends; then the rest, then 0. -1 when the
    // stream turns out to be undecodable. A damaged packet is skipped.
    int64_t getData(void* buffer, uint32_t bytes);

    struct Impl;

private:
    explicit AudioStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
    friend class AudioMixer;
    friend std::unique_ptr<AudioStream> openVia(const QString&, uint32_t, StreamOpen, const std::atomic<bool>*);
};

// Resamples and mixes one decoding stream to a fixed rate and channel count.
// With one output channel, the source's channels are averaged (1/n each), so a
// dual-mono file gives exactly the samples of its mono original. It feeds
// analysis, not playback: its resampling filter is short, for speed.
class AudioMixer {
public:
    AudioMixer(uint32_t frequency, uint32_t channels, uint32_t flags);
    ~AudioMixer();
    AudioMixer(const AudioMixer&) = delete;
    AudioMixer& operator=(const AudioMixer&) = delete;

    // Plugs the source in; the mixer owns it from then on. One source only.
    bool addChannel(std::unique_ptr<AudioStream> source, uint32_t flags);
    ChannelInfo info() const;
    // The file status of the source (AudioStream::fileStatus); false without one.
    bool sourceFileStatus(qm::fs::FileStatus& status) const;
    // As AudioStream::getData: full reads until the end, then 0; -1 on error.
    int64_t getData(void* buffer, uint32_t bytes);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace audio
