// The main window's frame: creation of its controls and of the engine
// objects, title, tray, layout rules, help and the close that saves
// everything once.
#include "ui/MainUnit.h"
#include "ui/WindowPath.h"

#include "core/dialogs/FormPlacement.h"
#include "core/dialogs/VXDialogs.h"
#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/scan/FindFile.h"
#include "core/services/DialogHost.h"
#include "core/services/LongLoopHook.h"
#include "core/services/SettingsUnit.h"
#include "core/services/SimpleTimer.h"
#include "core/services/VXGlobals.h"
#include "core/services/VXUtils.h"
#include "core/storage/Project.h"
#include "platform/AudioLayer.h"
#include "platform/AudioPlayer.h"
#include "platform/FileSystem.h"
#include "platform/Registry.h"
#include "ui/ButtonEdit.h"
#include "ui/DecoSplitter.h"
#include "grid/GxCollection.h"
#include "grid/GxColumnClasses.h"
#include "grid/GxColumns.h"
#include "ui/GridSeam.h"
#include "ui/MruUnit.h"
#include "ui/PreviewLoader.h"
#include "ui/SmallDialogs.h"
#include "ui/TaskBarList.h"
#include "ui/IconFont.h"
#include "ui/VXStatusBar.h"
#include "ui/WindowScanHost.h"
#include "ui/EventPump.h"
#include "core/scan/DFinderThread.h"
#include "tags/Tags.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScreen>
#include <QShortcut>
#include <QSlider>
#include <QStandardPaths>
#include <QStyleOptionComboBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWindow>
#include <QtEndian>

#include <cmath>
#include <exception>
#include <optional>
#include <utility>

QPointer<TMainForm> MainForm;

const QString TWebLinks::Home = QStringLiteral("https://quavermint.example/");
const QString TWebLinks::Support = QStringLiteral("https://quavermint.example/support");
const QString TWebLinks::FAQ = QStringLiteral("https://quavermint.example/faq");
const QString TWebLinks::FolderFlags = QStringLiteral("https://quavermint.example/folder-flags");
const QString TWebLinks::TellAFriendSubject = QStringLiteral("Have a look at Quavermint");
const QString TWebLinks::TellAFriendBody = QStringLiteral(
    "Hi,\r\n\r\nQuavermint finds duplicate and similar audio files, even when they are encoded differently. "
    "It is worth a try: https://quavermint.example/\r\n");

namespace {

// Form size and the status bar's panels.
constexpr int kClientWidth = 1093;
constexpr int kClientHeight = 754;
constexpr int kMinWidth = 1085;
constexpr int kMinHeight = 738;
constexpr int kStatusPanel0Width = 500;
constexpr int kStatusPanel1Width = 380;
constexpr int kProgressBarInset = 76;     // panel 1 width minus the bar's width
constexpr int kProgressTextGap = 10;      // between "Progress:" and the bar
constexpr int kBottomPanelHeight = 190;
constexpr int kRightPanelWidth = 330;
constexpr int kScanPanelHeight = 265;
constexpr int kDupRowHeight = 18;
constexpr int kDupHeaderHeight = 20;
constexpr int kDupListPanelHeight = 23;
constexpr int kFlipHeaderHeight = 23;
constexpr int kSettingBoxMinChars = 12;  // the narrowest a drop-down list gets
constexpr int kTightButtonPadding = 16;  // beside a button's caption, at its narrowest
constexpr int kTightBoxMargin = 4;       // the sides of the bottom page's boxes
constexpr int kGripCount = 20;
constexpr int kProgressPollMs = 100;

const QString kProgressText = QStringLiteral("Progress:");

QString gridKey()
{
    return RegistryRoot + QStringLiteral("Grid");
}

} // namespace

bool VertSplitterCanResize(int newSize, int current, int formWidth)
{
    return (newSize < current && current >= 280) || (newSize > current && newSize < formWidth - 660);
}

bool HorzSplitterCanResize(int newSize, int current, int formHeight)
{
    return (newSize < current && current >= 176) || (newSize > current && newSize < formHeight - 300);
}

bool ScanSplitterCanResize(int newSize, int current, int rightTopPanelHeight)
{
    return (newSize < current && current >= 265) || (newSize > current && rightTopPanelHeight >= 260);
}

bool OpenUrlWithDesktop(const QUrl& url, const QString& what)
{
    // The opener ends once it has handed the address on, or found no
    // program for it (no browser, no mail program, nothing for the file's
    // type): that end is awaited without holding up the window, and a failure
    // is told, with the opener's own last word on it.
    auto* opener = new QProcess(QCoreApplication::instance());
    opener->setProgram(QStringLiteral("xdg-open"));
    opener->setArguments({url.toString(QUrl::FullyEncoded)});
    opener->setStandardOutputFile(QProcess::nullDevice());
    opener->start();
    if (!opener->waitForStarted()) {
        delete opener;
        return false;
    }
    QObject::connect(opener, &QProcess::finished, opener, [opener, what](int code, QProcess::ExitStatus status) {
        opener->deleteLater();
        if (status == QProcess::NormalExit && code == 0)
            return;
        const QStringList said =
            QString::fromLocal8Bit(opener->readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
        ShowErrorBox(QStringLiteral("Cannot open ") + what
                     + QStringLiteral("\r\nNo program to open it was found (xdg-open ended with code %1)").arg(code)
                     + (said.isEmpty() ? QStringLiteral(".") : QStringLiteral(":\r\n") + said.last().trimmed()));
    });
    return true;
}

bool OpenUrlOrReport(const QUrl& url, const QString& what)
{
    if (OpenUrlWithDesktop(url, what))
        return true;
    ShowErrorBox(QStringLiteral("Cannot open ") + what
                 + QStringLiteral("\r\nThe desktop's opener (xdg-open) could not be started."));
    return false;
}

void OpenHomePage()
{
    OpenUrlOrReport(QUrl(TWebLinks::Home), TWebLinks::Home);
}

namespace {

// True when the file at path is a regular file holding exactly page. Read
// without waiting: a pipe put in the copy's place would otherwise hold the
// window for good.
bool HoldsPage(const QString& path, const QByteArray& page)
{
    qm::fs::ReadOnlyFile copy;
    if (copy.open(path) != 0 || copy.status().Size != page.size())
        return false;
    QByteArray bytes(page.size(), Qt::Uninitialized);
    return copy.readAt(0, bytes.data(), bytes.size()) == bytes.size() && bytes == page;
}

} // namespace

QUrl HelpUrl(int context, QString* error)
{
    // The page ships inside the program; the browser gets a copy in the
    // user's cache folder.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/quavermint-help.html");
    QFile source(QStringLiteral(":/help.html"));
    if (source.open(QIODevice::ReadOnly)) {
        const QByteArray page = source.readAll();
        // Any difference (a newer program's page of the same size, a
        // damaged copy, something that is no regular file) brings the
        // shipped page back; what cannot be replaced is never handed on.
        if (!HoldsPage(path, page)) {
            // Our own copy's name: a pipe or device node there is no file of
            // the user's, and replaceFile never writes over one. Its name
            // goes (a folder stays, and is reported).
            if (!qm::fs::notRegularFileKind(path).isEmpty())
                qm::fs::removeFile(path);
            QString why;
            if (!qm::fs::replaceFile(path, page, &why)) {
                if (error)
                    *error = QStringLiteral("Cannot write the help page to ") + path + QStringLiteral("\r\n") + why;
                return QUrl();
            }
        }
    }
    QUrl url = QUrl::fromLocalFile(path);
    url.setFragment(QStringLiteral("context-%1").arg(context));
    return url;
}

void OpenHelpPage(int context)
{
    QString error;
    const QUrl page = HelpUrl(context, &error);
    if (page.isEmpty())
        ShowErrorBox(error);
    else
        OpenUrlOrReport(page, page.toLocalFile());
}

// The engine's long loops on the GUI thread keep the window painted; no
// command can start meanwhile (user input waits).
static void processEventsDuringLongLoop()
{
    if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread())
        ProcessEventsExceptInput();
}

int TMainForm::ScaledByDpi(int value, double dpi)
{
    return static_cast<int>(std::lround(value * dpi / 96.0));
}

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent)
{
    MainForm = this;
    setObjectName(QStringLiteral("MainForm"));
    FormCreate();
}

TMainForm::~TMainForm()
{
    FormClose();
    if (MainForm == this)
        MainForm = nullptr;
}

QAction* TMainForm::NewAction(const QString& name, const QString& caption, const QString& hint, int image)
{
    auto* action = new QAction(caption, this);
    action->setObjectName(name);
    action->setToolTip(hint.isEmpty() ? caption : hint);
    action->setStatusTip(hint);
    if (image >= 0) {
        // Disabled buttons show the grey copy.
        QIcon icon;
        icon.addPixmap(FImageList32.Image(image), QIcon::Normal);
        icon.addPixmap(FDisabled32.Image(image), QIcon::Disabled);
        action->setIcon(icon);
    }
    FActions.insert(name, action);
    return action;
}

