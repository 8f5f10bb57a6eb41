/*
 * Probes or opens a selected file and reads its tags away from the window's thread. Post fills a
 * single slot under the mutex and wakes Run, which empties the slot, works with the lock released,
 * and passes the finished load to the delivery function.
 */
#include "ui/PreviewLoader.h"

#include "platform/AudioLayer.h"
#include "platform/AudioPlayer.h"
#include "tags/Tags.h"

#include <QFileInfo>

#include <exception>

// Defined here because the unique_ptr members need the complete AudioPlayer and TTags types, which
// the header only declares.
TPreviewLoad::~TPreviewLoad() = default;

void RunPreviewLoad(TPreviewLoad& load)
{
    const QString& path = load.Request.Path;
    if (load.Request.OpenPlayer) {
        load.Player = audio::AudioPlayer::open(path, audio::kUnicode | audio::kSampleFloat);
        load.Playable = load.Player != nullptr;
    } else {
        load.Playable = audio::AudioStream::open(path, audio::kUnicode | audio::kStreamDecode) != nullptr;
    }
    load.Missing = !load.Playable && !QFileInfo::exists(path);
    load.Tags = std::make_unique<qm::tags::TTags>();
    try {
        load.Tags->LoadFromFile(path);
    } catch (const std::exception& e) {
        // A damaged tag shows as no tags; the reader is left empty.
        qWarning("Cannot read the tags of %s: %s", qPrintable(path), e.what());
        load.Tags->Clear();
    }
}

// FThread is the last member declared, so the mutex, condition and slot exist before Run uses
// them.
TPreviewLoader::TPreviewLoader(Delivery deliver) : FDeliver(std::move(deliver)), FThread([this] { Run(); }) {}

TPreviewLoader::~TPreviewLoader()
{
    {
        std::lock_guard lock(FMutex);
        FQuit = true;
        FWaiting.reset();
    }
    FWake.notify_one();
    FThread.join();
}

void TPreviewLoader::Post(std::shared_ptr<TPreviewLoad> load)
{
    {
        std::lock_guard lock(FMutex);
        FWaiting = std::move(load);
    }
    FWake.notify_one();
}

void TPreviewLoader::DropWaiting()
{
    std::lock_guard lock(FMutex);
    FWaiting.reset();
}

void TPreviewLoader::Run()
{
    for (;;) {
        std::shared_ptr<TPreviewLoad> load;
        {
            std::unique_lock lock(FMutex);
            // The predicate also catches a post or quit made before the wait began, whose notify
            // nobody heard.
            FWake.wait(lock, [this] { return FQuit || FWaiting; });
            if (FQuit)
                return;
            load = std::move(FWaiting);
        }
        RunPreviewLoad(*load);
        FDeliver(std::move(load));
    }
}
