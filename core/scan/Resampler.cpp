// The decode job and the audio attributes.
#include "core/scan/Resampler.h"

#include "core/scan/DFinder.h"
#include "core/scan/ScanGlobals.h"
#include "core/scan/DImage.h"
#include "core/services/Log.h"
#include "core/fingerprint/QMMemPools.h"
#include "core/scan/ScanHost.h"
#include "core/fingerprint/SoundPrint.h"
#include "core/storage/Storage.h"
#include "core/services/VXGlobals.h"
#include "core/services/VXUtils.h"
#include "platform/MediaInfoLib.h"
#include "tags/AudioDataSize.h"
#include "tags/ByteSource.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>

namespace {

QString Quoted(const QString& text)
{
    return u'"' + text + u'"';
}

// A number a file's header claims, as the 32-bit fields it goes into hold it:
// a damaged or crafted header may claim any value, and a conversion of one
// out of range is undefined.
int32_t HeaderInteger(double value, int32_t most = std::numeric_limits<int32_t>::max())
{
    if (!(value > 0))  // NaN too
        return 0;
    return static_cast<int32_t>(std::trunc(std::min(value, double(most))));
}

// Whole seconds of a claimed duration. The fingerprint is given the length
// times 30 in 32 bits: a longer claim is kept at what that holds, some 828
// days, so such a file is still fingerprinted and compared, never by a
// wrapped length.
int32_t WholeSeconds(double seconds)
{
    return HeaderInteger(seconds, std::numeric_limits<int32_t>::max() / 30);
}

// What a stream tells of its source.
struct TStreamAttributes {
    uint32_t Channels = 0;
    int32_t BitsPerSample = 16;
    int32_t SampleRate = 0;
    int32_t Length = 0;  // whole seconds
};

// The decode job counts only the low 16 bits of the source resolution; the
// attribute reader takes all 32.
TStreamAttributes StreamAttributes(const audio::AudioStream& stream, bool lowResolutionBits)
{
    // A length the layer could not count for lack of memory would make the
    // file look too short; the run must know it was not read.
    const uint64_t lengthBytes = stream.lengthBytes();
    if (audio::lastError() == audio::kAudioErrorMemory)
        throw std::bad_alloc();
    const audio::ChannelInfo info = stream.info();
    TStreamAttributes a;
    a.Channels = info.channels;
    const uint32_t resolution = lowResolutionBits ? (info.originalResolution & 0xFFFFu) : info.originalResolution;
    if (resolution != 0)
        a.BitsPerSample = static_cast<int32_t>(resolution);
    else if (info.flags & audio::kSample8Bits)
        a.BitsPerSample = 8;
    else if (info.flags & audio::kSampleFloat)
        a.BitsPerSample = 32;
    else
        a.BitsPerSample = 16;
    a.SampleRate = HeaderInteger(stream.frequency());
    a.Length = WholeSeconds(stream.bytesToSeconds(lengthBytes));
    return a;
}

// kbit/s from a byte count over the duration, halves to even. Only for a
// duration above 0.
int32_t BitRate(int64_t size, int32_t seconds)
{
    return HeaderInteger(std::nearbyint(static_cast<double>(size) * 8.0 / (seconds * 1000.0)));
}

// A MediaInfo number: the integer it starts with ("30023.000" gives 30023,
// as some library versions write decimals). A text that does not start with a
// digit is not a number of this file and fails the call.
int64_t MediaInfoInteger(const QString& text, const char* parameter)
{
    qsizetype end = 0;
    while (end < text.size() && text[end].isDigit() && text[end].unicode() < 128)
        ++end;
    bool ok = false;
    const int64_t value = end > 0 ? text.left(end).toLongLong(&ok) : 0;
    if (!ok)
        throw std::runtime_error(std::string("Invalid ") + parameter + " value \"" + text.toStdString() + "\"");
    return value;
}

// Protected AAC and ringtone containers: their attributes come from MediaInfo,
// and read is the status of the file it read. False when the library is not
// installed or cannot open the file.
bool ReadMediaInfoAttributes(TDImage& f, qm::fs::FileStatus& read)
{
    const mediainfo::MediaInfoLibrary& library = mediainfo::MediaInfoLibrary::shared();
    if (!library.isLoaded())
        return false;
    mediainfo::MediaInfoFile info(library);
    // Without an open file nothing would tell whose attributes these are.
    if (!info.open(f.FullName()))
        return false;
    const auto get = [&](const char* parameter) {
        return info.get(mediainfo::kStreamAudio, 0, QString::fromLatin1(parameter));
    };
    QString text = get("Channel(s)");
    if (!text.isEmpty())
        f.FChannels = static_cast<uint8_t>(MediaInfoInteger(text, "Channel(s)") & 0xFF);
    text = get("Duration");
    if (!text.isEmpty())
        f.FLength = WholeSeconds(MediaInfoInteger(text, "Duration") / 1000.0);
    text = get("BitRate");
    if (!text.isEmpty())
        f.FBitrate = HeaderInteger(std::nearbyint(MediaInfoInteger(text, "BitRate") / 1000.0));
    text = get("SamplingRate");
    if (!text.isEmpty())
        f.FSampleRate = HeaderInteger(double(MediaInfoInteger(text, "SamplingRate")));
    text = get("BitDepth");
    f.FBitsPerSample = text.isEmpty() ? 16 : static_cast<int32_t>(MediaInfoInteger(text, "BitDepth"));
    if (!info.fileStatus(read))
        read = qm::fs::FileStatus();
    return true;
}

} // namespace