QToolButton* TMainForm::NewToolButton(const QString& name, QAction* action)
{
    auto* button = new QToolButton(FToolBar);
    button->setObjectName(name);
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setMinimumSize(76, 54);
    button->setAutoRaise(true);
    FToolBar->addWidget(button);
    FToolButtons.insert(name, button);
    return button;
}

void TMainForm::CreateActions()
{
    NewAction(QStringLiteral("ActionNewScan"), QStringLiteral("New Project"), QStringLiteral("New Project"), 3)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    NewAction(QStringLiteral("ActionStartScan"), QStringLiteral("Start Scan"), QStringLiteral("Start Scan"), 7);
    NewAction(QStringLiteral("ActionStopScan"), QStringLiteral("Stop Scan"), QStringLiteral("Stop Scan"), 0)
        ->setEnabled(false);
    NewAction(QStringLiteral("ActionOptions"), QStringLiteral("Options..."), QStringLiteral("Options"), 6);
    NewAction(QStringLiteral("ActionOpenProject"), QStringLiteral("Open Project"), QStringLiteral("Open Project"), 4)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    NewAction(QStringLiteral("ActionSaveProject"), QStringLiteral("Save Project"), QStringLiteral("Save Project"), 5)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    NewAction(QStringLiteral("ActionSaveAsProject"), QStringLiteral("Save As"), QStringLiteral("Save As"), 5);
    NewAction(QStringLiteral("ActionCopyTags"), QStringLiteral("Copy Tags"), {}, -1)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    NewAction(QStringLiteral("ActionPasteTags"), QStringLiteral("Paste Tags"), {}, -1)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));
    NewAction(QStringLiteral("ActionSaveTags"), QStringLiteral("Save File"), {}, -1)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W));
    for (QAction* a : FActions)
        addAction(a);
    // The tag commands act on the preview page and the results grid only.
    for (const char* name : {"ActionCopyTags", "ActionPasteTags", "ActionSaveTags"})
        FActions.value(QString::fromLatin1(name))->setEnabled(false);
}

void TMainForm::CreateMenus()
{
    auto item = [this](QMenu* menu, const QString& name, const QString& caption, int image) {
        auto* a = menu->addAction(caption);
        a->setObjectName(name);
        if (image >= 0)
            a->setIcon(FImageList16.Icon(image));
        return a;
    };
    auto bound = [this](QMenu* menu, const QString& name, const QString& action, const QString& caption, int image) {
        // A menu item that runs an action shows the action's state.
        QAction* source = FActions.value(action);
        auto* a = menu->addAction(caption.isEmpty() ? source->text() : caption);
        a->setObjectName(name);
        a->setIcon(FImageList16.Icon(image));
        a->setShortcut(source->shortcut());
        a->setShortcutContext(Qt::WidgetShortcut);  // the action itself carries the key
        a->setEnabled(source->isEnabled());
        connect(a, &QAction::triggered, source, &QAction::trigger);
        connect(source, &QAction::enabledChanged, a, &QAction::setEnabled);
        return a;
    };

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("MenuFile"));
    bound(file, QStringLiteral("MenuFileNewScan"), QStringLiteral("ActionNewScan"), {}, 4);
    bound(file, QStringLiteral("MenuFileOpenProject"), QStringLiteral("ActionOpenProject"), QStringLiteral("Open Project..."), 5);
    FMenuFileReopen = file->addMenu(QStringLiteral("Reopen"));
    FMenuFileReopen->setObjectName(QStringLiteral("MenuFileReopen"));
    bound(file, QStringLiteral("MenuFileSaveProject"), QStringLiteral("ActionSaveProject"), {}, 7);
    bound(file, QStringLiteral("SaveProjectAs1"), QStringLiteral("ActionSaveAsProject"), QStringLiteral("Save Project As..."), 7);
    file->addSeparator();
    item(file, QStringLiteral("CompareFolders1"), QStringLiteral("Compare Folders..."), 10)->setEnabled(false);
    file->addSeparator();
    item(file, QStringLiteral("MenuFileExport"), QStringLiteral("Export..."), -1)->setEnabled(false);
    file->addSeparator();
    bound(file, QStringLiteral("MenuFileOptions"), QStringLiteral("ActionOptions"), {}, 8);
    file->addSeparator();
    connect(item(file, QStringLiteral("MenuFileExit"), QStringLiteral("Exit"), -1), &QAction::triggered, this,
            &QWidget::close);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("MenuHelp"));
    QAction* helpItem = item(help, QStringLiteral("MenuHelpHelp"), QStringLiteral("Help"), 0);
    helpItem->setShortcut(QKeySequence(Qt::Key_F1));
    helpItem->setShortcutContext(Qt::ApplicationShortcut);
    connect(helpItem, &QAction::triggered, this, &TMainForm::MenuHelpHelpClick);
    connect(item(help, QStringLiteral("MenuHelpGoToHomepage"), QStringLiteral("Go To Homepage"), 9),
            &QAction::triggered, this, &TMainForm::MenuHelpGoToHomepageClick);
    help->addSeparator();
    connect(item(help, QStringLiteral("MenuHelpTellAFriend"), QStringLiteral("Tell A Friend"), 3),
            &QAction::triggered, this, &TMainForm::MenuHelpTellAFriendClick);
    connect(item(help, QStringLiteral("MenuHelpSupport"), QStringLiteral("Support"), 1), &QAction::triggered, this,
            &TMainForm::MenuHelpSupportClick);
    connect(item(help, QStringLiteral("MenuHelpFAQ"), QStringLiteral("FAQ (Frequently Asked Questions)"), -1),
            &QAction::triggered, this, &TMainForm::MenuHelpFAQClick);
    help->addSeparator();
    connect(item(help, QStringLiteral("MenuHelpAbout"), QStringLiteral("About"), 2), &QAction::triggered, this,
            &TMainForm::MenuHelpAboutClick);
}

void TMainForm::CreateToolBar()
{
    FToolBar = new QToolBar(QStringLiteral("ToolBar"), this);
    FToolBar->setObjectName(QStringLiteral("ToolBar"));
    FToolBar->setMovable(false);
    FToolBar->setFloatable(false);
    FToolBar->setIconSize(QSize(32, 32));
    FToolBar->toggleViewAction()->setVisible(false);
    addToolBar(Qt::TopToolBarArea, FToolBar);

    auto plain = [this](const QString& name, const QString& caption, const QString& hint, int image, bool enabled) {
        QAction* a = NewAction(name + QStringLiteral("Action"), caption, hint, image);
        a->setEnabled(enabled);
        return NewToolButton(name, a);
    };
    NewToolButton(QStringLiteral("NewScanToolButton"), FActions.value(QStringLiteral("ActionNewScan")));
    NewToolButton(QStringLiteral("OpenToolButton"), FActions.value(QStringLiteral("ActionOpenProject")));
    NewToolButton(QStringLiteral("SaveToolButton"), FActions.value(QStringLiteral("ActionSaveProject")));
    FToolBar->addSeparator();
    plain(QStringLiteral("AddFolderToolButton"), QStringLiteral("Add Folder"), QStringLiteral("Add Folder"), 9, true);
    QToolButton* filter = plain(QStringLiteral("FilterToolButton"), QStringLiteral("Filter is OFF"),
                                QStringLiteral("Filter is OFF"), 10, true);
    filter->defaultAction()->setCheckable(true);
    FToolBar->addSeparator();
    NewToolButton(QStringLiteral("StartScanToolButton"), FActions.value(QStringLiteral("ActionStartScan")));
    plain(QStringLiteral("PauseToolButton"), QStringLiteral("Pause"), QStringLiteral("Pause"), 12, false);
    FToolBar->addSeparator();
    plain(QStringLiteral("AutoCheckToolButton"), QStringLiteral("Auto Check"), QStringLiteral("Auto Check Duplicates"), 8,
          false);
    plain(QStringLiteral("QuickCheckToolButton"), QStringLiteral("Quick Check"), QStringLiteral("Quick Check"), 11, true);
    FToolBar->addSeparator();
    QToolButton* options = NewToolButton(QStringLiteral("OptionsToolButton"), FActions.value(QStringLiteral("ActionOptions")));
    options->setText(QStringLiteral("Options"));
    FToolBar->addSeparator();
    QToolButton* help = plain(QStringLiteral("HelpToolButton"), QStringLiteral("Help"), QStringLiteral("Help"), 2, true);
    connect(help->defaultAction(), &QAction::triggered, this, &TMainForm::MenuHelpHelpClick);
}

