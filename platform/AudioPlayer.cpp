// Preview playback: a sequential QIODevice hands the stream's float samples to
// a QAudioSink in pull mode. The position heard is the frame the sink was
// started at plus what it has processed since.
#include "platform/AudioPlayer.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>

#include <algorithm>

namespace audio {

namespace {

// A playing sink whose processed time stands still this long is stuck.
constexpr std::chrono::milliseconds kStuckAfter{2000};
// New sinks tried for a stuck one before the player gives up on it.
constexpr int kMaxReplacements = 2;

void setError(int code)
{
    setLastError(code);
}

// Reads the stream on demand; ends when the stream does.
class StreamFeed : public QIODevice {
public:
    explicit StreamFeed(AudioStream& stream) : m_stream(stream) {}

    bool isSequential() const override { return true; }
    bool atEnd() const override { return m_ended; }
    qint64 bytesAvailable() const override
    {
        return QIODevice::bytesAvailable() + (m_ended ? 0 : kChunkBytes);
    }
    void restart() { m_ended = false; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 frameBytes = qint64(m_stream.info().channels * sizeof(float));
        if (m_ended || maxSize < frameBytes)
            return 0;  // no room for a whole frame yet: not the end
        const int64_t n = m_stream.getData(data, uint32_t(std::min<qint64>(maxSize, kChunkBytes)));
        if (n <= 0) {
            // The end, or a stream that cannot go on: either way playback stops here.
            m_ended = true;
            return 0;
        }
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    static constexpr qint64 kChunkBytes = 64 * 1024;
    AudioStream& m_stream;
    bool m_ended = false;
};

} // namespace

bool hasOutputDevice()
{
    return !QMediaDevices::defaultAudioOutput().isNull();
}

AudioPlayer::AudioPlayer(std::unique_ptr<AudioStream> stream) : m_stream(std::move(stream)) {}

AudioPlayer::~AudioPlayer()
{
    dropSink();
}

std::unique_ptr<AudioPlayer> AudioPlayer::open(const QString& path, uint32_t flags)
{
    // The sink is fed float samples at the file's own rate and channel count.
    auto stream = AudioStream::open(path, (flags & ~(kStreamDecode | kSample8Bits)) | kSampleFloat);
    if (!stream)
        return nullptr;
    return std::unique_ptr<AudioPlayer>(new AudioPlayer(std::move(stream)));
}

ChannelInfo AudioPlayer::info() const
{
    return m_stream->info();
}

uint64_t AudioPlayer::lengthBytes() const
{
    return m_stream->lengthBytes();
}

double AudioPlayer::bytesToSeconds(uint64_t bytes) const
{
    return m_stream->bytesToSeconds(bytes);
}

uint64_t AudioPlayer::secondsToBytes(double seconds) const
{
    return m_stream->secondsToBytes(seconds);
}

void AudioPlayer::dropSink()
{
    if (m_sink) {
        m_sink->stop();
        // Deleting an output runs the event loop inside the backend, and a
        // timer run there may stop the preview and delete this player while
        // the call that dropped the output is still in it. The event loop
        // deletes it (and its feed, a child) once no call is under way.
        m_sink.release()->deleteLater();
        m_feed = nullptr;
    }
    m_stuck = false;
}

bool AudioPlayer::startSink()
{
    dropSink();
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        setError(kAudioErrorNoOutput);
        return false;
    }
    const ChannelInfo i = m_stream->info();
    QAudioFormat format;
    format.setSampleRate(int(i.frequency));
    format.setChannelCount(int(i.channels));
    format.setSampleFormat(QAudioFormat::Float);
    if (!device.isFormatSupported(format)) {
        setError(kAudioErrorNoOutput);
        return false;
    }
    m_sink = std::make_unique<QAudioSink>(device, format);
    // A new feed as well: nothing read for the old position is played.
    m_feed = new StreamFeed(*m_stream);
    m_feed->setParent(m_sink.get());
    m_feed->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    m_sink->setVolume(m_volume);
    m_startFrame = m_stream->position() / (i.channels * sizeof(float));
    m_sink->start(m_feed);
    if (m_sink->error() == QAudio::OpenError || m_sink->error() == QAudio::FatalError) {
        dropSink();
        setError(kAudioErrorNoOutput);
        return false;
    }
    m_watchedUSecs = 0;
    m_heardUSecs = 0;
    m_watchedSince = std::chrono::steady_clock::now();
    setError(kAudioOk);
    return true;
}

// An output left idle while the stream still has sound has not finished:
// it waits for data the decoder has not handed over yet (a busy machine) or
// for a server that stopped taking it. Either is watched like a playing one
// and given the same chances before it counts as stalled.
bool AudioPlayer::waitingForSound() const
{
    return m_sink && m_sink->state() == QAudio::IdleState && !m_feed->atEnd();
}

void AudioPlayer::keepPlaying()
{
    if (!m_sink || m_stuck || (m_sink->state() != QAudio::ActiveState && !waitingForSound()))
        return;
    // What was played, not what was handed over: a server that has stopped
    // taking data still fills an output's buffer, in as many steps as it
    // likes, and that must not count as playing.
    const qint64 heard = heardUSecs();
    const auto now = std::chrono::steady_clock::now();
    if (heard != m_watchedUSecs) {
        m_watchedUSecs = heard;
        m_watchedSince = now;
        if (heard > 0)
            m_replacements = 0;
        return;
    }
    if (now - m_watchedSince < kStuckAfter)
        return;
    if (m_replacements >= kMaxReplacements) {
        m_stuck = true;
        return;
    }
    const uint64_t at = position();
    const int replacements = m_replacements + 1;
    dropSink();
    if (!m_stream->setPosition(at) || !startSink()) {
        m_heldBytes = at;
        m_stuck = true;
        return;
    }
    m_replacements = replacements;
}

bool AudioPlayer::play(bool restart)
{
    if (!restart && m_sink && m_sink->state() == QAudio::SuspendedState) {
        m_sink->resume();
        setError(kAudioOk);
        return true;
    }
    if (!restart && state() == kPlaybackPlaying) {
        setError(kAudioOk);
        return true;
    }
    // The decoder runs ahead of what was heard: start again where the
    // listener is (or at the beginning).
    const uint64_t from = restart ? 0 : position();
    dropSink();
    if (m_stream->position() != from && !m_stream->setPosition(from))
        return false;
    m_heldBytes = from;
    m_replacements = 0;
    return startSink();
}

bool AudioPlayer::pause()
{
    if (!m_sink || state() != kPlaybackPlaying) {
        setError(kAudioErrorHandle);
        return false;
    }
    heardUSecs();  // the place it pauses at, taken while it still plays
    m_sink->suspend();
    setError(kAudioOk);
    return true;
}

bool AudioPlayer::stop()
{
    m_heldBytes = position();
    dropSink();
    setError(kAudioOk);
    return true;
}

PlaybackState AudioPlayer::state() const
{
    if (!m_sink)
        return kPlaybackStopped;
    if (m_stuck)
        return kPlaybackStalled;
    switch (m_sink->state()) {
    case QAudio::ActiveState: return kPlaybackPlaying;
    case QAudio::SuspendedState: return kPlaybackPaused;
    case QAudio::IdleState: return m_feed->atEnd() ? kPlaybackStopped : kPlaybackPlaying;
    case QAudio::StoppedState: break;
    }
    return kPlaybackStopped;
}

uint64_t AudioPlayer::position() const
{
    const ChannelInfo i = m_stream->info();
    const uint64_t bytesPerFrame = uint64_t(i.channels) * sizeof(float);
    if (!m_sink || m_sink->state() == QAudio::StoppedState)
        return m_heldBytes;
    const uint64_t heard = uint64_t(heardUSecs()) * i.frequency / 1000000;
    return std::min<uint64_t>((m_startFrame + heard) * bytesPerFrame, lengthBytes());
}

qint64 AudioPlayer::heardUSecs() const
{
    // The sink counts what it handed to the sound server; what still waits
    // in the output's buffer has not been heard yet.
    // A suspended sink reports no free space: it keeps the last figure.
    const QAudio::State state = m_sink->state();
    if (state == QAudio::ActiveState || state == QAudio::IdleState) {
        const qsizetype queued = std::max<qsizetype>(0, m_sink->bufferSize() - m_sink->bytesFree());
        const qint64 waiting = m_sink->format().durationForBytes(qint32(std::min<qsizetype>(queued, INT32_MAX)));
        m_heardUSecs = std::max<qint64>(0, m_sink->processedUSecs() - waiting);
    }
    return m_heardUSecs;
}

bool AudioPlayer::setPosition(uint64_t bytes)
{
    const PlaybackState was = state();
    const uint64_t before = position();
    dropSink();
    if (!m_stream->setPosition(bytes)) {
        m_heldBytes = before;
        return false;
    }
    m_heldBytes = bytes;
    m_replacements = 0;
    if (was == kPlaybackPlaying || was == kPlaybackStalled || was == kPlaybackPaused) {
        if (!startSink())
            return false;
        if (was == kPlaybackPaused)
            m_sink->suspend();
    }
    setError(kAudioOk);
    return true;
}

bool AudioPlayer::setVolume(float volume)
{
    if (!(volume >= 0.0f && volume <= 1.0f)) {
        setError(kAudioErrorParameter);
        return false;
    }
    m_volume = volume;
    if (m_sink)
        m_sink->setVolume(volume);
    setError(kAudioOk);
    return true;
}

} // namespace audio
