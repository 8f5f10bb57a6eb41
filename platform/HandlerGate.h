// How a control leaves its own code when one of its handlers destroyed it,
// or failed where no caller is there to take the error. The grid's controls
// and the tree share it, each with its own error for its going (GoneError) and
// its own way to report an error: the watch that stands on the stack while
// a handler runs, the call of a handler under that watch, and the gate at
// every way in from Qt, whose event loop cannot take an exception and ends
// the program on one.
#pragma once

#include <QEvent>

#include <type_traits>
#include <utility>

// Stands on the stack while control is out of the control's hands (a
// handler, a nested event loop) and learns whether the control was destroyed
// meanwhile. The control keeps the innermost open watch; its destruction
// marks every watch open on the stack. A marked watch never touches the
// control again. Watches nest strictly on the stack, each on the list of its
// own control.
template <typename GoneError>
class THandlerWatch {
public:
    // head: the control's list of open watches, nil for none (nothing to
    // watch). handler: the watch stands around a handler, which may free
    // what the code that called it still holds.
    explicit THandlerWatch(THandlerWatch** head, bool handler = false) noexcept
        : FHead(head), FOuter(head ? *head : nullptr), FHandler(handler)
    {
        if (head)
            *head = this;
    }
    ~THandlerWatch()
    {
        if (FHead && !FGone)
            *FHead = FOuter;
    }
    THandlerWatch(const THandlerWatch&) = delete;
    THandlerWatch& operator=(const THandlerWatch&) = delete;

    bool Gone() const noexcept { return FGone; }
    void ThrowIfGone() const
    {
        if (FGone)
            throw GoneError();
    }
    // Whether a handler runs: a watch around one is open in the list.
    static bool AnyHandler(const THandlerWatch* head) noexcept
    {
        for (const THandlerWatch* watch = head; watch; watch = watch->FOuter)
            if (watch->FHandler)
                return true;
        return false;
    }
    // The control's destruction: every watch still open learns it went.
    static void MarkAllGone(THandlerWatch*& head) noexcept
    {
        for (THandlerWatch* watch = head; watch; watch = watch->FOuter)
            watch->FGone = true;
        head = nullptr;
    }

private:
    THandlerWatch** FHead;
    THandlerWatch* FOuter;
    bool FHandler;
    bool FGone = false;
};

// Calls a handler the watch stands around and returns what it returned.
// When the handler destroyed the control the call ends in GoneError instead of
// returning into code that would go on with the freed control.
// A GoneError the handler raises (a control it called went) is handed to
// gonePassing, which may raise something else instead; it goes on as it is
// otherwise. A handler that destroyed the control and then failed must not
// reach code that reports its error over the control: failedAfterGone logs
// it (called while it is caught) and the control's going goes on instead.
template <typename GoneError, typename Handler, typename GonePassing, typename FailedAfterGone>
auto CallWatchedHandler(const THandlerWatch<GoneError>& watch, Handler&& handler, GonePassing&& gonePassing,
                        FailedAfterGone&& failedAfterGone) -> std::invoke_result_t<Handler&>
{
    using Result = std::invoke_result_t<Handler&>;
    const auto run = [&]() -> Result {
        try {
            return handler();
        } catch (const GoneError&) {
            gonePassing();
            throw;
        } catch (...) {
            if (!watch.Gone())
                throw;
            failedAfterGone();
            throw GoneError();
        }
    };
    if constexpr (std::is_void_v<Result>) {
        run();
        watch.ThrowIfGone();
    } else {
        Result result = run();
        watch.ThrowIfGone();
        return result;
    }
}

// Runs a step whose caller has no use for a handler's error (a step of an
// event, of a focus change): report (called while the error is caught)
// shows or logs it, and it ends the step only. The control's going passes on.
template <typename GoneError, typename Report, typename Step>
void RunReportingErrors(Report&& report, Step&& step)
{
    try {
        step();
    } catch (const GoneError&) {
        throw;
    } catch (...) {
        report();
    }
}

// Runs a call Qt makes into a control (an event, a slot, a timer, an event
// filter): a handler that destroyed the control ends the call here, unseen
// by Qt; any other error is reported and ends the call. The event form
// answers an event that ended so handled and accepted (the event object is
// Qt's, not the control's), so Qt hands it to no parent; event may be nil.
template <typename GoneError, typename Report, typename Call>
void EnterFromQt(Report&& report, Call&& call)
{
    try {
        RunReportingErrors<GoneError>(report, call);
    } catch (const GoneError&) {
    }
}

template <typename GoneError, typename Report, typename Call>
bool EnterEventFromQt(QEvent* event, Report&& report, Call&& call)
{
    bool handled = true;
    bool ended = true;
    try {
        RunReportingErrors<GoneError>(report, [&] {
            handled = call();
            ended = false;
        });
    } catch (const GoneError&) {
    }
    if (ended && event)
        event->accept();
    return handled;
}