void TMainForm::CreateStatusBar()
{
    FStatusBar = new TVXStatusBar(this);
    FStatusBar->setObjectName(QStringLiteral("StatusBar"));
    FStatusBar->AddPanel(QString(), kStatusPanel0Width);
    FStatusBar->AddPanel(kProgressText, kStatusPanel1Width);
    setStatusBar(FStatusBar);
    FProgressBar = new QProgressBar(FStatusBar);
    FProgressBar->setObjectName(QStringLiteral("FProgressBar"));
    FProgressBar->setTextVisible(false);
    FProgressBar->setRange(0, 100);
    FProgressBar->setValue(0);
    connect(FStatusBar, &TVXStatusBar::Resized, this, &TMainForm::StatusBarResize);
    FTaskbarListProgress = new TTaskbarListProgress(this);
    FTaskbarListProgress->setObjectName(QStringLiteral("TaskbarListProgress"));
    FTaskbarListProgress->SetProgressBar(FProgressBar);
}

void TMainForm::StatusBarResize()
{
    const int panel1 = FStatusBar->Panel(1).Width;
    FStatusBar->SetPanelWidth(0, FStatusBar->width() - panel1);
    const int left = FStatusBar->Panel(0).Width + FStatusBar->fontMetrics().horizontalAdvance(FStatusBar->Panel(1).Text)
                   + kProgressTextGap;
    FProgressBar->setGeometry(left, 2, panel1 - kProgressBarInset, qMax(4, FStatusBar->height() - 4));
}

namespace {

// The look both panels of the right column share: a header fading away to
// white over the grey of the window.
void StyleRightPanel(TGxFlipPanel* panel, const QString& name, const QString& caption)
{
    panel->setObjectName(name);
    panel->SetCaption(caption);
    panel->SetHeaderHeight(kFlipHeaderHeight);
    panel->SetHeaderStyle(TGxFlipPanel::hsFadeAway);
    panel->SetColor(clWhite);
    QFont bold = panel->HeaderFont();
    bold.setBold(true);
    panel->SetHeaderFont(bold);
}

// A drop-down list that takes the width its place gives it instead of
// asking for its longest item: the captions beside it keep their room, and
// a long item reads whole once the window is wide enough.
QComboBox* NewSettingBox(const QString& name, QWidget* parent = nullptr)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(kSettingBoxMinChars);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return box;
}

// The sides of a bottom-page box: its frame and caption keep their room.
void TightenBoxMargins(QLayout* layout)
{
    const QMargins m = layout->contentsMargins();
    layout->setContentsMargins(kTightBoxMargin, m.top(), kTightBoxMargin, m.bottom());
}

// The width at which a drop-down list shows its longest item whole in its
// text field, as the style lays that field out.
int WidthShowingEveryItem(const QComboBox* box)
{
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.rect = QRect(0, 0, 1000, box->sizeHint().height());
    const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    int widest = 0;
    for (int i = 0; i < box->count(); ++i)
        widest = std::max(widest, box->fontMetrics().horizontalAdvance(box->itemText(i)));
    return widest + option.rect.width() - field.width();
}

} // namespace

// A pane of the right column holding one flip panel over its whole width.
// With Fill the panel always takes the pane's height (the folder list fills
// its side whatever its flag says); otherwise only while it is expanded, and
// its header alone is left when it is collapsed.
class TFlipPanelPane : public QWidget {
public:
    TFlipPanelPane(const QString& name, TGxFlipPanel* panel, bool fill) : FPanel(panel), FFill(fill)
    {
        setObjectName(name);
        panel->setParent(this);
    }
    void Place()
    {
        if (FFill || FPanel->Expanded())
            FPanel->SetPanelHeight(height());
        FPanel->setGeometry(0, 0, width(), FPanel->height());
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        Place();
    }

private:
    TGxFlipPanel* FPanel;
    bool FFill;
};

TGxFlipPanel* TMainForm::CreateFoldersPanel()
{
    FFoldersPanel = new TGxFlipPanel;
    StyleRightPanel(FFoldersPanel, QStringLiteral("FoldersPanel"), QStringLiteral("Folders"));
    auto* layout = new QVBoxLayout(FFoldersPanel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    FFoldersGrid = new TGridSeam(QStringLiteral("FoldersGrid"), FFoldersPanel);
    FFoldersGrid->AddColumn(QString(), 32, TGridSeam::ckCheckBox);
    FFoldersGrid->AddColumn(QString(), 32, TGridSeam::ckCheckBox);
    FFoldersGrid->AddColumn(QStringLiteral(" Folder (Drag&Drop Folders Here)"), 259);
    // The flag columns show a glyph instead of a caption, the folder column
    // its caption after a folder image; the hints say what each flag does.
    const char* const glyphs[3] = {"HDR_NOAUTO", "HDR_NOSELF", "P_OPEN"};
    for (int c = 0; c < 3; ++c) {
        TColumnHeader& header = FFoldersGrid->Column(c)->Header();
        header.SetGlyph(LoadIconResource(QString::fromLatin1(glyphs[c]), 16).toImage());
        header.SetDisplayMode(c < 2 ? dmImageOnly : dmTextAndImage);
        if (c < 2)
            header.SetAlignment(taCenter);
    }
    FFoldersGrid->Column(1)->SetOptions(FFoldersGrid->Column(1)->Options() | coFixedSize);
    FFoldersGrid->SetRowHeight(kDupRowHeight);
    FFoldersGrid->SetHeaderHeight(kDupHeaderHeight);
    FFoldersGrid->SetLastColumnAutoSize(true);
    FFoldersGrid->SetOptions(FFoldersGrid->Options() | goDisableColumnMoving);
    FFoldersGrid->SetBorderStyle(bsNone);
    // A header click sets or clears a whole flag column; nothing sorts here.
    for (int c = 0; c < 3; ++c)
        FFoldersGrid->Column(c)->SetOptions(FFoldersGrid->Column(c)->Options() & ~TColumnOptions(coCanSort));
    layout->addWidget(FFoldersGrid, 1);

    auto* buttons = new QWidget(FFoldersPanel);
    buttons->setObjectName(QStringLiteral("Panel7"));
    buttons->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(4, 2, 4, 4);
    FScanSubFolders = new QCheckBox(QStringLiteral("Scan subfolders"), buttons);
    FScanSubFolders->setObjectName(QStringLiteral("ScanSubFolders"));
    auto* help = new QToolButton(buttons);
    help->setObjectName(QStringLiteral("HelpFolderButton"));
    help->setIcon(FImageList16.Icon(0));
    help->setAutoRaise(true);
    connect(help, &QToolButton::clicked, this, &TMainForm::HelpFolderButtonClick);
    auto* remove = new QPushButton(QStringLiteral("Remove"), buttons);
    remove->setObjectName(QStringLiteral("RemoveFolderButton"));
    remove->setToolTip(QStringLiteral("Remove Folder"));
    auto* add = new QPushButton(QStringLiteral("Add"), buttons);
    add->setObjectName(QStringLiteral("AddFolderButton"));
    add->setToolTip(QStringLiteral("Add Folder"));
    connect(add, &QPushButton::clicked, this, &TMainForm::AddFolderButtonClick);
    // Beside the folder list the buttons may be as narrow as their captions:
    // the style's wider least width would push the column past a 1024-pixel
    // screen.
    for (QPushButton* button : {remove, add})
        button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text()) + kTightButtonPadding);
    row->addWidget(FScanSubFolders);
    row->addWidget(help);
    row->addStretch();
    row->addWidget(remove);
    row->addWidget(add);
    layout->addWidget(buttons);
    FFoldersPanel->OnChange = [this](TGxFlipPanel*) { FoldersPanelChange(); };
    return FFoldersPanel;
}

