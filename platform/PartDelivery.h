// A control's parts (a scroll bar, a spin button, an edit's button) are
// widgets of their own that Qt goes on with once the control's code returns
// from an event or a signal Qt delivers to them.
#pragma once

#include <QPointer>
#include <QWidget>

// Stands on the stack while Qt delivers an event or a signal to a part of a
// control. A handler reached from there may destroy the control, and the
// part with it; the part then leaves the control instead, hidden and without
// a parent, and goes with the event loop, so Qt finishes its delivery on a
// live widget. The control keeps the innermost delivery (head).
class TPartDelivery {
public:
    // head or part nil: nothing to keep.
    TPartDelivery(TPartDelivery** head, QWidget* part) noexcept
        : FPart(part)
    {
        if (!head || !part)
            return;
        FHead = head;
        FOuter = *FHead;
        *FHead = this;
    }
    ~TPartDelivery()
    {
        if (FHead && !FGone)
            *FHead = FOuter;
    }
    TPartDelivery(const TPartDelivery&) = delete;
    TPartDelivery& operator=(const TPartDelivery&) = delete;

    // Whether Qt is delivering to part now.
    static bool Delivering(const TPartDelivery* head, const QWidget* part) noexcept
    {
        for (const TPartDelivery* delivery = head; delivery; delivery = delivery->FOuter)
            if (delivery->FPart == part)
                return true;
        return false;
    }
    // The control's destruction, before its widget base destroys its
    // children: every part still in a delivery is taken out of it. The part
    // learns it from its parent change.
    static void ReleaseAll(TPartDelivery*& head)
    {
        for (TPartDelivery* delivery = head; delivery; delivery = delivery->FOuter) {
            delivery->FGone = true;
            if (QWidget* part = delivery->FPart) {
                part->hide();
                part->setParent(nullptr);
                part->deleteLater();
            }
        }
        head = nullptr;
    }

private:
    TPartDelivery** FHead = nullptr;
    TPartDelivery* FOuter = nullptr;
    QPointer<QWidget> FPart;
    bool FGone = false;
};
