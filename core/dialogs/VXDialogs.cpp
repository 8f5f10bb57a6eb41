// Message boxes and shell dialogs on Qt Widgets. Widgets are touched on the GUI
// thread only: calls from other threads are handed to it.
#include "core/dialogs/VXDialogs.h"

#include "core/services/DialogHost.h"
#include "core/services/VXUtils.h"
#include "platform/FileManager.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

#include <cstdio>

namespace {

bool haveGuiApplication()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

bool onGuiThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

QWidget* mainForm()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("MainForm"))
            return w;
    return nullptr;
}

// The window a box is centred on: the active window, else the main window.
QWidget* ownerFor(QWidget* given)
{
    if (given)
        return given->window();
    if (QWidget* active = QApplication::activeWindow())
        return active;
    return mainForm();
}

// Moves a box, once it has its final size, to the centre of its owner:
// left = owner left + (owner width - box width) / 2, the same for top.
class CentreOnOwner : public QObject {
public:
    CentreOnOwner(QWidget* box, QWidget* owner) : QObject(box), m_box(box), m_owner(owner)
    {
        box->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_box && event->type() == QEvent::Show && m_owner) {
            const QRect form = m_owner->frameGeometry();
            const QRect box = m_box->frameGeometry();
            m_box->move(form.left() + (form.width() - box.width()) / 2,
                        form.top() + (form.height() - box.height()) / 2);
        }
        return false;
    }

private:
    QWidget* m_box;
    QPointer<QWidget> m_owner;
};

int runBox(QMessageBox::Icon icon, const QString& caption, const QString& text,
           QMessageBox::StandardButtons buttons, QWidget* given)
{
    QWidget* owner = ownerFor(given);
    // On the heap and watched: an owner deleted while the box is open takes
    // its child box with it, which one on this stack would not survive. The
    // answer is then "no button".
    const QPointer<QMessageBox> box = new QMessageBox(icon, caption, text, buttons, owner);
    new CentreOnOwner(box, owner);
    const int answer = box->exec();
    if (!box)
        return QMessageBox::NoButton;
    delete box.data();
    return answer;
}

void errorToStderr(const QString& text)
{
    std::fprintf(stderr, "Error: %s\n", qPrintable(text));
}

class GuiDialogHost : public TDialogHost {
public:
    void ShowErrorBox(const QString& text) override { ::ShowErrorBox(text, nullptr); }
    bool ConfirmBox(const QString& text) override { return ::ConfirmBox(text, nullptr); }
};

} // namespace

void ShowErrorBox(const QString& text, QWidget* owner)
{
    if (!haveGuiApplication()) {
        errorToStderr(text);
        return;
    }
    if (!onGuiThread()) {
        // The caller only reports; it need not wait (a GUI thread that is
        // itself waiting for the caller must not deadlock on the box).
        QMetaObject::invokeMethod(qApp, [text] { runBox(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok, nullptr); },
                                  Qt::QueuedConnection);
        return;
    }
    runBox(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok, owner);
}

bool ConfirmBox(const QString& text, QWidget* owner)
{
    if (!haveGuiApplication()) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        return false;
    }
    auto ask = [text](QWidget* o) {
        return runBox(QMessageBox::Warning, QStringLiteral("Confirm"), text,
                      QMessageBox::Yes | QMessageBox::No, o) == QMessageBox::Yes;
    };
    if (onGuiThread())
        return ask(owner);
    bool yes = false;
    QMetaObject::invokeMethod(qApp, [&] { yes = ask(nullptr); }, Qt::BlockingQueuedConnection);
    return yes;
}

QString BrowseForFolder(const QString& title, int rootFolder, const QString& initialFolder)
{
    if (!haveGuiApplication() || !onGuiThread())
        return QString();
    QString start = rootFolder == 0 ? QString() : GetSpecialFolder(rootFolder);
    if (start.isEmpty())
        start = QStringLiteral("/");
    if (!initialFolder.isEmpty() && QFileInfo(initialFolder).isDir())
        start = initialFolder;
    QString chosen = QFileDialog::getExistingDirectory(mainForm(), title, start, QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return QString();
    if (!chosen.endsWith(QLatin1Char('/')))
        chosen += QLatin1Char('/');
    return chosen;
}

void ShowFileProperties(const QString& path)
{
    qm::filemanager::showItemProperties(QFileInfo(path).absoluteFilePath());
}

void FlashAppWindow(QWidget* window)
{
    if (window && haveGuiApplication())
        QApplication::alert(window, 0);
}

void InstallGuiDialogHost()
{
    static GuiDialogHost host;
    SetDialogHost(&host);
}

void SetDoubleBufferedDeep(QWidget* control)
{
    if (!control)
        return;
    control->setAttribute(Qt::WA_PaintOnScreen, false);
    for (QWidget* child : control->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_PaintOnScreen, false);
}
