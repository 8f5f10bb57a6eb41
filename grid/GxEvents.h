// The event members of the grid and its controls (edits, spin edit, flip
// panel, buttons), and how a control leaves its own code when one of its
// handlers destroyed it: the handler call learns of it and raises
// EControlGone, which unwinds through the control's code without touching the
// freed control and ends quietly where Qt called the control.
#pragma once

#include "platform/EventMember.h"
#include "platform/HandlerGate.h"
#include "platform/PartDelivery.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <stdexcept>
#include <type_traits>
#include <utility>

// Raised when a handler destroyed the control that called it (a window
// closed from one of the control's own events). Code the exception passes
// reads nothing of the control; the control's entry points from Qt end
// quietly on it, and an operation the application called ends with it as
// its error.
class EControlGone : public std::runtime_error {
public:
    EControlGone() : std::runtime_error("The control was destroyed by one of its own event handlers.") {}
};

// Stands on the stack while control is out of the control's hands (a
// handler) and learns whether the control was destroyed meanwhile.
using TGxEventWatch = THandlerWatch<EControlGone>;

class TGxWatched;

// Logs the error in flight of a handler that destroyed its control: nothing
// of the control is left to show it over.
void LogHandlerErrorAfterControlGone() noexcept;

// A part of a control Qt is delivering to (see TPartDelivery).
using TGxPartDelivery = TPartDelivery;

// A control whose handlers may destroy it: it keeps the watches open on it
// and marks them when it goes, and hands the parts Qt is still delivering
// to over to the event loop.
class TGxWatched {
public:
    TGxEventWatch** EventWatchHead() noexcept { return &FInnermostWatch; }
    TGxPartDelivery** PartDeliveryHead() noexcept { return &FInnermostPartDelivery; }
    // A part Qt is delivering to goes with the event loop when the control
    // goes: the control's own destruction leaves it alone.
    bool InPartDelivery(const QWidget* part) const noexcept
    {
        return TGxPartDelivery::Delivering(FInnermostPartDelivery, part);
    }

protected:
    TGxWatched() = default;
    // Runs before the control's widget base destroys its children.
    ~TGxWatched()
    {
        TGxEventWatch::MarkAllGone(FInnermostWatch);
        TGxPartDelivery::ReleaseAll(FInnermostPartDelivery);
    }
    TGxWatched(const TGxWatched&) = delete;
    TGxWatched& operator=(const TGxWatched&) = delete;

private:
    TGxEventWatch* FInnermostWatch = nullptr;
    TGxPartDelivery* FInnermostPartDelivery = nullptr;
};

// The control a part belongs to while the part is inside it; nil once the
// part was taken out as the control went (the control is then freed, and
// only the pointers are compared).
inline TGxWatched* ControlOfPart(const QWidget* part, const QWidget* controlWidget, TGxWatched* control) noexcept
{
    for (const QWidget* w = part->parentWidget(); w; w = w->parentWidget())
        if (w == controlWidget)
            return control;
    return nullptr;
}

inline TGxEventWatch** GxEventWatchHead(TGxWatched* control) noexcept
{
    return control ? control->EventWatchHead() : nullptr;
}

// An event member. A handler is the way control leaves the grid's code for
// the application's, so each call watches the sender (for a column, its
// grid): when the handler destroyed it, the call ends in EControlGone
// instead of returning into code that would go on with the freed control.
// Otherwise it is a plain std::function: assigned from any callable, copied,
// tested and called alike.
template <typename Signature>
class TGxEvent;

template <typename R, typename Sender, typename... Args>
class TGxEvent<R(Sender, Args...)> : public TEventMember<TGxEvent<R(Sender, Args...)>, std::function<R(Sender, Args...)>> {
public:
    using TEventMember<TGxEvent, std::function<R(Sender, Args...)>>::TEventMember;
    using TEventMember<TGxEvent, std::function<R(Sender, Args...)>>::operator=;

    R operator()(Sender sender, Args... args) const
    {
        // Nothing of this object is touched after the handler: it went with
        // the control when the handler destroyed the control.
        // An EControlGone the handler raises (a control it called was
        // destroyed by a handler of that control's: this one, or one this
        // control's code goes on with) goes on as it is.
        const TGxEventWatch watch(GxEventWatchHead(sender));
        return CallWatchedHandler(
            watch, [&]() -> R { return this->FHandler(sender, std::forward<Args>(args)...); }, [] {},
            [] { LogHandlerErrorAfterControlGone(); });
    }
};

// Shows the error in flight, which a handler raised on a way in from Qt, in
// an error box over owner: no caller is there to hand it to.
void ShowErrorFromQtEntry(QWidget* owner) noexcept;

// Runs a step whose caller has no use for a handler's error (a step of an
// event, of a focus change): the error is shown over owner (the control, or
// its part Qt called) and ends the step only. The control's going
// (EControlGone) passes on.
template <typename Step>
void RunShowingErrors(QWidget* owner, Step&& step)
{
    RunReportingErrors<EControlGone>([owner] { ShowErrorFromQtEntry(owner); }, std::forward<Step>(step));
}

// Runs a call Qt makes into a control (an event, a slot, a timer, an event
// filter): a handler that destroyed the control ends the call here, unseen
// by Qt. Any other error is shown over owner and ends the call. The event
// form answers an event that ended so handled and accepted.
template <typename Call>
void EnterControlFromQt(QWidget* owner, Call&& call)
{
    EnterFromQt<EControlGone>([owner] { ShowErrorFromQtEntry(owner); }, std::forward<Call>(call));
}

template <typename Call>
bool EnterControlEventFromQt(QWidget* owner, QEvent* event, Call&& call)
{
    return EnterEventFromQt<EControlGone>(event, [owner] { ShowErrorFromQtEntry(owner); }, std::forward<Call>(call));
}

// The same for a call Qt makes into a part of a control (see
// TGxPartDelivery): the part outlives the control's going until Qt is done
// with it.
template <typename Call>
void EnterPartFromQt(TGxWatched* control, QWidget* part, Call&& call)
{
    const TGxPartDelivery delivery(control ? control->PartDeliveryHead() : nullptr, part);
    EnterControlFromQt(part, std::forward<Call>(call));
}

template <typename Call>
bool EnterPartEventFromQt(TGxWatched* control, QWidget* part, QEvent* event, Call&& call)
{
    const TGxPartDelivery delivery(control ? control->PartDeliveryHead() : nullptr, part);
    return EnterControlEventFromQt(part, event, std::forward<Call>(call));
}