std::unique_ptr<audio::AudioStream> OpenAudioStream(const QString& path, uint32_t flags)
{
    // The layer refuses extensions it has no opener for, as the engine wants.
    // A Stop ends the open and the reads at once; the file is then not read.
    return audio::AudioStream::open(path, flags, &AbortScan);
}

TResampler::TResampler(TDImage& file, uint32_t crc, bool storeIntoCache)
    : FImage(file)
    , FStoreIntoCache(storeIntoCache)
{
    FImage.FCRC = crc;
}

TPoolJob TResampler::Job(TDImage& file, uint32_t crc, bool storeIntoCache)
{
    auto job = std::make_shared<TResampler>(file, crc, storeIntoCache);
    return [job] { job->DecodeAndFingerprint(); };
}

void TResampler::DecodeAndFingerprint()
{
    TDImage& f = FImage;
    if (Finder)
        ++Finder->FProgress;
    LogIfEnabled(QStringLiteral("Loading ") + Quoted(f.DisplayName()));
    try {
        Decode();
    } catch (const std::bad_alloc&) {
        // The file is fine; the run was short of memory.
        f.FChannels = 0;
        NoteUnreadFile(f, TUnreadReason::NoMemory);
    }
}

void TResampler::Decode()
{
    TDImage& f = FImage;
    const QString name = f.DisplayName();
    std::unique_ptr<audio::AudioStream> stream = OpenAudioStream(f.FullName(), kPlainDecodeFlags);
    if (!stream) {
        const int error = audio::lastError();
        if (error == audio::kAudioErrorStopped)
            return;  // stopped: the file is not read, and nothing is wrong with it
        LogIfEnabled(QStringLiteral("*** ERROR Loading *** ") + Quoted(name) + QStringLiteral("; Error: ") +
                     QString::number(error));
        TUnreadReason reason;
        if (UnreadReasonOfOpen(error, reason))
            NoteUnreadFile(f, reason);
        return;
    }
    // The stream decodes the file it opened; its fingerprint may be kept
    // under the size and time listed for the name only when the two are one
    // file. Another file renamed over the listed one in between would
    // otherwise leave its fingerprint in the cache under the listed file's
    // size and time, and every later run would trust that record.
    qm::fs::FileStatus opened;
    if (!stream->fileStatus(opened) || !f.IsListedFile(opened)) {
        NoteUnreadFile(f, TUnreadReason::Changed);
        return;
    }
    if (AbortScan)
        return;

    const TStreamAttributes a = StreamAttributes(*stream, true);
    f.FChannels = static_cast<uint8_t>(a.Channels);
    f.FSampleRate = a.SampleRate;
    f.FLength = a.Length;
    if (f.FLength < kMinimumFingerprintSeconds) {
        f.FChannels = 0;
        return;
    }
    f.FBitsPerSample = a.BitsPerSample;
    f.FBitrate = AudioBitRate(f, f.FLength);

    bool changed = false;
    try {
        changed = !Fingerprint(stream);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        LogIfEnabled(QStringLiteral("*** ERROR Loading *** ") + Quoted(name) + QStringLiteral(" :") +
                     QString::fromUtf8(e.what()));
        f.FChannels = 0;
        return;
    }
    if (changed) {
        f.FChannels = 0;
        NoteUnreadFile(f, TUnreadReason::Changed);
        return;
    }
    if (f.FChannels == 0)
        return;

    LogIfEnabled(QStringLiteral("Loaded ") + Quoted(name));
    if (FStoreIntoCache) {
        std::lock_guard lock(FingerprintCacheLock);
        if (FingerprintCache)
            FingerprintCache->Store(f);  // a failed store only costs a decode next time
    }
    if (Finder) {
        f.FState = Finder->IsInFlaggedFolder(f.FolderName(), kFolderNoSelfScanBit) ? 1 : 0;
        f.FFolderIndex = Finder->FolderIndex(name);
    }
}

