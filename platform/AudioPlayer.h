// Preview playback of one audio file through Qt Multimedia: the file is
// decoded by the audio layer and pulled by a QAudioSink on the thread that
// owns the player (the main thread). Opening needs no output device; only
// starting playback does, and fails with its own error code without one.
#pragma once

#include "platform/AudioLayer.h"

#include <QString>

#include <chrono>
#include <memory>

class QAudioSink;
class QIODevice;

namespace audio {

// The states a preview channel reports.
enum PlaybackState : int {
    kPlaybackStopped = 0,  // never started, stopped, or played to its end
    kPlaybackPlaying = 1,
    kPlaybackStalled = 2,  // playing, but the sink ran dry before the end
    kPlaybackPaused = 3,
};

// True when the system has an audio output device.
bool hasOutputDevice();

class AudioPlayer {
public:
    // Opens the file for playback (flags as for AudioStream::open, without
    // kStreamDecode). nullptr on failure; lastError() tells why.
    static std::unique_ptr<AudioPlayer> open(const QString& path, uint32_t flags);
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    ChannelInfo info() const;
    uint64_t lengthBytes() const;
    double bytesToSeconds(uint64_t bytes) const;
    uint64_t secondsToBytes(double seconds) const;

    // Starts or resumes playback; with restart, from the beginning.
    // kAudioErrorNoOutput when there is no output device.
    bool play(bool restart);
    bool pause();
    bool stop();
    PlaybackState state() const;

    // The position being heard, in bytes of the stream's samples.
    uint64_t position() const;
    bool setPosition(uint64_t bytes);

    // 0 (silent) to 1 (full volume).
    bool setVolume(float volume);
    float volume() const { return m_volume; }

    // Called now and then while playing (the window's position timer): an
    // output that says it plays but has taken no data for a while is
    // replaced by a new one at the same place; one that stays stuck after
    // that makes the player report kPlaybackStalled.
    void keepPlaying();

private:
    explicit AudioPlayer(std::unique_ptr<AudioStream> stream);
    bool waitingForSound() const;
    // Starts a new sink at the stream's position (the old one, if any, is
    // dropped: a sink stopped and started again can stay active without
    // ever asking for data).
    bool startSink();
    void dropSink();
    // Microseconds of the current sink's output that the server has taken
    // from its buffer (the sink must exist); kept while it is suspended.
    qint64 heardUSecs() const;

    std::unique_ptr<AudioStream> m_stream;
    std::unique_ptr<QAudioSink> m_sink;
    QIODevice* m_feed = nullptr;  // the sink's, a child of it
    uint64_t m_startFrame = 0;  // stream frame at which the sink was last started
    uint64_t m_heldBytes = 0;   // position while no sink plays: where it stopped or was set
    float m_volume = 1.0f;
    // The watch over a playing sink: what it had processed when last looked
    // at, since when that has not changed, and how often it was replaced
    // since it last advanced.
    qint64 m_watchedUSecs = -1;
    std::chrono::steady_clock::time_point m_watchedSince;
    int m_replacements = 0;
    bool m_stuck = false;
    mutable qint64 m_heardUSecs = 0;  // last figure of heardUSecs()
};

} // namespace audio
