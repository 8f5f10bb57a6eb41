// Message boxes and shell dialogs on Qt Widgets. Widgets are touched on the GUI
// thread only: calls from other threads are handed to it.
#include "core/dialogs/VXDialogs.h"

#include "core/dialogs/MessageText.h"

#include "core/services/DialogHost.h"
#include "core/services/VXUtils.h"
#include "platform/FileManager.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QCheckBox>
#include <QMessageBox>
#include <QPointer>
#include <QTextDocumentFragment>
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

// Fits a box to the screen and moves it, once it has its final size, to the
// centre of its owner: left = owner left + (owner width - box width) / 2, the
// same for top, kept inside the work area of the owner's screen. The box's
// text wraps inside long paths and, where it is taller than the work area
// leaves room for, scrolls, so the buttons stay on the screen.
class CentreOnOwner : public QObject {
public:
    CentreOnOwner(QMessageBox* box, QWidget* owner) : QObject(box), m_box(box), m_owner(owner)
    {
        setObjectName(QStringLiteral("CentreOnOwner"));
        box->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The type first: the box's own destruction sends events here, when it
        // is no longer a message box to look at.
        if (event->type() != QEvent::Show || watched != parent())
            return false;
        fitText();
        // The box takes its size as it is shown; only then can it be placed.
        static_cast<QObject*>(m_box)->event(event);
        const QRect over = m_owner ? m_owner->frameGeometry() : BoxArea(m_box);
        m_box->move(BoxPlace(m_box, m_owner, over));
        return true;
    }

private:
    // The box's own label cuts a word wider than itself and grows past the
    // screen with the text; a text that wraps inside such words and scrolls
    // takes its place.
    void fitText()
    {
        auto* label = m_box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        QLayout* layout = m_box->layout();
        if (!label || !layout)
            return;
        if (!m_text) {
            m_text = new TMessageText(shownText(), m_box);
            // The label's place in the layout comes back to us to free.
            QLayoutItem* replaced = layout->replaceWidget(label, m_text);
            if (!replaced) {
                delete m_text;
                return;
            }
            delete replaced;
            label->hide();
            // The box shows its children before it hears of its own showing.
            m_text->show();
        } else {
            m_text->setText(shownText());
        }
        const QRect area = BoxArea(m_owner ? m_owner.data() : m_box.data());
        // Lines as wide as half the work area (at most 500 pixels, as wide
        // as a box's text grows before it wraps), longer ones wrapped.
        const int width = qMin(area.width() / 2, 500);
        const QSize full = m_text->FitWithin(width, QWIDGETSIZE_MAX);
        layout->activate();
        FitBoxToScreen(m_box, m_text, m_owner, width, layout->totalMinimumSize().height() - full.height());
    }

    // The words the box's label would show: a box Qt shows itself may give
    // them as rich text, whose marks are not part of the message.
    QString shownText() const
    {
        const QString text = m_box->text();
        const Qt::TextFormat format = m_box->textFormat();
        if (format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text)))
            return QTextDocumentFragment::fromHtml(text).toPlainText();
        return text;
    }

    QPointer<QMessageBox> m_box;
    QPointer<QWidget> m_owner;
    QPointer<TMessageText> m_text;
};

// Fits the boxes Qt shows by itself (the file dialogs' "not found" and
// delete questions, a name the file system refuses) as the program's own:
// such a box names a file or folder whole, which can be wider than the
// screen. A box the program shows is fitted by its own watcher already.
class FitQtsOwnBoxes : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show)
            return false;
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (!box || box->findChild<CentreOnOwner*>(QStringLiteral("CentreOnOwner"), Qt::FindDirectChildrenOnly))
            return false;
        // From the next showing on the box's own watcher sees it first; this
        // one it places now.
        return (new CentreOnOwner(box, ownerFor(box->parentWidget())))->eventFilter(box, event);
    }
};

} // namespace

int ShowMessageBox(QMessageBox::Icon icon, const QString& caption, const QString& text,
                   QMessageBox::StandardButtons buttons, QWidget* given, bool* ticked)
{
    QWidget* owner = ownerFor(given);
    // On the heap and watched: an owner deleted while the box is open takes
    // its child box with it, which one on this stack would not survive. The
    // answer is then "no button".
    const QPointer<QMessageBox> box = new QMessageBox(icon, caption, text, buttons, owner);
    if (ticked) {
        *ticked = false;
        box->setCheckBox(new QCheckBox(QStringLiteral("Don't show this message again"), box));
    }
    new CentreOnOwner(box, owner);
    const int answer = box->exec();
    if (!box)
        return QMessageBox::NoButton;
    if (ticked)
        *ticked = box->checkBox()->isChecked();
    delete box.data();
    return answer;
}

namespace {

void errorToStderr(const QString& text)
{
    std::fprintf(stderr, "Error: %s\n", qPrintable(text));
}

class GuiDialogHost : public TDialogHost {
public:
    void ShowErrorBox(const QString& text) override { ::ShowErrorBox(text, nullptr); }
    bool ConfirmBox(const QString& text) override { return ::ConfirmBox(text, nullptr); }
    bool ConfirmBoxOfferingHide(const QString& text, bool& hide) override
    {
        return ::ConfirmBox(text, nullptr, &hide);
    }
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
        QMetaObject::invokeMethod(qApp, [text] { ShowMessageBox(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok, nullptr); },
                                  Qt::QueuedConnection);
        return;
    }
    ShowMessageBox(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok, owner);
}

bool ConfirmBox(const QString& text, QWidget* owner, bool* hide)
{
    if (hide)
        *hide = false;
    if (!haveGuiApplication()) {
        std::fprintf(stderr, "%s\n", qPrintable(text));
        return false;
    }
    auto ask = [text, hide](QWidget* o) {
        return ShowMessageBox(QMessageBox::Warning, QStringLiteral("Confirm"), text,
                      QMessageBox::Yes | QMessageBox::No, o, hide) == QMessageBox::Yes;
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
    static QPointer<FitQtsOwnBoxes> fitter;
    if (!fitter && haveGuiApplication()) {
        fitter = new FitQtsOwnBoxes;
        fitter->setParent(qApp);
        qApp->installEventFilter(fitter);
    }
}

void FixedDialogFrame(QWidget& dialog)
{
    const Qt::WindowFlags flags = dialog.windowFlags();
    if (flags & Qt::CustomizeWindowHint)
        return;
    // Before the dialog is shown: a change of flags afterwards hides it.
    dialog.setWindowFlags((flags & ~Qt::WindowMinMaxButtonsHint) | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
}

void SetDoubleBufferedDeep(QWidget* control)
{
    if (!control)
        return;
    control->setAttribute(Qt::WA_PaintOnScreen, false);
    for (QWidget* child : control->findChildren<QWidget*>())
        child->setAttribute(Qt::WA_PaintOnScreen, false);
}