bool TResampler::Fingerprint(std::unique_ptr<audio::AudioStream>& stream)
{
    TDImage& f = FImage;
    if (!FloatPool || !PIDPool)
        throw std::runtime_error("The decoding work areas are not set up.");
    const auto stop = [] { return AbortScan.load(); };
    TPoolLease<TFloatArrayPool> block(*FloatPool, FloatPool->AcquireWait(stop));
    TPoolLease<TPIDPool> context(*PIDPool, PIDPool->AcquireWait(stop));
    if (!block || !context) {
        f.FChannels = 0;  // stopped while waiting
        return true;
    }

    // The mixer decodes the stream the attributes came from: nothing has been
    // read from it yet, and the mixer converts the decoder's own samples to
    // 8000 Hz float mono whatever the stream was opened for, so opening and
    // probing the file a second time would only cost time.
    audio::AudioMixer mixer(kFingerprintMixerRate, 1, kFingerprintMixerFlags);
    if (!mixer.addChannel(std::move(stream), audio::kMixerDownmix))
        throw std::runtime_error("Invalid audio file.");

    const auto readFailed = [] {
        if (audio::lastError() == audio::kAudioErrorMemory)
            throw std::bad_alloc();
        throw std::runtime_error("Invalid audio file.");
    };
    // Until the sound starts, each read goes through the block, where the
    // silence search looks at it; after that the mixer writes straight into
    // the context's buffer, which spares copying 30 seconds of samples.
    float* samples = block.get();
    int32_t more = 1;
    while (more == 1) {
        int32_t room = 0;
        float* direct = FingerprintFeedSpace(*context.get(), room);
        const uint32_t bytes =
            direct ? static_cast<uint32_t>(std::min<int32_t>(room, int32_t(kDecodeBlockFloats))) * 4 : kDecodeReadBytes;
        const int64_t n = mixer.getData(direct ? direct : samples, bytes);
        if (n == 0)
            break;
        if (n < 0 && audio::lastError() == audio::kAudioErrorStopped) {
            f.FChannels = 0;  // stopped: the file is not read
            return true;
        }
        if (n < 0 || static_cast<uint64_t>(n) > bytes)
            readFailed();
        const auto count = static_cast<int32_t>(n / 4);
        more = direct ? FingerprintFeedWritten(*context.get(), count) : FingerprintFeed(*context.get(), samples, count);
    }
    // Written while it was decoded: the samples may mix old and new content.
    qm::fs::FileStatus after;
    if (!mixer.sourceFileStatus(after) || !f.IsListedFile(after))
        return false;
    if (more == 1) {
        // The sound ended before 30 seconds after its leading silence.
        f.FChannels = 0;
        return true;
    }

    TFingerprintRecord record{};
    if (FingerprintCalculate(*context.get(), f.FLength * 30, record) != 0) {
        // An all-zero fingerprint would match everything: leave the file out.
        f.FChannels = 0;
        return true;
    }
    FingerprintUnpack(f.FingerPrint(), record);
    return true;
}