TGxFlipPanel* TMainForm::CreateScanPanel()
{
    FScanPanel = new TGxFlipPanel;
    StyleRightPanel(FScanPanel, QStringLiteral("ScanPanel"), QStringLiteral("Scan"));
    FScanPanel->AutoCollapse = true;
    auto* outer = new QVBoxLayout(FScanPanel);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* inside = new QWidget(FScanPanel);
    inside->setObjectName(QStringLiteral("ScanInsidePanel"));
    inside->setAutoFillBackground(true);
    auto* grid = new QGridLayout(inside);
    grid->setContentsMargins(6, 6, 6, 6);
    auto label = [inside](const QString& name, const QString& text) {
        auto* l = new QLabel(text, inside);
        l->setObjectName(name);
        return l;
    };
    FCompareMethod = NewSettingBox(QStringLiteral("CompareMethod"), inside);
    FCompareMethod->addItems({QStringLiteral("Audio Compare"), QStringLiteral("100% Identical Files"),
                              QStringLiteral("File Size (equal file sizes)"), QStringLiteral("Similar ID3 Tags")});
    FTagsSpeedButton = new QToolButton(inside);
    FTagsSpeedButton->setObjectName(QStringLiteral("TagsSpeedButton"));
    FTagsSpeedButton->setToolTip(QStringLiteral("Tags compare settings"));
    FTagsSpeedButton->setAutoRaise(true);
    FTagsSpeedButton->setIcon(FImageList16.Icon(10));
    grid->addWidget(label(QStringLiteral("CompareMethodLabel"), QStringLiteral("Method:")), 0, 0);
    grid->addWidget(FCompareMethod, 0, 1, 1, 2);
    grid->addWidget(FTagsSpeedButton, 0, 3);

    FSimilaritySpinEdit = new QDoubleSpinBox(inside);
    FSimilaritySpinEdit->setObjectName(QStringLiteral("SimilaritySpinEdit"));
    grid->addWidget(label(QStringLiteral("SimLabel"), QStringLiteral("Similarity:")), 1, 0);
    grid->addWidget(FSimilaritySpinEdit, 1, 1);
    grid->addWidget(label(QStringLiteral("PerLabel"), QStringLiteral("% (or above)")), 1, 2, 1, 2);

    FDBComboBox = NewSettingBox(QStringLiteral("DBComboBox"), inside);
    FDBComboBox->addItems({QStringLiteral("< No Cache >"), QStringLiteral("< New Cache >"), QStringLiteral("Default")});
    auto* deleteCache = new QToolButton(inside);
    deleteCache->setObjectName(QStringLiteral("DeleteCacheButton"));
    deleteCache->setToolTip(QStringLiteral("Delete cache file"));
    deleteCache->setText(QStringLiteral("X"));
    deleteCache->setAutoRaise(true);
    grid->addWidget(label(QStringLiteral("CacheLabel"), QStringLiteral("Cache:")), 2, 0);
    grid->addWidget(FDBComboBox, 2, 1, 1, 2);
    grid->addWidget(deleteCache, 2, 3);

    FAfterScan = NewSettingBox(QStringLiteral("AfterScan"), inside);
    FAfterScan->addItems({QStringLiteral("Display Results"), QStringLiteral("Save project and display results"),
                          QStringLiteral("Save project and close application"),
                          QStringLiteral("Save project and Logoff Computer"),
                          QStringLiteral("Save project and Stand-by Computer"),
                          QStringLiteral("Save project and Hibernate Computer"),
                          QStringLiteral("Save project and Shutdown Computer")});
    // The after-scan actions are long: the list takes the panel's width
    // under its label and never less than its longest item, so that the
    // chosen action reads whole in a column that fits a small screen.
    FAfterScan->setMinimumWidth(WidthShowingEveryItem(FAfterScan));
    grid->addWidget(label(QStringLiteral("Label3"), QStringLiteral("After scan:")), 3, 0, 1, 4);
    grid->addWidget(FAfterScan, 4, 0, 1, 4);

    FScanButton = new QPushButton(inside);
    FScanButton->setObjectName(QStringLiteral("ScanButton"));
    FScanButton->setIconSize(QSize(32, 32));
    FScanButton->setMinimumHeight(44);
    QAction* start = FActions.value(QStringLiteral("ActionStartScan"));
    FScanButton->setText(start->text());
    FScanButton->setIcon(start->icon());
    grid->addWidget(FScanButton, 5, 0, 1, 4);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(6, 1);
    outer->addWidget(inside);
    FScanPanel->OnChange = [this](TGxFlipPanel*) { AlignScanPanel(); };
    return FScanPanel;
}

void TMainForm::AlignScanPanel()
{
    if (!FScanPane)
        return;
    FScanSplitter->SetPanelSize(FScanPanel->height());
    static_cast<TFlipPanelPane*>(FScanPane)->Place();
    FScanPanel->findChild<QWidget*>(QStringLiteral("ScanInsidePanel"))->setVisible(FScanPanel->Expanded());
}

void TMainForm::FoldersPanelChange()
{
    // The Scan panel flips with the Folders panel, without its own handler;
    // the folder list keeps filling its side and takes the room it leaves.
    const auto handler = std::exchange(FScanPanel->OnChange, nullptr);
    FScanPanel->SetExpanded(!FScanPanel->Expanded());
    FScanPanel->OnChange = handler;
    AlignScanPanel();
    static_cast<TFlipPanelPane*>(FRightTopPanel)->Place();
}

