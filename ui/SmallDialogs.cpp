// The five small dialogs of the main window.
#include "ui/SmallDialogs.h"

#include "core/services/DialogHost.h"
#include "core/services/Log.h"
#include "core/services/SettingsUnit.h"
#include "core/services/VXGlobals.h"
#include "core/services/VXPower.h"
#include "platform/FileTransfer.h"
#include "ui/ImgTools.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>

namespace {
// Indexed by the after-scan action number, 0 to 6. ShutMessageFormat and the log line in
// ShutTimerTimer read it directly, so its order has to match the lines table and the switch over
// FAction.
const char* const kActionNames[] = {
    "Display Results", "Save project and display results", "Save project and close application",
    "Save project and Logoff Computer", "Save project and Stand-by Computer",
    "Save project and Hibernate Computer", "Save project and Shutdown Computer"};
}

// ---- Find Similar Tags ----

TTagsForm::TTagsForm(TSettings& settings, QWidget* parent) : QDialog(parent), FSettings(settings)
{
    setWindowTitle(QStringLiteral("Find Similar Tags"));
    auto* grid = new QGridLayout(this);
    auto* intro = new QLabel(QStringLiteral("Choose which tags to compare \r\nand set the desired level of similarity."));
    intro->setAlignment(Qt::AlignCenter);
    grid->addWidget(intro, 0, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Compare Tag")), 1, 0);
    grid->addWidget(new QLabel(QStringLiteral("Similarity")), 1, 1);
    // Builds one row of the grid. box and spin are references to the member pointers, so the call
    // itself fills in the members; bit is the tag's flag in TagTypes.
    auto row = [&](int r, const QString& name, QCheckBox*& box, QDoubleSpinBox*& spin, int bit, float value) {
        box = new QCheckBox(name);
        box->setObjectName(name + QStringLiteral("CheckBox"));
        // TagTypes is a bit mask: 5 is 1 + 4 and checks Title and Album.
        box->setChecked(settings.TagTypes & bit);
        spin = new QDoubleSpinBox;
        spin->setObjectName(name + QStringLiteral("Similarity"));
        spin->setDecimals(1);
        // The range is set before the value, so a stored similarity outside 0 to 100 is clamped
        // here, and OK then writes the clamped number back.
        spin->setRange(0, 100);
        spin->setValue(value);
        // Connected only after setChecked: a toggle during construction would run CheckboxClick
        // while OKButton and the later boxes are not yet created.
        connect(box, &QCheckBox::toggled, this, &TTagsForm::CheckboxClick);
        grid->addWidget(box, r, 0);
        grid->addWidget(spin, r, 1);
    };
    row(2, QStringLiteral("Title"), TitleCheckBox, TitleSimilarity, 1, settings.TitleSimilarity);
    // The rows do not follow the bit order: Album (4) stands above Artist (2). The bits must agree
    // with those OKButtonClick puts together, whatever the row.
    row(3, QStringLiteral("Album"), AlbumCheckBox, AlbumSimilarity, 4, settings.AlbumSimilarity);
    row(4, QStringLiteral("Artist"), ArtistCheckBox, ArtistSimilarity, 2, settings.ArtistSimilarity);
    row(5, QStringLiteral("Genre"), GenreCheckBox, GenreSimilarity, 8, settings.GenreSimilarity);
    auto* buttons = new QDialogButtonBox;
    OKButton = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    connect(OKButton, &QPushButton::clicked, this, &TTagsForm::OKButtonClick);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    grid->addWidget(buttons, 6, 0, 1, 2);
    // No toggle has reached CheckboxClick yet, so the button's first state is set by hand.
    OKButton->setEnabled(settings.TagTypes != 0);
    setFixedSize(sizeHint());
}

// Runs on every toggle of the four boxes. OK is available only while a box is checked, which keeps
// a click on it from storing an empty TagTypes.
void TTagsForm::CheckboxClick()
{
    OKButton->setEnabled(TitleCheckBox->isChecked() || AlbumCheckBox->isChecked() || ArtistCheckBox->isChecked()
                         || GenreCheckBox->isChecked());
}

// The one place where the dialog writes to the settings, so Cancel leaves them as they were.
// FSettings refers to the caller's object, which has to outlive the dialog.
void TTagsForm::OKButtonClick()
{
    // All four similarities are stored, those of unchecked tags too, so they are there again when
    // the dialog is next opened on these settings.
    FSettings.TitleSimilarity = static_cast<float>(TitleSimilarity->value());
    FSettings.AlbumSimilarity = static_cast<float>(AlbumSimilarity->value());
    FSettings.ArtistSimilarity = static_cast<float>(ArtistSimilarity->value());
    FSettings.GenreSimilarity = static_cast<float>(GenreSimilarity->value());
    // Title and Genre checked give 1 | 8 = 9.
    FSettings.TagTypes = static_cast<uint8_t>((TitleCheckBox->isChecked() ? 1 : 0) | (ArtistCheckBox->isChecked() ? 2 : 0)
                                              | (AlbumCheckBox->isChecked() ? 4 : 0) | (GenreCheckBox->isChecked() ? 8 : 0));
    accept();
}

// ---- Rename File ----

TRenameFileForm::TRenameFileForm(const QString& path, QWidget* parent) : QDialog(parent), FOldPath(path)
{
    setWindowTitle(QStringLiteral("Rename File"));
    const QFileInfo info(path);
    // The slash is added here so that OKButtonClick can append the new name directly; the file
    // stays in its directory.
    FDirectory = info.path() + u'/';
    // The split is at the last dot: "live.2004.mp3" gives the name "live.2004" and the extension
    // ".mp3".
    const QString name = info.completeBaseName();
    // The extension carries its own dot, so name and extension join without a separator, and a
    // file with no suffix gets no stray dot.
    const QString ext = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    auto* grid = new QGridLayout(this);
    // The two read-only fields are more than display: OKButtonClick compares the new texts with
    // them to see whether anything was changed.
    auto edit = [&](int r, const QString& label, const QString& objectName, const QString& text, bool readOnly) {
        auto* e = new QLineEdit(text);
        e->setObjectName(objectName);
        e->setReadOnly(readOnly);
        e->setEnabled(!readOnly);
        grid->addWidget(new QLabel(label), r, 0);
        grid->addWidget(e, r, 1);
        return e;
    };
    OldFileName = edit(0, QStringLiteral("Old File Name:"), QStringLiteral("OldFileName"), name, true);
    OldExt = edit(1, QStringLiteral("Old Extension:"), QStringLiteral("OldExt"), ext, true);
    NewFileName = edit(2, QStringLiteral("New File Name:"), QStringLiteral("NewFileName"), name, false);
    NewExt = edit(3, QStringLiteral("New Extension:"), QStringLiteral("NewExt"), ext, false);
    auto* buttons = new QDialogButtonBox;
    QPushButton* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    // The dialog closes as accepted only when the rename succeeded. After a refusal it stays open
    // with the typed text, so the user can correct it.
    connect(ok, &QPushButton::clicked, this, [this] {
        if (OKButtonClick())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    grid->addWidget(buttons, 4, 0, 1, 2);
    NewFileName->setFocus();
    setFixedSize(sizeHint().expandedTo(QSize(420, 0)));
}

bool TRenameFileForm::OKButtonClick()
{
    // Returns false so that a failed check can report and leave in one statement.
    auto refuse = [this](const QString& text) {
        if (OnError)
            OnError(text);
        else
            ShowErrorBox(text);
        return false;
    };
    // Plain joining: "song" and ".mp3" give "song.mp3", but an extension typed without its dot
    // gives "songmp3".
    const QString name = NewFileName->text() + NewExt->text();
    if (NewFileName->text() == OldFileName->text() && NewExt->text() == OldExt->text()) {
        // Nothing to do: the same as Cancel.
        reject();
        return false;
    }
    // A slash would lead to another directory, a zero character would end the encoded path early,
    // and "." and ".." name directories.
    if (name.isEmpty() || name.contains(u'/') || name.contains(QChar(0)) || name == QStringLiteral(".")
        || name == QStringLiteral(".."))
        return refuse(QStringLiteral("The name \"%1\" cannot be used for a file.").arg(name));
    const QString target = FDirectory + name;
    // A rename that never replaces, on network mounts too.
    if (const int error = qm::transfer::RenameNoReplace(QFile::encodeName(FOldPath), QFile::encodeName(target))) {
        // The result is an errno value, 0 for success. A name already taken is the case the user
        // can solve by typing another, so it gets its own message.
        if (error == EEXIST)
            return refuse(QStringLiteral("A file named \"%1\" already exists.").arg(name));
        // Both arguments go into one arg call: with two chained calls, a "%2" inside the path
        // would be taken for the placeholder.
        return refuse(QStringLiteral("Cannot rename %1:\r\n%2").arg(FOldPath, QString::fromLocal8Bit(std::strerror(error))));
    }
    // Set only after the rename on disk, so NewPath() stays empty after a cancel or a refusal.
    FNewPath = target;
    return true;
}

// ---- Scan Finished ----

TResultForm::TResultForm(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Scan Finished"));
    setMinimumSize(400, 100);
    auto* layout = new QVBoxLayout(this);
    ResultMemo = new QPlainTextEdit;
    ResultMemo->setObjectName(QStringLiteral("ResultMemo"));
    ResultMemo->setReadOnly(true);
    layout->addWidget(ResultMemo);
    // This strip has no layout of its own; resizeEvent places the button in it. Its height is
    // fixed, so the memo takes all the extra height.
    auto* bottom = new QWidget;
    bottom->setFixedHeight(36);
    OKButton = new QPushButton(QStringLiteral("OK"), bottom);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(bottom);
    resize(480, 260);
}

void TResultForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // Centres the button within the strip: a strip 460 wide and a button 80 wide put it at x =
    // 190.
    QWidget* bottom = OKButton->parentWidget();
    OKButton->move((bottom->width() - OKButton->width()) / 2, (bottom->height() - OKButton->height()) / 2);
}

// ---- About ----

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About"));
    auto* layout = new QVBoxLayout(this);
    Image1 = new QLabel;
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setFixedSize(128, 128);
    // Stretches the picture to the fixed 128 by 128 label, whatever its own size.
    Image1->setScaledContents(true);
    LoadPngResource(QStringLiteral("P_ABOUT_BIG"), Image1);
    layout->addWidget(Image1, 0, Qt::AlignHCenter);
    InfoMemo = new QLabel;
    InfoMemo->setObjectName(QStringLiteral("InfoMemo"));
    InfoMemo->setAlignment(Qt::AlignCenter);
    InfoMemo->setText(QStringList{AppTitle, QStringLiteral("For Linux"), QString(),
                                  QStringLiteral("Copyright (c) Vellumox."),
                                  QStringLiteral("All rights reserved.")}
                          .join(u'\n'));
    layout->addWidget(InfoMemo);
    auto* close = new QPushButton(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("CloseButton"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(close, 0, Qt::AlignHCenter);
    setFixedSize(sizeHint().expandedTo(QSize(320, 0)));
}

// ---- Warning (the countdown) ----

QString ShutMessageFormat(int action)
{
    // Uses the same index as kActionNames. The first two entries are null because actions 0 and 1
    // have no countdown; the range check below keeps them from being read.
    static const char* const lines[] = {nullptr, nullptr, "Program will close after %d sec...",
                                        "System log off after %d sec...", "System stand-by after %d sec...",
                                        "System hibernate after %d sec...", "System shut down after %d sec..."};
    if (action < 2 || action > 6)
        return {};
    // "%d" stays in the result as a marker; the form puts the seconds in at each tick.
    return QStringLiteral("You have set the 'After scan' option to \r\n'") + QString::fromLatin1(kActionNames[action])
         + QStringLiteral("'") + QStringLiteral("\r\n") + QStringLiteral("\r\n") + QString::fromLatin1(lines[action])
         + QStringLiteral("\r\n\r\nPress Cancel button to abort.");
}

TShutForm::TShutForm(int action, QWidget* parent) : QDialog(parent), FAction(action)
{
    setWindowTitle(QStringLiteral("Warning"));
    FMessageFormat = ShutMessageFormat(action);
    auto* layout = new QVBoxLayout(this);
    ShutLabel = new QLabel;
    ShutLabel->setObjectName(QStringLiteral("ShutLabel"));
    ShutLabel->setAlignment(Qt::AlignCenter);
    ShutLabel->setWordWrap(true);
    layout->addWidget(ShutLabel);
    CancelButton = new QPushButton(QStringLiteral("Cancel"));
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    // The timer is stopped first because reject() only hides the form: a timer left running would
    // count on to the action.
    connect(CancelButton, &QPushButton::clicked, this, [this] {
        FShutTimer.stop();
        reject();
    });
    layout->addWidget(CancelButton, 0, Qt::AlignHCenter);
    // The replacement works on a copy, since the marker in FMessageFormat is needed again for the
    // next second.
    ShutLabel->setText(QString(FMessageFormat).replace(QStringLiteral("%d"), QString::number(FSecondsLeft))
                           .replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    FShutTimer.setInterval(1000);
    connect(&FShutTimer, &QTimer::timeout, this, &TShutForm::ShutTimerTimer);
    // The countdown starts with construction, not with showing; its ticks arrive once an event
    // loop runs.
    FShutTimer.start();
    setFixedSize(sizeHint().expandedTo(QSize(360, 0)));
}

void TShutForm::ShutTimerTimer()
{
    // The countdown ends once: the action runs at most one time.
    if (FSecondsLeft == 0)
        return;
    // From 30, the first tick shows 29 and the thirtieth shows 0 and goes on to the action.
    --FSecondsLeft;
    ShutLabel->setText(QString(FMessageFormat).replace(QStringLiteral("%d"), QString::number(FSecondsLeft))
                           .replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    if (FSecondsLeft > 0)
        return;
    FShutTimer.stop();
    // An action the system refuses leaves the form at 0 with Cancel only.
    if (!AppSettings || !AppSettings->CheckAfterScanAction(true))
        return;
    // Counted before the request is made, so one the system turns down counts as well.
    ++FActionsRun;
    bool done = true;
    switch (FAction) {
    case 3: done = ExitWindowsWithPrivilege(kExitLogOff); break;
    // The first argument chooses between stand-by (false) and hibernate (true).
    case 4: done = SetSuspendState(false, false, false); break;
    case 5: done = SetSuspendState(true, false, false); break;
    case 6: done = ExitWindowsWithPrivilege(kExitPowerOff); break;
    // Action 2 asks nothing of the system: done stays true and the accepted result tells the
    // caller.
    default: break;
    }
    // A request the system turned down (an inhibitor, a policy) is no action
    // done: the form stays at 0 as for one it does not allow, rather than
    // closing as if the computer were going down.
    if (!done) {
        // Only actions 3 to 6 can clear done, so the index is within the table.
        LogIfEnabled(QStringLiteral("The after-scan action was turned down by the system: ") + QString::fromLatin1(kActionNames[FAction]));
        return;
    }
    accept();
}

void TShutForm::keyPressEvent(QKeyEvent* event)
{
    // QDialog would answer Esc with reject(), so the key is consumed before it gets there; other
    // keys keep their usual effect.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
