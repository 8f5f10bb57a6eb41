// How an error a handler raises leaves the grid's controls where no caller
// is there to take it: shown over the control at a way in from Qt, or
// logged when the handler destroyed the control first.
#include "grid/GxEvents.h"

#include "core/dialogs/VXDialogs.h"

#include <QString>
#include <QtGlobal>

#include <exception>

namespace {

QString errorInFlight()
{
    try {
        throw;
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("An event handler failed with an unknown error.");
    }
}

} // namespace

void ShowErrorFromQtEntry(QWidget* owner) noexcept
{
    try {
        ShowErrorBox(errorInFlight(), owner);
    } catch (...) {
        qWarning("A handler's error could not be shown");
    }
}

void LogHandlerErrorAfterControlGone() noexcept
{
    try {
        qWarning("A handler failed after it destroyed its control: %s", qPrintable(errorInFlight()));
    } catch (...) {
        qWarning("A handler failed after it destroyed its control");
    }
}