QWidget* TMainForm::CreateBottomPages()
{
    FBottomPageControl = new QTabWidget;
    FBottomPageControl->setObjectName(QStringLiteral("BottomPageControl"));

    auto* autoPage = new QWidget;
    autoPage->setObjectName(QStringLiteral("AutoTabSheet"));
    auto* autoRow = new QHBoxLayout(autoPage);
    // Tight margins: the two boxes side by side are what the left side needs
    // at least, and with the right column that has to fit a 1024-pixel screen.
    autoRow->setContentsMargins(0, 4, 0, 4);
    autoRow->setSpacing(kTightBoxMargin);
    FAutoCheckGroupBox = new QGroupBox(QStringLiteral(" Autocheck (Keeps unchecked one item per group) "), autoPage);
    FAutoCheckGroupBox->setObjectName(QStringLiteral("AutoCheckGroupBox"));
    auto* ac = new QGridLayout(FAutoCheckGroupBox);
    TightenBoxMargins(ac);
    ac->addWidget(new QLabel(QStringLiteral("Autocheck files with:")), 0, 0, 1, 3);
    FAutoCheckCombo = NewSettingBox(QStringLiteral("AutoCheckCombo"));
    FAutoCheckCombo->addItems({QStringLiteral("Do not autocheck any files"), QStringLiteral("Lower bitrate"),
                               QStringLiteral("Shorter duration if bitrates are equal"),
                               QStringLiteral("Lower bitrate or shorter duration if bitrates are equal"),
                               QStringLiteral("Smaller file sizes"), QStringLiteral("Bigger file sizes"),
                               QStringLiteral("Older file dates"), QStringLiteral("Newer file dates"),
                               QStringLiteral("Shorter file names"), QStringLiteral("Longer file names"),
                               QStringLiteral("Shorter paths"), QStringLiteral("Longer paths")});
    // A rule is read whole, the default (the longest) too, at every window
    // size: the list is never narrower than its longest item.
    FAutoCheckCombo->setMinimumWidth(WidthShowingEveryItem(FAutoCheckCombo));
    ac->addWidget(FAutoCheckCombo, 1, 0, 1, 3);
    auto* autoButton = new QPushButton(QStringLiteral("Autocheck"));
    autoButton->setObjectName(QStringLiteral("AutoCheckButton"));
    // Like the tool button: nothing to check until results are listed.
    autoButton->setEnabled(false);
    FAutoCheckButton = autoButton;
    auto* clear = new QPushButton(QStringLiteral("Uncheck All"));
    clear->setObjectName(QStringLiteral("ClearButton"));
    // Shown pressed while exclusion rules are on, whatever the mouse does.
    auto* advanced = new TGxButton;
    advanced->setObjectName(QStringLiteral("AutoAdvanced"));
    advanced->SetCaption(QStringLiteral("Exclude is OFF..."));
    advanced->setMinimumWidth(advanced->fontMetrics().horizontalAdvance(QStringLiteral("Exclude is OFF")) + 16);
    advanced->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    advanced->setFixedHeight(autoButton->sizeHint().height());
    ac->addWidget(autoButton, 2, 0);
    ac->addWidget(clear, 2, 1);
    ac->addWidget(advanced, 2, 2);
    ac->setRowStretch(3, 1);

    FAfterScanGroupBox = new QGroupBox(QStringLiteral(" Delete, Move or Copy Files "), autoPage);
    FAfterScanGroupBox->setObjectName(QStringLiteral("AfterScanGroupBox"));
    auto* as = new QGridLayout(FAfterScanGroupBox);
    TightenBoxMargins(as);
    FPerformActionComboBox = NewSettingBox(QStringLiteral("PerformActionComboBox"));
    FPerformActionComboBox->addItems({QStringLiteral("Delete Checked Files To Trash"),
                                      QStringLiteral("Delete Checked Files"), QStringLiteral("Move Checked Files"),
                                      QStringLiteral("Copy Checked Files")});
    FPerformActionButton = new QPushButton(QStringLiteral("Perform"));
    FPerformActionButton->setObjectName(QStringLiteral("PerformActionButton"));
    FPerformActionButton->setEnabled(false);
    as->addWidget(FPerformActionComboBox, 0, 0);
    as->addWidget(FPerformActionButton, 0, 1);
    as->addWidget(new QLabel(QStringLiteral("Destination folder to move or copy the checked files:")), 1, 0, 1, 2);
    FMoveToFolder = new TButtonEdit;
    FMoveToFolder->setObjectName(QStringLiteral("MoveToFolder"));
    as->addWidget(FMoveToFolder, 2, 0, 1, 2);
    FKeepFolderStructure = new QCheckBox(QStringLiteral("Keep folder structure"));
    FKeepFolderStructure->setObjectName(QStringLiteral("KeepFolderStructure"));
    FDeleteEmptyFolders = new QCheckBox(QStringLiteral("Delete empty folders"));
    FDeleteEmptyFolders->setObjectName(QStringLiteral("DeleteEmptyFolders"));
    // The two check boxes take a line each, so that the box is no wider
    // than its label and the auto-check rules beside it keep their room;
    // the column of the Perform button is only as wide as the button.
    as->addWidget(FKeepFolderStructure, 3, 0, 1, 2);
    as->addWidget(FDeleteEmptyFolders, 4, 0, 1, 2);
    as->setColumnStretch(0, 1);
    as->setRowStretch(5, 1);
    // Each box takes half of the page, except that the auto-check box never
    // gets less than its rules need; the checked-files box has the rest.
    autoRow->addWidget(FAutoCheckGroupBox, 1);
    autoRow->addWidget(FAfterScanGroupBox, 1);
    FBottomPageControl->addTab(autoPage, QStringLiteral("Autocheck && Delete / Move or Copy ").replace(
                                             QStringLiteral("&&"), QStringLiteral("&&")));

    auto* preview = new QWidget;
    preview->setObjectName(QStringLiteral("PreviewTabSheet"));
    auto* pv = new QHBoxLayout(preview);
    auto* player = new QWidget;
    auto* pl = new QGridLayout(player);
    int col = 0;
    for (const char* name : {"Play", "Pause", "Stop", "Rewind", "Forward"}) {
        auto* b = new QToolButton;
        b->setObjectName(QString::fromLatin1(name) + QStringLiteral("Button"));
        b->setText(QString::fromLatin1(name));
        b->setEnabled(false);
        b->setAutoRaise(true);
        pl->addWidget(b, 0, col++);
    }
    FPosTrackBar = new QSlider(Qt::Horizontal);
    FPosTrackBar->setObjectName(QStringLiteral("PosTrackBar"));
    FPosTrackBar->setRange(0, 100);
    FPosTrackBar->setTickInterval(10);
    FPosTrackBar->setTickPosition(QSlider::TicksBelow);
    pl->addWidget(FPosTrackBar, 1, 0, 1, col);
    auto* pos = new QLabel(QStringLiteral("Position:"));
    pos->setObjectName(QStringLiteral("PosLabel"));
    auto* total = new QLabel(QStringLiteral("Total Time:"));
    total->setObjectName(QStringLiteral("TotalLabel"));
    total->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    FPosLabel = pos;
    FTotalLabel = total;
    pl->addWidget(pos, 2, 0, 1, 2);
    pl->addWidget(total, 2, 2, 1, col - 2);
    FContPlayback = new QCheckBox(QStringLiteral("Continue playback from the same position"));
    FContPlayback->setObjectName(QStringLiteral("ContPlayback"));
    pl->addWidget(FContPlayback, 3, 0, 1, col);
    FVolTrackBar = new QSlider(Qt::Vertical);
    FVolTrackBar->setObjectName(QStringLiteral("VolTrackBar"));
    FVolTrackBar->setRange(0, 100);
    // 0 at the top is full volume; the keys and the wheel move the handle
    // the way they point (Up louder).
    FVolTrackBar->setInvertedAppearance(true);
    FVolTrackBar->setInvertedControls(true);
    pl->addWidget(FVolTrackBar, 0, col, 4, 1);
    pv->addWidget(player);
    auto* tags = new QWidget;
    auto* tl = new QVBoxLayout(tags);
    tl->setContentsMargins(0, 0, 0, 0);
    FTagsGrid = new TGridSeam(QStringLiteral("TagsGrid"), tags);
    FTagsGrid->AddColumn(QString(), kTagNameWidth);
    FTagsGrid->AddColumn(QString(), 219);
    FTagsGrid->SetHeaderVisible(false);
    FTagsGrid->SetLastColumnAutoSize(true);
    FTagsGrid->SetRowHeight(kDupRowHeight);
    FTagsGrid->SetOptions(goDisableColumnMoving | goGrid);
    tl->addWidget(FTagsGrid);
    auto* tagButtons = new QHBoxLayout;
    for (const auto& [name, action] : {std::pair{"CopyTagsButton", "ActionCopyTags"},
                                       std::pair{"PasteTagsButton", "ActionPasteTags"},
                                       std::pair{"SaveTagsButton", "ActionSaveTags"}}) {
        auto* b = new QToolButton;
        b->setObjectName(QString::fromLatin1(name));
        b->setDefaultAction(FActions.value(QString::fromLatin1(action)));
        tagButtons->addWidget(b);
    }
    tagButtons->addStretch();
    tl->addLayout(tagButtons);
    pv->addWidget(tags, 1);
    FBottomPageControl->addTab(preview, QStringLiteral("Preview"));
    return FBottomPageControl;
}

void TMainForm::CreatePanels()
{
    FMainPanel = new QWidget(this);
    FMainPanel->setObjectName(QStringLiteral("MainPanel"));
    auto* mainLayout = new QHBoxLayout(FMainPanel);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    FVertSplitter = new TPanelSplitter(Qt::Horizontal, QStringLiteral("VertSplitter"), FMainPanel);
    FVertSplitter->setHandleWidth(7);
    mainLayout->addWidget(FVertSplitter);

    // Left: the results over the bottom pages.
    FLeftPanel = new QWidget;
    FLeftPanel->setObjectName(QStringLiteral("LeftPanel"));
    auto* leftLayout = new QVBoxLayout(FLeftPanel);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    FHorzSplitter = new TPanelSplitter(Qt::Vertical, QStringLiteral("HorzSplitter"));
    auto* top = new QWidget;
    auto* topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(0);
    FDupListPanel = new QLabel(QStringLiteral("Duplicates"));
    FDupListPanel->setObjectName(QStringLiteral("DupListPanel"));
    FDupListPanel->setFixedHeight(kDupListPanelHeight);
    FDupListPanel->setAlignment(Qt::AlignCenter);
    QFont bold = FDupListPanel->font();
    bold.setBold(true);
    bold.setPixelSize(13);
    FDupListPanel->setFont(bold);
    topLayout->addWidget(FDupListPanel);
    CreateDupGrid(top);
    FDupGrid->installEventFilter(this);
    FDupGrid->viewport()->installEventFilter(this);
    topLayout->addWidget(FDupGrid);
    FHorzSplitter->addWidget(top);
    FBottomPanel = new QWidget;
    FBottomPanel->setObjectName(QStringLiteral("BottomPanel"));
    auto* bottomLayout = new QVBoxLayout(FBottomPanel);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->addWidget(CreateBottomPages());
    FHorzSplitter->addWidget(FBottomPanel);
    FHorzSplitter->setStretchFactor(0, 1);
    FHorzSplitter->setStretchFactor(1, 0);
    FHorzSplitter->OnCanResize = [this](int newSize, int current) {
        return HorzSplitterCanResize(newSize, current, height());
    };
    leftLayout->addWidget(FHorzSplitter);

    // Right: the folders over the scan settings.
    FRightPanel = new QWidget;
    FRightPanel->setObjectName(QStringLiteral("RightPanel"));
    FRightPanel->setMinimumWidth(1);
    auto* rightLayout = new QVBoxLayout(FRightPanel);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    FScanSplitter = new TPanelSplitter(Qt::Vertical, QStringLiteral("ScanSplitter"));
    FRightTopPanel = new TFlipPanelPane(QStringLiteral("RightTopPanel"), CreateFoldersPanel(), true);
    FScanSplitter->addWidget(FRightTopPanel);
    FScanPane = new TFlipPanelPane(QStringLiteral("ScanPanelPane"), CreateScanPanel(), false);
    FScanSplitter->addWidget(FScanPane);
    FScanSplitter->setStretchFactor(0, 1);
    FScanSplitter->setStretchFactor(1, 0);
    FScanSplitter->OnCanResize = [this](int newSize, int current) {
        // A collapsed Scan panel opens from its header, not by dragging.
        return FScanPanel->Expanded() && ScanSplitterCanResize(newSize, current, FRightTopPanel->height());
    };
    rightLayout->addWidget(FScanSplitter);

    FVertSplitter->addWidget(FLeftPanel);
    FVertSplitter->addWidget(FRightPanel);
    FVertSplitter->setStretchFactor(0, 1);
    FVertSplitter->setStretchFactor(1, 0);
    FVertSplitter->OnCanResize = [this](int newSize, int current) {
        // The rule is made for a window of at least its least width. Where
        // the screen is smaller than that the panels scroll instead, and
        // the rule counts that width: else on an 800-pixel screen the right
        // column could never grow back to what its controls need.
        return VertSplitterCanResize(newSize, current, std::max({width(), FMainPanel->width(), kMinWidth}));
    };
    // The panels scroll only in a window smaller than its designed least
    // size, which a screen smaller than that size makes: everything stays
    // within reach at the size it needs. Elsewhere the scroll area is never
    // smaller than the panels and shows nothing of its own.
    FMainScrollArea = new QScrollArea(this);
    FMainScrollArea->setObjectName(QStringLiteral("MainScrollArea"));
    FMainScrollArea->setFrameShape(QFrame::NoFrame);
    FMainScrollArea->setWidgetResizable(true);
    FMainScrollArea->setWidget(FMainPanel);
    setCentralWidget(FMainScrollArea);

    FVertSplitter->setSizes({kClientWidth - kRightPanelWidth, kRightPanelWidth});
    FHorzSplitter->setSizes({kClientHeight - kBottomPanelHeight, kBottomPanelHeight});
    FScanSplitter->setSizes({kClientHeight - kScanPanelHeight, kScanPanelHeight});
}

