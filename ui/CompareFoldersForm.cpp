// The compare-folders dialog.
#include "ui/CompareFoldersForm.h"

#include "core/dialogs/VXDialogs.h"
#include "core/scan/DFinder.h"
#include "core/services/DialogHost.h"
#include "core/services/VXUtils.h"
#include "platform/ShellFolder.h"
#include "ui/CheckLists.h"
#include "ui/FolderBrowsing.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// The source as a folder path: trimmed, without "." and ".." (as the kernel
// resolves them), and ending with "/", so that "/music" never takes
// "/music2/" for a folder inside it and "/music/src/../tgt/" is not taken
// for a folder inside "/music/src/".
QString SourcePath(const QString& text)
{
    QString source = text.trimmed();
    // A ".." that does not resolve leaves the text as it is: no folder.
    if (const QString clean = ResolveDotComponents(source); !clean.isEmpty())
        source = clean;
    if (!source.isEmpty() && !source.endsWith(u'/'))
        source += u'/';
    return source;
}

// A folder named by a full path: a relative one would lead wherever the
// program happened to be started.
bool IsFolder(const QString& path)
{
    return !QDir::isRelativePath(path) && QFileInfo(path).isDir();
}

// A folder as typed and, when links lead elsewhere, where they lead; both
// end with "/".
QStringList FolderForms(const QString& folder)
{
    QStringList forms{folder};
    QString real = QFileInfo(folder).canonicalFilePath();
    if (!real.isEmpty() && !real.endsWith(u'/'))
        real += u'/';
    if (!real.isEmpty() && real != folder)
        forms << real;
    return forms;
}

// Whether one folder is the other or lies inside it, by the text or by where
// links lead: a target that is a link to the source's parent, or that the
// source reaches through a link, is as nested as a subfolder by name.
bool FoldersNested(const QString& a, const QString& b)
{
    const QStringList formsOfB = FolderForms(b);
    for (const QString& x : FolderForms(a))
        for (const QString& y : formsOfB)
            if (PathStartsWith(x, y) || PathStartsWith(y, x))
                return true;
    return false;
}

} // namespace

TCompareFoldersForm::TCompareFoldersForm(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("CompareFoldersForm"));
    setWindowTitle(QStringLiteral("Compare Folders"));
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Source folder:")), 0, 0, 1, 2);
    SourceFolder = new QLineEdit;
    SourceFolder->setObjectName(QStringLiteral("SourceFolder"));
    grid->addWidget(SourceFolder, 1, 0);
    auto* browse = new QPushButton(QStringLiteral("Browse..."));
    browse->setObjectName(QStringLiteral("BrowseSource"));
    browse->setAutoDefault(false);
    connect(browse, &QPushButton::clicked, this, &TCompareFoldersForm::BrowseSourceClick);
    grid->addWidget(browse, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Target folder(s):")), 2, 0, 1, 2);
    TargetFolders = new TFolderListBox;
    TargetFolders->setObjectName(QStringLiteral("TargetFolders"));
    grid->addWidget(TargetFolders, 3, 0, 4, 1);
    auto* add = new QPushButton(QStringLiteral("Add..."));
    add->setObjectName(QStringLiteral("BrowseTarget"));
    connect(add, &QPushButton::clicked, this, &TCompareFoldersForm::BrowseTargetClick);
    auto* remove = new QPushButton(QStringLiteral("Remove"));
    remove->setObjectName(QStringLiteral("RemoveButton"));
    connect(remove, &QPushButton::clicked, this, &TCompareFoldersForm::RemoveButtonClick);
    auto* clear = new QPushButton(QStringLiteral("Clear List"));
    clear->setObjectName(QStringLiteral("ClearButton"));
    connect(clear, &QPushButton::clicked, this, &TCompareFoldersForm::ClearButtonClick);
    for (QPushButton* b : {add, remove, clear})
        b->setAutoDefault(false);
    grid->addWidget(add, 3, 1);
    grid->addWidget(remove, 4, 1);
    grid->addWidget(clear, 5, 1);
    grid->setRowStretch(6, 1);
    auto* buttons = NewOKCancelButtons(this, [this] { OKButtonClick(); });
    grid->addWidget(buttons, 7, 0, 1, 2);
    FixDialogSize(this, QSize(480, 300));
}

void TCompareFoldersForm::BrowseSourceClick()
{
    QString folder = BrowseForFolder(QStringLiteral("Select source folder"), 0, QString());
    if (folder.isEmpty())
        return;
    if (!folder.endsWith(u'/'))
        folder += u'/';
    SourceFolder->setText(folder);
}

void TCompareFoldersForm::BrowseTargetClick()
{
    if (!IsFolder(SourcePath(SourceFolder->text()))) {
        ShowErrorBox(QStringLiteral("Select valid source folder first."));
        return;
    }
    // The browser has no owner here and opens at its root.
    const QStringList folders = BrowseForFolders(nullptr, QString());
    if (!folders.isEmpty())
        AddTargets(folders);
}

bool TCompareFoldersForm::AddTargets(const QStringList& folders)
{
    const QString source = SourcePath(SourceFolder->text());
    if (!IsFolder(source)) {
        ShowErrorBox(QStringLiteral("Select valid source folder first."));
        return false;
    }
    QStringList taken;
    for (QString folder : folders) {
        if (folder.isEmpty())
            continue;
        if (!folder.endsWith(u'/'))
            folder += u'/';
        if (!PathStartsWith(folder, source))
            taken << folder;
    }
    TargetFolders->AddFolders(taken);
    return true;
}

void TCompareFoldersForm::RemoveButtonClick()
{
    if (TargetFolders->currentItem())
        TargetFolders->RemoveSelected();
}

void TCompareFoldersForm::ClearButtonClick()
{
    TargetFolders->clear();
}

bool TCompareFoldersForm::OKButtonClick()
{
    const QString source = SourcePath(SourceFolder->text());
    const QStringList targets = TargetFolders->Folders();
    if (source.isEmpty() || targets.isEmpty()) {
        ShowErrorBox(QStringLiteral("Please select source and target folders."));
        return false;
    }
    // Scanned from a relative path, the files would be listed and saved in a
    // project relative to wherever the program was started.
    if (QDir::isRelativePath(source)) {
        ShowErrorBox(QStringLiteral("The source folder must be a full path, starting with \"/\"."));
        return false;
    }
    if (!IsFolder(source)) {
        ShowErrorBox(QStringLiteral("Source folder doesn't exist."));
        return false;
    }
    for (const QString& target : targets) {
        if (!IsFolder(target)) {
            ShowErrorBox(QStringLiteral("Target folder ") + target + QStringLiteral(" doesn't exist."));
            return false;
        }
        if (FoldersNested(source, target)) {
            ShowErrorBox(QStringLiteral("Source and target folders cannot be subfolders of each other."));
            return false;
        }
    }
    Finder->FFolders.clear();
    Finder->AddFolder(source, 3);
    for (const QString& target : targets) {
        const bool listed = std::any_of(Finder->FFolders.begin(), Finder->FFolders.end(),
                                        [&](const TFolderItem& f) { return f.Path == target; });
        if (!listed)
            Finder->AddFolder(target, 0);
    }
    accept();
    return true;
}
