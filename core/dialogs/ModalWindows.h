// A modal window that is minimised leaves every other window of the program
// refusing input with nothing on the screen to answer: some window managers
// offer to minimise a message box whatever its hints ask. The filter brings
// such a box back at once, with the windows it belongs to.
#pragma once

#include <QObject>

class QWidget;

// Installed on the application (it filters every window's state changes).
class TMinimisedModalRestorer : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Restores the modal window `modal` and the windows it belongs to (its
// parents' windows and the windows it is shown for) where they are
// minimised, and brings it to the front.
void RestoreModalAndOwners(QWidget* modal);