void TMainForm::CreateTray()
{
    FTrayIcon = new QSystemTrayIcon(this);
    FTrayIcon->setObjectName(QStringLiteral("TrayIcon"));
    FTrayPopupMenu = new QMenu(this);
    FTrayPopupMenu->setObjectName(QStringLiteral("TrayPopupMenu"));
    QAction* start = FTrayPopupMenu->addAction(QStringLiteral("Start Scan"));
    start->setObjectName(QStringLiteral("StartScanTrayMenu"));
    connect(start, &QAction::triggered, this, &TMainForm::StartOrStopScan);
    QAction* pause = FTrayPopupMenu->addAction(QStringLiteral("Pause"));
    pause->setObjectName(QStringLiteral("PauseTrayMenu"));
    pause->setEnabled(false);
    FTrayPopupMenu->addSeparator();
    QAction* restore = FTrayPopupMenu->addAction(QStringLiteral("Restore"));
    restore->setObjectName(QStringLiteral("RestoreTrayMenu"));
    connect(restore, &QAction::triggered, this, &TMainForm::TrayIconDblClick);
    FTrayPopupMenu->addSeparator();
    QAction* exit = FTrayPopupMenu->addAction(QStringLiteral("Exit"));
    exit->setObjectName(QStringLiteral("menuTrayExit"));
    connect(exit, &QAction::triggered, this, [this] {
        TrayIconDblClick();
        close();
    });
    FTrayIcon->setContextMenu(FTrayPopupMenu);
    connect(FTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
            TrayIconDblClick();
    });
}

void TMainForm::FormCreate()
{
    setWindowIcon(FAppIcon = QIcon(LoadIconResource(QStringLiteral("APP_ICON"))));
    resize(kClientWidth, kClientHeight);
    setMinimumSize(kMinWidth, kMinHeight);

    // Image lists, in the order their indexes are used.
    for (const char* name : {"P_HELP", "P_MAIL", "P_INFO", "P_TELL", "P_NEW", "P_OPEN", "P_LOCK", "P_SAVE",
                             "P_SETTINGS", "P_HOME"})
        AddIconResource(16, QString::fromLatin1(name), FImageList16);
    FImageList16.Add(QPixmap::fromImage(
        IconFontInstance().CreateImage(kGearGlyph, 16, 16, Qt::black, Qt::white)));
    for (const char* name : {"P_STOP", "P_INFO", "P_HELP", "P_NEW", "P_OPEN", "P_SAVE", "P_SETTINGS", "P_PLAY",
                             "P_AUTO", "P_ADD_FOLDER", "P_FILTER", "P_QUICK", "P_PAUSE"})
        AddIconResource(32, QString::fromLatin1(name), FImageList32);
    FDisabled32 = MakeDisabledImageList(FImageList32);
    // The application's title starts as AppTitle; the caption's texts
    // (project, scan progress) set it too, and the end of a scan resets it.
    SetApplicationTitle(AppTitle);

    CreateActions();
    CreateToolBar();
    CreateMenus();
    CreateStatusBar();
    CreatePanels();

    // The folder list's header hints.
    for (int c = 0; c < 3; ++c)
        FFoldersGrid->Column(c)->Header().SetHint(QString(FolderListHints[c]).replace(u'\r', u'\n'));

    const QPixmap grip = LoadIconResource(QStringLiteral("WSPLITTER"));
    FDecoSplitter = new TDecoSplitter(FVertSplitter, grip, kGripCount);

    FMRU = new TMostRecentFiles(this);
    FMRU->SetMaxFiles(5);
    FMRU->SetShowFullPath(true);
    FMRU->SetOwnerMenu(FMenuFileReopen);
    FMRU->SetRegPath(RegistryRoot);
    FMRU->OnMenuClick = [this](const QString& file) { ReopenProject(file); };
    FMRU->OnFileNotExist = [](const QString& file) {
        ShowErrorBox(QStringLiteral("File ") + file + QStringLiteral(" doesn't exist!"));
    };

    const double dpi = screen() ? screen()->logicalDotsPerInch() : 96.0;
    // At 120 dpi the similarity column's percentages read in 7 points.
    TGxCustomColumn* similarity = FDupGrid->Column(9);
    if (qRound(dpi) == 120) {
        QFont small = similarity->Font();
        small.setPointSize(7);
        similarity->SetFont(small);
    }
    FSimilarityFontSize = similarity->Font().pointSize();
    FProgressTimer = std::make_unique<TSimpleTimer>(kProgressPollMs, nullptr);
    // Every column's font takes the screen's scale as a pixel height: the
    // height it has at 96 dpi times dpi / 96.
    for (int c = 0; c < FDupGrid->Columns()->GetCount(); ++c) {
        TGxCustomColumn* column = FDupGrid->Column(c);
        QFont scaled = column->Font();
        const double pixelsAt96 = scaled.pixelSize() > 0 ? scaled.pixelSize() : scaled.pointSizeF() * 96.0 / 72.0;
        scaled.setPixelSize(qMax(1, static_cast<int>(std::lround(pixelsAt96 * dpi / 96.0))));
        column->SetFont(scaled);
    }
    FitDateColumn();
    FDupGridRowHeight = ScaledByDpi(kDupRowHeight, dpi);
    FDupGrid->SetRowHeight(FDupGridRowHeight);
    FDupGrid->SetHeaderHeight(kDupHeaderHeight);

    FSettings = std::make_unique<TSettings>();
    AppSettings = FSettings.get();
    CreateTray();
    FTrayIcon->setToolTip(AppTitle);
    FTrayIcon->setIcon(FAppIcon);
    Finder = std::make_unique<TDFinder>();
    QRandomGenerator::global()->generate();

    FDupGrid->LoadColumnLayout(gridKey());
    ApplyColumnVisibility();
    if (AppSettings->Volume >= 0 && AppSettings->Volume <= 100)
        FVolTrackBar->setValue(AppSettings->Volume);
    FProject = std::make_unique<TProject>();
    FProject->FFileName = kUntitledProjectName;
    FileFinder = std::make_unique<TFindFile>();
    ShowSettings();
    RefreshCacheList();
    UpdateCaption(true);
    // Similarities just above the chosen minimum show red from the start.
    if (AppSettings->Similarity + 1 < 100)
        static_cast<TGxProgressColumn*>(FDupGrid->Column(9))->SetLowValueBound(static_cast<int>(AppSettings->Similarity + 1));
    setAcceptDrops(true);
    ConnectCommands();
    SetLongLoopHook(&processEventsDuringLongLoop);
}

