// The scan's progress on the program's task-bar button: follows the status
// bar's progress bar and sends its value to the desktop, always from the GUI
// thread and coalesced into one update per turn of the event loop.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProgressBar>

#include <cstdint>
#include <functional>

class QProgressBar;

enum TProgressBarState { pbsNormal, pbsError, pbsPaused };

// What the desktop is told: the value (0..1) and whether it shows at all.
struct TTaskbarProgressView {
    double Progress = 0;
    bool Visible = false;
    bool operator==(const TTaskbarProgressView&) const = default;
};

class TTaskbarListProgress : public QObject {
    Q_OBJECT
public:
    explicit TTaskbarListProgress(QObject* parent = nullptr);

    std::uint64_t Min() const { return FMin; }
    std::uint64_t Max() const { return FMax; }
    std::uint64_t Position() const { return FPosition; }
    TProgressBarState State() const { return FState; }
    bool Marquee() const { return FMarquee; }
    void SetMin(std::uint64_t v);
    void SetMax(std::uint64_t v);
    void SetPosition(std::uint64_t v);
    void SetState(TProgressBarState v);
    void SetMarquee(bool v);

    // Follows the bar's value; whoever changes its range (a range 0..0 is
    // the marquee) asks for an update. nullptr unlinks; the bar itself is
    // never changed.
    void SetProgressBar(QProgressBar* bar);
    QProgressBar* ProgressBar() const;

    // Asks for one update on the event loop.
    void RequestTaskbarUpdate();
    // Nothing shows at Min unless marquee; marquee shows without a value
    // change; error and paused show as normal progress.
    TTaskbarProgressView View() const;

    // Where updates go; unset: the launcher-entry signal.
    std::function<void(const TTaskbarProgressView&)> OnUpdate;

private:
    void UpdateTaskbarProgress();
    std::uint64_t FMin = 0, FMax = 100, FPosition = 0;
    TProgressBarState FState = pbsNormal;
    bool FMarquee = false;
    bool FPending = false;
    double FLastProgress = 0;
    QPointer<QProgressBar> FBar;
    QMetaObject::Connection FBarValue;
};
