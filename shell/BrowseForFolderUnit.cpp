// The "Browse For Folders" dialog.
#include "shell/BrowseForFolderUnit.h"

#include "core/dialogs/FormPlacement.h"
#include "core/dialogs/SizeGrip.h"
#include "core/dialogs/VXDialogs.h"
#include "core/services/VXGlobals.h"
#include "shell/NodeStorage.h"
#include "shell/ShCommonUtilities.h"
#include "shell/VXExplorerTree.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

namespace {

// Design sizes in pixels at 96 dpi.
constexpr int kClientWidth = 458;
constexpr int kClientHeight = 441;
constexpr int kMinWidth = 280;
constexpr int kMinHeight = 150;
constexpr int kTopPanelHeight = 33;
constexpr int kStripHeight = 41;

QPushButton* newButton(QWidget* parent, const char* name, const QString& caption, int x, int y, int w, int h)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    // Enter and Esc belong to the form's own key handling.
    b->setAutoDefault(false);
    b->setDefault(false);
    b->setGeometry(x, y, w, std::max(h, b->sizeHint().height()));
    return b;
}

QWidget* newPanel(QWidget* parent, const char* name, int height)
{
    auto* p = new QWidget(parent);
    p->setObjectName(QString::fromLatin1(name));
    p->setFixedHeight(height);
    return p;
}

} // namespace

QString BrowseFormKey()
{
    return RegistryRoot + QStringLiteral("BrowseForm");
}