void TMainForm::ConnectCommands()
{
    connect(FActions.value(QStringLiteral("ActionStartScan")), &QAction::triggered, this,
            &TMainForm::ActionStartScanExecute);
    connect(FActions.value(QStringLiteral("ActionStopScan")), &QAction::triggered, this,
            &TMainForm::ActionStopScanExecute);
    connect(FActions.value(QStringLiteral("ActionNewScan")), &QAction::triggered, this,
            &TMainForm::ActionNewScanExecute);
    connect(FActions.value(QStringLiteral("ActionSaveProject")), &QAction::triggered, this,
            &TMainForm::ActionSaveProjectExecute);
    connect(FActions.value(QStringLiteral("ActionSaveAsProject")), &QAction::triggered, this,
            &TMainForm::ActionSaveAsProjectExecute);
    connect(FActions.value(QStringLiteral("ActionOpenProject")), &QAction::triggered, this,
            &TMainForm::ActionOpenProjectExecute);
    connect(ToolButton(QStringLiteral("AddFolderToolButton"))->defaultAction(), &QAction::triggered, this,
            &TMainForm::AddFolderButtonClick);
    connect(ToolButton(QStringLiteral("PauseToolButton"))->defaultAction(), &QAction::triggered, this,
            &TMainForm::PauseToolButtonClick);
    connect(FTrayPopupMenu->findChild<QAction*>(QStringLiteral("PauseTrayMenu")), &QAction::triggered, this,
            &TMainForm::PauseToolButtonClick);
    // One slot for both captions: a start that is already running when a
    // second slot asks must not be taken for a click on Stop.
    connect(FScanButton, &QPushButton::clicked, this, &TMainForm::StartOrStopScan);
    FEscShortcut = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    FEscShortcut->setEnabled(false);
    connect(FEscShortcut, &QShortcut::activated, this, &TMainForm::ActionStopScanExecute);
    FProgressTimer->SetOnTimer([this](TSimpleTimer*) { PollScanProgress(); });
    connect(findChild<QPushButton*>(QStringLiteral("RemoveFolderButton")), &QPushButton::clicked, this,
            &TMainForm::RemoveSelectedFolders);
    FFoldersGrid->OnHeaderClick = [this](TGxCustomGridControl*, int col) { FoldersGridHeaderClick(col); };
    FFoldersGrid->OnCheckChanged = [this](int col, int row) {
        if (row < 0 || row >= static_cast<int>(Finder->FFolders.size()))
            return;
        int& flags = Finder->FFolders[row].Flags;
        flags = FFoldersGrid->Cell(col, row).toInt() ? SetBit(flags, col) : ClearBit(flags, col);
        UpdateCaption(true);
    };
    FFoldersGrid->installEventFilter(this);
    ConnectCheckCommands();
    ConnectDialogs();
    ConnectResultCommands();
    ConnectPreview();
    connect(FCompareMethod, &QComboBox::currentIndexChanged, this, [this] { CompareMethodChange(true); });
    connect(FTagsSpeedButton, &QToolButton::clicked, this, &TMainForm::ShowTagsSettings);
    connect(FDBComboBox, &QComboBox::currentIndexChanged, this, &TMainForm::DBComboBoxChange);
    connect(findChild<QToolButton*>(QStringLiteral("DeleteCacheButton")), &QToolButton::clicked, this,
            &TMainForm::DeleteCacheButtonClick);
}

void TMainForm::ApplyColumnVisibility()
{
    // The check boxes show what Perform will act on, and no control could
    // show them again: a stored layout never hides them.
    FDupGrid->SetColumnVisible(0, true);
    for (int c = 1; c <= 10; ++c)
        FDupGrid->SetColumnVisible(c, BitIsSet(AppSettings->Columns, c));
    ApplyColumnAutoSize(true);
}

void TMainForm::ShowSettings()
{
    FScanSubFolders->setChecked(AppSettings->Recurse);
    FMoveToFolder->setText(AppSettings->MoveToFolder);
    FContPlayback->setChecked(AppSettings->ContPlayback);
    FAfterScan->setCurrentIndex(qBound(0, int(AppSettings->AfterScan), FAfterScan->count() - 1));
    FKeepFolderStructure->setChecked(AppSettings->KeepFolderStructure);
    QAction* filter = FToolButtons.value(QStringLiteral("FilterToolButton"))->defaultAction();
    filter->setChecked(AppSettings->Filter().EnableFilter);
    UpdateFilterCaption();
    FDeleteEmptyFolders->setVisible(true);
    FDeleteEmptyFolders->setChecked(AppSettings->DeleteEmptyFolders);

    QSignalBlocker block(FSimilaritySpinEdit);
    FSimilaritySpinEdit->setEnabled(AppSettings->FindMode == 0);
    FSimilaritySpinEdit->setSingleStep(0.1);
    FSimilaritySpinEdit->setDecimals(1);
    FSimilaritySpinEdit->setRange(0, 100);
    FSimilaritySpinEdit->setValue(AppSettings->Similarity);
    FSimilaritySpinEdit->setMinimum(30);
    FCompareMethod->setCurrentIndex(qBound(0, int(AppSettings->FindMode), 3));
    FDBComboBox->setEnabled(FCompareMethod->currentIndex() == 0);
    FPerformActionComboBox->setCurrentIndex(qBound(0, int(AppSettings->PerformAction), 3));
    FAutoCheckCombo->setCurrentIndex(qBound(0, int(AppSettings->AutoCheckType), 11));
    FTagsSpeedButton->setVisible(FCompareMethod->currentIndex() == 3);
    ApplyCompareMethod(false);

    // Each control writes its setting at once; the settings are saved at close.
    connect(FScanSubFolders, &QCheckBox::toggled, this, [](bool on) { AppSettings->Recurse = on; });
    connect(FContPlayback, &QCheckBox::toggled, this, &TMainForm::ContPlaybackClick);
    connect(FKeepFolderStructure, &QCheckBox::toggled, this, [](bool on) { AppSettings->KeepFolderStructure = on; });
    connect(FDeleteEmptyFolders, &QCheckBox::toggled, this, [](bool on) { AppSettings->DeleteEmptyFolders = on; });
    connect(FAfterScan, &QComboBox::currentIndexChanged, this,
            [](int i) { AppSettings->AfterScan = static_cast<uint8_t>(qMax(0, i)); });
    connect(FPerformActionComboBox, &QComboBox::currentIndexChanged, this,
            [](int i) { AppSettings->PerformAction = static_cast<uint8_t>(qMax(0, i)); });
    connect(FAutoCheckCombo, &QComboBox::currentIndexChanged, this, &TMainForm::AutoCheckComboChange);
    connect(FMoveToFolder, &QLineEdit::textChanged, this, [](const QString& t) { AppSettings->MoveToFolder = t; });
    FMoveToFolder->OnButtonClick = [this](TButtonEdit*) { MoveToFolderButtonClick(); };
    connect(FVolTrackBar, &QSlider::valueChanged, this, &TMainForm::VolTrackBarChange);
    connect(FSimilaritySpinEdit, &QDoubleSpinBox::valueChanged, this,
            [](double v) { AppSettings->Similarity = static_cast<float>(v); });
    connect(filter, &QAction::toggled, this, [this](bool on) {
        AppSettings->Filter().EnableFilter = on;
        UpdateFilterCaption();
    });
}

void TMainForm::UpdateFilterCaption()
{
    QAction* filter = FToolButtons.value(QStringLiteral("FilterToolButton"))->defaultAction();
    const QString text = filter->isChecked() ? QStringLiteral("Filter is ON") : QStringLiteral("Filter is OFF");
    filter->setText(text);
    filter->setToolTip(text);
}

void TMainForm::UpdateCaption(bool modified)
{
    if (!FProject)
        return;
    QString title = AppTitle + QStringLiteral(" - [") + FProject->FFileName + u']';
    if (modified)
        title += QStringLiteral(" *");
    setWindowTitle(title);
    SetApplicationTitle(title);
    FModified = modified;
}

void TMainForm::SetApplicationTitle(const QString& title)
{
    SetApplicationTitleText(title);
}

void TMainForm::SetPanelText(int panel, const QString& text)
{
    FStatusBar->SetPanelText(panel, text);
}

void TMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Only the first show takes the stored bounds: later shows (back from
    // the tray, the end of a scan) keep the window where the user put it.
    FitMinimumSizeToScreen();
    if (!FBoundsRestored) {
        FBoundsRestored = true;
        if (QWindow* window = windowHandle())
            connect(window, &QWindow::screenChanged, this, &TMainForm::FitMinimumSizeToScreen, Qt::UniqueConnection);
        FitRightPanel();
        QMetaObject::invokeMethod(this, &TMainForm::RestoreBounds, Qt::QueuedConnection);
        // A settings file found damaged at start is named once the window is there.
        if (AppSettings && !AppSettings->DamagedStoreMessage().isEmpty())
            QMetaObject::invokeMethod(
                this, [message = AppSettings->DamagedStoreMessage()] { ShowErrorBox(message); }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(this, &TMainForm::LoadLastProject, Qt::QueuedConnection);
    }
}

int TMainForm::RightPanelNeededWidth() const
{
    // The right column is as wide as its widest line of controls needs, as
    // the style measures them once the window is shown.
    return qMax(FFoldersPanel->minimumSizeHint().width(), FScanPanel->minimumSizeHint().width());
}

void TMainForm::FitRightPanel()
{
    const int needed = RightPanelNeededWidth();
    if (FVertSplitter->PanelSize() >= needed)
        return;
    FVertSplitter->SetPanelSize(needed);
    FDecoSplitter->RestoreSize = FDecoSplitter->TargetSize = FVertSplitter->PanelSize();
}

void TMainForm::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    // The window manager's frame is known once it has framed the window.
    FitMinimumSizeToScreen();
}

void TMainForm::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    FitMinimumSizeToScreen();
}