bool UnreadReasonOfOpen(int audioError, TUnreadReason& reason)
{
    switch (audioError) {
    case audio::kAudioErrorNoHandles:
        reason = TUnreadReason::NoFileHandles;
        return true;
    case audio::kAudioErrorMemory:
        reason = TUnreadReason::NoMemory;
        return true;
    case audio::kAudioErrorFileOpen:
        reason = UnreadReasonOfError(audio::lastSystemError());
        return true;
    default:
        return false;  // the content, not the file: no audio the layer can decode
    }
}

void NoteUnreadFile(const TDImage& file, TUnreadReason reason)
{
    const QString name = file.DisplayName();
    QString text = UnreadReasonText(reason);
    if (reason == TUnreadReason::Changed)
        text += QStringLiteral("; it is left out and read again next time");
    LogIfEnabled(QStringLiteral("*** ERROR Loading *** ") + Quoted(name) + QStringLiteral(" :") + text);
    if (Finder)
        Finder->FUnreadFiles.Add(reason, name);
}

bool DecodeJobsStoreIntoCache(const TScanHost& host)
{
    return NoGUI || !host.CacheName().isEmpty();
}

bool ReadAudioAttributes(audio::AudioStream* stream, TDImage& f)
{
    // The status of the file the attributes were read from, taken when the
    // reading is done.
    qm::fs::FileStatus read;
    const bool viaMediaInfo = (f.FExt == QLatin1String(".m4p") || f.FExt == QLatin1String(".m4r")) &&
                              ReadMediaInfoAttributes(f, read);
    // Without the MediaInfo library those files are read like any other.
    if (!viaMediaInfo) {
        if (!stream)
            return false;
        const TStreamAttributes a = StreamAttributes(*stream, false);
        if (a.Length == 0)
            return false;
        f.FChannels = static_cast<uint8_t>(a.Channels);
        f.FBitsPerSample = a.BitsPerSample;
        f.FSampleRate = a.SampleRate;
        f.FLength = a.Length;
        if (!stream->fileStatus(read))
            read = qm::fs::FileStatus();
    }
    // The path was opened by name some time after the file was listed: what
    // was read may be another file put in its place, or the file written to
    // since. Its duration, rate and size must not be shown or compared under
    // the listed name and time.
    if (read.Kind != qm::fs::FileKind::Regular || !f.IsListedFile(read)) {
        f.FChanged = true;
        return false;
    }
    f.FSize = read.Size;
    if (!viaMediaInfo)
        f.FBitrate = AudioBitRate(f, f.FLength);
    return true;
}

int32_t AudioBitRate(const TDImage& file, int32_t seconds, bool* measured)
{
    if (measured)
        *measured = false;
    int64_t bytes = file.FSize;
    if (std::unique_ptr<qm::tags::ByteSource> source = qm::tags::ByteSource::openFile(file.FullName())) {
        qm::fs::FileStatus status;
        if (source->fileStatus(status) && file.IsListedFile(status)) {
            if (measured)
                *measured = true;
            if (const std::optional<uint64_t> audio = qm::tags::AudioDataBytes(*source))
                bytes = static_cast<int64_t>(std::min<uint64_t>(*audio, static_cast<uint64_t>(file.FSize)));
        }
    }
    return BitRate(bytes, seconds);
}