TBrowseForFoldersForm::TBrowseForFoldersForm(QWidget* owner) : QDialog(owner)
{
    // The namespace's special folders exist before any tree asks for them
    // (the program starts the layer once; this is for any other caller).
    ShellLibraryStartup();
    setObjectName(QStringLiteral("BrowseForFoldersForm"));
    setWindowTitle(QStringLiteral("Browse For Folders"));
    // No system menu and no close box; a window manager's close still maps to Cancel.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    TopPanel = newPanel(this, "TopPanel", kTopPanelHeight);
    Label1 = new QLabel(QStringLiteral("Check multiple folders or select one folder to add"), TopPanel);
    Label1->setObjectName(QStringLiteral("Label1"));
    // The default font may be taller or wider than the design font: the
    // label grows so its text is never clipped.
    const QSize label1Hint = Label1->sizeHint();
    Label1->setGeometry(8, 8, std::max(385, label1Hint.width()), std::max(13, label1Hint.height()));
    TopPanel->setFixedHeight(std::max(kTopPanelHeight, Label1->geometry().bottom() + 1 + 6));

    XET = new TVXExplorerTree(this);
    XET->setObjectName(QStringLiteral("XET"));

    EditPanel = newPanel(this, "EditPanel", kStripHeight);
    Label2 = new QLabel(QStringLiteral("Folder:"), EditPanel);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->move(8, 11);
    Label2->resize(Label2->sizeHint());
    FolderEdit = new QLineEdit(EditPanel);
    FolderEdit->setObjectName(QStringLiteral("FolderEdit"));
    const int editLeft = std::max(48, Label2->geometry().right() + 1 + 6);
    FolderEdit->setGeometry(editLeft, 8, 313, std::max(21, FolderEdit->sizeHint().height()));
    GotoButton = newButton(EditPanel, "GotoButton", QStringLiteral("Go To"), 375, 6, 75, 24);
    EditPanel->setFixedHeight(std::max(kStripHeight, FolderEdit->geometry().bottom() + 1 + 8));

    BottomPanel = newPanel(this, "BottomPanel", kStripHeight);
    OKButton = newButton(BottomPanel, "OKButton", QStringLiteral("OK"), 296, 8, 75, 25);
    CancelButton = newButton(BottomPanel, "CancelButton", QStringLiteral("Cancel"), 375, 8, 75, 25);
    BottomPanel->setFixedHeight(std::max(kStripHeight, OKButton->geometry().bottom() + 1 + 8));

    layout->addWidget(TopPanel);
    layout->addWidget(XET, 1);
    layout->addWidget(EditPanel);
    layout->addWidget(BottomPanel);

    setTabOrder(FolderEdit, GotoButton);
    setTabOrder(GotoButton, OKButton);
    setTabOrder(OKButton, CancelButton);
    setTabOrder(CancelButton, XET);

    // The tree is a pure picker: browsing, selecting and checking.
    XET->SetFileObjects(foFolders | foHidden);
    XET->SetDefaultNodeHeight(17);
    XET->SetHintMode(hmHint);
    XET->SetAutoScrollInterval(10);
    XET->SetXETShellOptions(0);
    XET->SetXETMiscOptions(toBrowseExecuteFolder | toRightButtonSelect | toXETReadOnly);
    XET->SetXETImageOptions(toImages | toThreadedImages);
    XET->SetXETFolderOptions(toFoldersExpandable | toForceHideRecycleBin | toThreadedExpandMark);
    TCustomDataTreeOptions& options = XET->TreeOptions();
    options.SetAutoOptions({toAutoDropExpand, toAutoScroll, toAutoScrollOnExpand, toAutoTristateTracking,
                            toAutoDeleteMovedNodes});
    options.SetMiscOptions({toCheckSupport, toFullRepaintOnResize, toInitOnSave, toToggleOnDblClick, toWheelPanning});
    options.SetPaintOptions({toShowButtons, toShowTreeLines, toThemeAware, toUseBlendedImages, toGhostedIfUnfocused});
    options.SetSelectionOptions({toMultiSelect, toSiblingSelectConstraint});
    XET->OnEnumFolder = [this](TCustomVXExplorerTree*, TNamespace* ns, bool& allow) { allow = XETEnumFolder(ns); };
    XET->OnInitNode = [](TBaseDataTree*, PDataNode, PDataNode node, TDTInitNodeStates&) {
        // Set directly: the tree's own initialisation carries a checked
        // parent's mark down and restores stored marks afterwards.
        node->CheckType = ctTriStateCheckBox;
    };
    XET->OnChange = [this](TBaseDataTree*, PDataNode) { XETChange(); };
    XET->OnChecked = [this](TBaseDataTree*, PDataNode) { XETChecked(); };
    XET->SetActive(true);

    connect(GotoButton, &QPushButton::clicked, this, [this] { GoToTypedFolder(); });
    connect(OKButton, &QPushButton::clicked, this, [this] { OKButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { reject(); });
    BottomPanel->installEventFilter(this);
    EditPanel->installEventFilter(this);
    FolderEdit->installEventFilter(this);
    installKeyPreview(this);

    setMinimumSize(kMinWidth, kMinHeight);
    resize(kClientWidth, kClientHeight);
    for (QWidget* panel : {BottomPanel, EditPanel, TopPanel})
        SetDoubleBufferedDeep(panel);
    FSizeGrip = new TSizeGrip(BottomPanel);
    if (owner) {
        QWidget* top = owner->window();
        move(top->geometry().center() - rect().center());
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    LoadFormPlacement(this, BrowseFormKey());
    FolderEdit->setFocus();
}

TBrowseForFoldersForm::~TBrowseForFoldersForm()
{
    // The tree goes after this part of the form, with the other children,
    // and a tree still active reports its last changes as it clears: they
    // must not reach the handlers of a form that is gone.
    XET->OnEnumFolder = nullptr;
    XET->OnInitNode = nullptr;
    XET->OnChange = nullptr;
    XET->OnChecked = nullptr;
}

void TBrowseForFoldersForm::installKeyPreview(QWidget* widget)
{
    widget->installEventFilter(this);
    for (QWidget* child : widget->findChildren<QWidget*>())
        child->installEventFilter(this);
}

void TBrowseForFoldersForm::SelectFolder(const QString& path)
{
    WithUpdateBracket(*XET, [&] { XET->BrowseTo(path, true, true, true, false); });
}

bool TBrowseForFoldersForm::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && (watched == BottomPanel || watched == EditPanel)) {
        BottomPanelResize();
    } else if (event->type() == QEvent::FocusIn && watched == FolderEdit) {
        // The whole text is selected once the focus has arrived.
        QTimer::singleShot(0, FolderEdit, [edit = FolderEdit] { edit->selectAll(); });
    } else if (event->type() == QEvent::KeyPress && isVisible()) {
        // The form sees every key first: Enter anywhere goes to the typed
        // folder, Esc cancels.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            GoToTypedFolder();
            return true;
        }
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            reject();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TBrowseForFoldersForm::closeEvent(QCloseEvent* event)
{
    // A window manager's close button is Cancel.
    event->ignore();
    reject();
}

void TBrowseForFoldersForm::done(int result)
{
    if (!FClosed) {
        FClosed = true;
        if (result != QDialog::Accepted)
            FSelectedFolders.clear();
        XET->SetActive(false);
        SaveFormPlacement(this, BrowseFormKey());
    }
    QDialog::done(result);
}

void TBrowseForFoldersForm::BottomPanelResize()
{
    const int w = BottomPanel->width();
    CancelButton->move(w - CancelButton->width() - 30, CancelButton->y());
    OKButton->move(w - CancelButton->width() - OKButton->width() - 36, OKButton->y());
    GotoButton->move(CancelButton->x(), GotoButton->y());
    FolderEdit->resize(GotoButton->x() - FolderEdit->x() - 10, FolderEdit->height());
}

namespace {

const QString kFolderMissing = QStringLiteral("Folder doesn't exist!");
const QString kFolderUnreachable = QStringLiteral("Folder can't be opened!");
const QString kCheckedFoldersGone = QStringLiteral("These checked folders no longer exist and were unchecked:");
const QString kCheckedFoldersNoLongerFolders =
    QStringLiteral("These checked folders are no longer folders and were unchecked:");
const QString kCheckedFoldersUnreachable = QStringLiteral("These checked folders can't be opened:");

// What keeps a typed folder from being taken, or empty when nothing does. A
// folder that is there but out of reach (a folder above it without search
// permission) is not called missing: the user would look for a typing error
// that is not there.
QString typedFolderProblem(const QString& path)
{
    if (!path.isEmpty() && QFileInfo(path).isDir())
        return {};
    return PathOutOfReachError(path) ? kFolderUnreachable : kFolderMissing;
}

} // namespace

void TBrowseForFoldersForm::GoToTypedFolder()
{
    const QString text = FolderEdit->text();
    if (text.trimmed().isEmpty())
        return;
    // A name without a leading "/" is taken in the folder the tree shows,
    // never in the program's working folder.
    const QString path = ResolveTypedPath(text, XET->GetSelectedPath());
    QString problem = typedFolderProblem(path);
    // There, but the tree cannot walk to it (a folder above it cannot be listed).
    if (problem.isEmpty() && !XET->BrowseTo(path, true, true, true, false))
        problem = kFolderUnreachable;
    if (!problem.isEmpty())
        ShowErrorBox(problem, this);
}

void TBrowseForFoldersForm::showRenamedCheckedFolders(const std::vector<TRootNodeStorage::TRenamedItem>& renames)
{
    // A node left under the old name would take an uncheck to a mark that
    // is no longer its own: the folder is read again, and shows the new
    // name checked.
    // One moved into another folder shows checked there too.
    for (const auto& renamed : renames) {
        PDataNode stale = XET->FindNode(reinterpret_cast<PCItemIDList>(renamed.OldList.constData()));
        PDataNode refreshed = stale ? stale->Parent : nullptr;
        if (refreshed)
            XET->RefreshNode(refreshed);
        PItemIDList folderList = PIDLFromBytes(renamed.NewList);
        TCommonPIDLManager().StripLastID(folderList);
        PDataNode there = XET->FindNode(folderList);
        std::free(folderList);
        if (there && there != refreshed && there->States.contains(vsInitialized))
            XET->RefreshNode(there);
    }
}

bool TBrowseForFoldersForm::uncheckAndReport(const std::vector<TRootNodeStorage::TMissingItem>& items,
                                             const QString& heading)
{
    if (items.empty())
        return false;
    TRootNodeStorage* storage = XET->GetRootNodeStorage();
    // The user learns which of the chosen folders cannot be added, and
    // their marks go, so the next OK takes the rest as they are shown.
    QStringList paths;
    for (const auto& item : items) {
        paths << item.Path;
        if (item.List.isEmpty())
            continue;
        const auto* list = reinterpret_cast<PCItemIDList>(item.List.constData());
        if (PDataNode node = XET->FindNode(list))
            XET->SetCheckState(node, csUncheckedNormal);
        else
            storage->Delete(list, skCheckState, false, false);
    }
    OKButton->setEnabled(OKAllowed());
    ShowErrorBox(heading + QStringLiteral("\n\n") + paths.join('\n'), this);
    return true;
}

void TBrowseForFoldersForm::OKButtonClick()
{
    // Checked folders win over the selection, also those whose nodes are
    // gone. The list is unique by exact text: letter-case twins are
    // different folders here.
    // The tree of the dialog hears no changes: checked folders that another
    // program renamed are found again under their new names, and those that
    // are gone are named, never dropped without a word.
    TRootNodeStorage* storage = XET->GetRootNodeStorage();
    const auto renames = storage->FollowRenamedItems(nullptr, true);
    const QStringList checked = storage->GetCheckedPaths();
    const auto missing = storage->MissingCheckedItems();
    showRenamedCheckedFolders(renames);
    if (uncheckAndReport(missing, kCheckedFoldersGone))
        return;
    // This is a folder picker: a checked folder that another program
    // replaced by a file or a pipe of the same name is not handed out as
    // a folder path.
    if (uncheckAndReport(storage->CheckedNonFolderItems(), kCheckedFoldersNoLongerFolders))
        return;
    // Out of reach is not gone: the marks stay, for the user to take away
    // or to come back to once the folder can be opened again.
    if (const auto& unreachable = storage->UnreachableCheckedItems(); !unreachable.empty()) {
        QStringList paths;
        for (const auto& item : unreachable)
            paths << item.Path;
        ShowErrorBox(kCheckedFoldersUnreachable + QStringLiteral("\n\n") + paths.join('\n'), this);
        return;
    }
    FSelectedFolders.clear();
    for (const QString& path : checked) {
        if (FSelectedFolders.isEmpty() || FSelectedFolders.last() != path)
            FSelectedFolders << path;
    }
    if (!FSelectedFolders.isEmpty()) {
        accept();
        return;
    }
    const QString selected = XET->GetSelectedPath();
    // A folder typed into the box and not gone to yet is the one the user
    // chose, not the one the tree still shows.
    const QString text = FolderEdit->text();
    if (!text.trimmed().isEmpty() && text != selected) {
        const QString typed = ResolveTypedPath(text, selected);
        if (const QString problem = typedFolderProblem(typed); !problem.isEmpty()) {
            ShowErrorBox(problem, this);
            return;
        }
        FSelectedFolders << typed;
        accept();
        return;
    }
    if (!selected.isEmpty()) {
        // The tree of the dialog hears no changes: the folder it shows may
        // have gone meanwhile, and a gone folder is never handed out.
        if (const QString problem = typedFolderProblem(selected); !problem.isEmpty()) {
            ShowErrorBox(problem, this);
            return;
        }
        FSelectedFolders << selected;
        accept();
        return;
    }
    ShowErrorBox(QStringLiteral("Please check or select at least one folder that you want to add."), this);
}

void TBrowseForFoldersForm::XETChange()
{
    FolderEdit->setText(XET->GetSelectedPath());
    // A selected folder is enough for OK, also after a check was taken
    // back; only the check handling takes OK away, so OK with nothing to
    // give still explains what is missing.
    if (OKAllowed())
        OKButton->setEnabled(true);
}

void TBrowseForFoldersForm::XETChecked()
{
    OKButton->setEnabled(OKAllowed());
}

bool TBrowseForFoldersForm::OKAllowed()
{
    // The marks live in the storage: a checked folder whose node a refresh
    // did not load again counts as much as one on the screen. The cheap
    // answers first: a check runs this once for every node it reaches, and
    // counting the checked nodes walks them all.
    return !XET->GetSelectedPath().isEmpty() || XET->GetRootNodeStorage()->HoldsCheckedItems()
           || XET->GetCheckedCount() > 0;
}

bool TBrowseForFoldersForm::XETEnumFolder(TNamespace* ns)
{
    if (!(ns->GetFileSystem() || ns->IsMyComputer() || ns->IsNetwork() || ns->IsUnderNetwork()))
        return false;
    // Archive files some desktops show as folders stay out; the test is
    // case-sensitive, as the names are.
    const QString name = ns->GetNameForParsing();
    if ((name.contains(QLatin1String(".zip")) || name.contains(QLatin1String(".cab"))) && QFileInfo(name).isFile())
        return false;
    return true;
}
