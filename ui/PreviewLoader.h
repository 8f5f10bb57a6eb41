// The Preview page's load of a selected file, off the window's thread:
// whether the file can be played (or, when the player goes on to it, the
// opened player itself) and its merged tags. Opening a decoder and reading
// every tag of a large file takes long enough on a busy or slow disk to stall
// the window, so one worker thread does it and hands the result back.
#pragma once

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TDImage;

namespace audio {
class AudioPlayer;
}
namespace qm::tags {
class TTags;
}

// What the window asked for: the row and file it was asked for, so that a
// result that arrives after the selection moved on can be told apart.
struct TPreviewRequest {
    uint64_t Id = 0;
    int Row = -1;
    TDImage* File = nullptr;  // compared only; read on the window's thread
    QString Path;
    bool OpenPlayer = false;  // open the player for the file, not just a probe
};

struct TPreviewLoad {
    TPreviewRequest Request;
    std::unique_ptr<audio::AudioPlayer> Player;  // when asked for and it opened
    bool Playable = false;
    bool Missing = false;  // not playable because the file is gone
    std::unique_ptr<qm::tags::TTags> Tags;       // never null once run
    ~TPreviewLoad();
};

// Opens and reads what the request asks for, on the calling thread.
void RunPreviewLoad(TPreviewLoad& load);

// One worker thread that runs the latest load posted to it: a load that is
// still waiting when another is posted is dropped unrun. Each finished load
// goes to the delivery function, called on the worker thread (it posts the
// load on). The destructor waits for a load under way and runs no other.
class TPreviewLoader {
public:
    using Delivery = std::function<void(std::shared_ptr<TPreviewLoad>)>;
    explicit TPreviewLoader(Delivery deliver);
    ~TPreviewLoader();
    TPreviewLoader(const TPreviewLoader&) = delete;
    TPreviewLoader& operator=(const TPreviewLoader&) = delete;

    void Post(std::shared_ptr<TPreviewLoad> load);
    // Drops the waiting load, if any.
    void DropWaiting();

private:
    void Run();

    Delivery FDeliver;
    std::mutex FMutex;
    std::condition_variable FWake;
    std::shared_ptr<TPreviewLoad> FWaiting;
    bool FQuit = false;
    std::thread FThread;
};
