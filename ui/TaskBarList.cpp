// Mirroring the progress bar onto the task-bar button.
#include "ui/TaskBarList.h"

#include "platform/LauncherEntry.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QProgressBar>

// Turns a range and a position into the fraction and visibility shown on the task-bar button. The
// setters store a value and request an update; the queued UpdateTaskbarProgress then computes the
// view and sends it. While a bar is linked, its range and value overwrite the stored ones on each
// update, so values set by hand do not last.
TTaskbarListProgress::TTaskbarListProgress(QObject* parent) : QObject(parent) {}

void TTaskbarListProgress::SetMin(std::uint64_t v) { FMin = v; RequestTaskbarUpdate(); }
void TTaskbarListProgress::SetMax(std::uint64_t v) { FMax = v; RequestTaskbarUpdate(); }
void TTaskbarListProgress::SetPosition(std::uint64_t v) { FPosition = v; RequestTaskbarUpdate(); }
void TTaskbarListProgress::SetState(TProgressBarState v) { FState = v; RequestTaskbarUpdate(); }
void TTaskbarListProgress::SetMarquee(bool v) { FMarquee = v; RequestTaskbarUpdate(); }

void TTaskbarListProgress::SetProgressBar(QProgressBar* bar)
{
    // Otherwise the previous bar would go on requesting updates.
    disconnect(FBarValue);
    FBar = bar;
    if (!bar)
        return;
    FBarValue = connect(bar, &QProgressBar::valueChanged, this, &TTaskbarListProgress::RequestTaskbarUpdate);
    RequestTaskbarUpdate();
}

QProgressBar* TTaskbarListProgress::ProgressBar() const
{
    return FBar.data();
}

void TTaskbarListProgress::RequestTaskbarUpdate()
{
    // The queued call reads the values when it runs, so the latest ones count.
    if (FPending)
        return;
    FPending = true;
    QMetaObject::invokeMethod(this, &TTaskbarListProgress::UpdateTaskbarProgress, Qt::QueuedConnection);
}

TTaskbarProgressView TTaskbarListProgress::View() const
{
    TTaskbarProgressView view;
    if (FMarquee) {
        // Indeterminate: shown, the value left as it was.
        view.Visible = true;
        view.Progress = FLastProgress;
        return view;
    }
    // Range 0 to 200 at 50 gives 0.25. Below, the inner qMin keeps a position under Min from
    // wrapping the unsigned subtraction.
    view.Visible = FPosition != FMin;
    // A position set past Max shows as full, never as more.
    view.Progress = FMax > FMin ? qMin(1.0, double(FPosition - qMin(FPosition, FMin)) / double(FMax - FMin)) : 0.0;
    return view;
}

void TTaskbarListProgress::UpdateTaskbarProgress()
{
    // Cleared first, so a change made inside OnUpdate can queue another update.
    FPending = false;
    if (FBar) {
        // The button's values are unsigned: a range below 0 is moved up whole.
        const qint64 lo = FBar->minimum(), hi = FBar->maximum();
        // A range of -50 to 50 at 0 becomes 0 to 100 at 50.
        const qint64 shift = lo < 0 ? -lo : 0;
        FMin = static_cast<std::uint64_t>(lo + shift);
        FMax = static_cast<std::uint64_t>(qMax(lo, hi) + shift);
        // A reset bar reports a value below its minimum, which would wrap when cast.
        FPosition = static_cast<std::uint64_t>(qMax<qint64>(lo, FBar->value()) + shift);
        FMarquee = lo == 0 && hi == 0;
    }
    const TTaskbarProgressView view = View();
    if (!FMarquee)
        FLastProgress = view.Progress;
    if (OnUpdate)
        OnUpdate(view);
    else
        qm::launcher::sendProgress(QGuiApplication::desktopFileName(), view.Progress, view.Visible);
}