void TMainForm::FitMinimumSizeToScreen()
{
    const QScreen* screen = this->screen();
    if (!screen)
        return;
    const QSize designed(kMinWidth, kMinHeight);
    const QMargins frame = FrameMargins(this);
    const QSize least = MinimumSizeWithin(designed, screen->availableGeometry(),
                                          QSize(frame.left() + frame.right(), frame.top() + frame.bottom()));
    // The panels keep what their controls need (the left side's least width
    // and the right column's whole), but never more than a window of the
    // designed least size gives them: only a smaller window scrolls them.
    const int bars = menuBar()->sizeHint().height() + FToolBar->sizeHint().height() + FStatusBar->sizeHint().height();
    const QSize needed(FLeftPanel->minimumSizeHint().width() + FVertSplitter->handleWidth() + RightPanelNeededWidth(),
                       FMainPanel->minimumSizeHint().height());
    const QSize panels = needed.boundedTo(QSize(designed.width(), designed.height() - bars));
    if (FMainPanel->minimumSize() != panels)
        FMainPanel->setMinimumSize(panels);
    if (least != minimumSize())
        setMinimumSize(least);
}

void TMainForm::RestoreBounds()
{
    FitMinimumSizeToScreen();
    // No bounds kept yet (a fresh store, or one holding other values only):
    // the window comes up maximised.
    if (!qm::registry::Registry::instance().readBinary(RegistryRoot, objectName())) {
        setWindowState(windowState() | Qt::WindowMaximized);
        return;
    }
    LoadFormPlacement(this, RegistryRoot);
    if (isMaximized())
        return;
    // Bounds kept from a screen that is gone bring the window up centred.
    const auto stored = StoredFormBounds(RegistryRoot, objectName());
    if (!stored)
        return;
    for (const QScreen* s : QGuiApplication::screens())
        if (s->geometry().intersects(stored->Rect()))
            return;
    CenterFormOnWorkArea(this);
}

void TMainForm::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && AppSettings
        && AppSettings->MinimizeToTray && !FInTray) {
        // Without a tray a hidden window could never come back: then the
        // window only minimises.
        if (QSystemTrayIcon::isSystemTrayAvailable())
            QMetaObject::invokeMethod(this, &TMainForm::MinimizeToTray, Qt::QueuedConnection);
    }
}

void TMainForm::MinimizeToTray()
{
    // Queued: by now the window may be back, or a modal box may be up that
    // would stay on the screen alone, blocking the tray icon.
    if (FInTray || !isMinimized() || QApplication::activeModalWidget())
        return;
    FInTray = true;
    FTrayIcon->show();
    hide();
    // The hidden window lets go of its system window, which the window
    // manager knew as minimised: brought back, a fresh one is shown as a
    // normal window, with no minimised state of the old one reported late
    // (that left the window unseen behind the modal box of a scan's end).
    destroy(true, false);
    setWindowState(windowState() & ~Qt::WindowMinimized);
    FTrayIcon->showMessage(AppName, AppName + QStringLiteral(" is still running") + QStringLiteral("\r\n")
                                        + QStringLiteral("Click on its icon in the system tray to restore."));
}

void TMainForm::TrayIconDblClick()
{
    FInTray = false;
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    FTrayIcon->hide();
    raise();
    activateWindow();
}

void TMainForm::MenuHelpHelpClick()
{
    OpenHelpPage(1000);
}

void TMainForm::MenuHelpGoToHomepageClick()
{
    OpenHomePage();
}

void TMainForm::MenuHelpSupportClick()
{
    OpenUrlOrReport(QUrl(TWebLinks::Support), TWebLinks::Support);
}

void TMainForm::MenuHelpFAQClick()
{
    OpenUrlOrReport(QUrl(TWebLinks::FAQ), TWebLinks::FAQ);
}

void TMainForm::HelpFolderButtonClick()
{
    OpenUrlOrReport(QUrl(TWebLinks::FolderFlags), TWebLinks::FolderFlags);
}

void TMainForm::MenuHelpTellAFriendClick()
{
    QUrl mail(QStringLiteral("mailto:"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), QString::fromUtf8(QUrl::toPercentEncoding(TWebLinks::TellAFriendSubject)));
    query.addQueryItem(QStringLiteral("body"), QString::fromUtf8(QUrl::toPercentEncoding(TWebLinks::TellAFriendBody)));
    mail.setQuery(query);
    OpenUrlOrReport(mail, QStringLiteral("a new mail message"));
}

void TMainForm::MenuHelpAboutClick()
{
    TAboutForm about(this);
    RunDialog(about);
}

int TMainForm::RunDialog(QDialog& dialog)
{
    FixedDialogFrame(dialog);
    return ExecDialog ? ExecDialog(dialog) : dialog.exec();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FDupGrid && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // "U" belongs to the results grid alone, and never while its editor is open.
        if ((key->key() == Qt::Key_U) && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
            && !FDupGrid->Editing()) {
            UncheckFocusedGroup();
            return true;
        }
    } else if (event->type() == QEvent::ContextMenu && (watched == FDupGrid || watched == FDupGrid->viewport())
               && static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
        DupGridPopupAtFocusedRow();
        return true;
    } else if (watched == FFoldersGrid && event->type() == QEvent::KeyPress
               && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        RemoveSelectedFolders();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::UncheckFocusedGroup()
{
    const int focused = FDupGrid->FocusedRow();
    if (FDupGrid->RowCount() == 0 || focused < 0)
        return;
    auto* file = static_cast<TDImage*>(FDupGrid->RowObject(focused));
    if (!file)
        return;
    const TDGroup* group = file->FGroup;
    bool changed = false;
    {
        TGridChangeScope scope(FDupGrid);
        auto uncheck = [&](int row) {
            auto* f = static_cast<TDImage*>(FDupGrid->RowObject(row));
            if (!f || f->FGroup != group)
                return false;
            changed = SetResultState(row, 0) || changed;
            return true;
        };
        for (int row = focused; row >= 0 && uncheck(row); --row) {}
        for (int row = focused + 1; row < FDupGrid->RowCount() && uncheck(row); ++row) {}
    }
    if (changed)
        UpdateCaption(true);
    UpdateCheckedSummary();
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // A close from the window manager also arrives while a command lets the
    // other events run in its middle (stopping the preview, sorting the
    // results); closing then would free the finder and the settings under
    // that command. It is taken once the command has returned and no box of
    // it is open any more.
    if (!FClosed && EventPumpDepth() > 0) {
        event->ignore();
        if (!FDeferredClose) {
            FDeferredClose = new QTimer(this);
            FDeferredClose->setSingleShot(true);
            FDeferredClose->setInterval(50);
            connect(FDeferredClose, &QTimer::timeout, this, [this] {
                if (EventPumpDepth() > 0 || QApplication::activeModalWidget())
                    FDeferredClose->start();
                else
                    close();
            });
        }
        FDeferredClose->start();
        return;
    }
    if (!FClosed && !FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TMainForm::FormClose()
{
    if (FClosed)
        return;
    FClosed = true;
    SetLongLoopHook(nullptr);
    // A project still being read is not wanted any more.
    if (FOpeningTimer)
        FOpeningTimer->stop();
    FOpening.reset();
    QStringList errors;
    // One write of the store for everything saved here.
    std::optional<qm::registry::Registry::Batch> batch(std::in_place, qm::registry::Registry::instance());
    auto attempt = [&errors](const std::function<void()>& step) {
        try {
            step();
        } catch (const std::exception& e) {
            errors << QString::fromUtf8(e.what());
        }
    };
    attempt([this] { FDupGrid->SaveColumnLayout(gridKey()); });
    FSelectTimer->stop();
    StopPreviewLoads();
    FPositionTimer->stop();
    FPreviewStream.reset();
    audio::free();
    attempt([this] { SaveFormPlacement(this, RegistryRoot); });
    attempt([this] { FSettings->Save(); });
    attempt([this] { FMRU->SaveToRegistry(); });
    attempt([&batch] { batch->commit(); });
    batch.reset();
    // The rows point into the finder, which goes now: nothing may draw them.
    FDupGrid->OnCustomDrawCell = nullptr;
    FDupGrid->OnCellColoring = nullptr;
    FDupGrid->OnCellFormating = nullptr;
    FDupGrid->OnCheckChanged = nullptr;
    FDupGrid->SetRowCount(0);
    AppSettings = nullptr;
    FSettings.reset();
    Finder.reset();
    FileFinder.reset();
    FProject.reset();
    FProgressTimer.reset();
    if (FTrayIcon)
        FTrayIcon->hide();
    if (!errors.isEmpty()) {
        FCloseError = QStringLiteral("The settings could not be saved:\r\n") + errors.join(QStringLiteral("\r\n"));
        ShowErrorBox(FCloseError);
    }
}
