// The Scan panel's settings: the compare method, the fingerprint caches
// (listing, choosing, deleting, the cache folder) and a new cache asked for
// when a scan starts.
#include "ui/MainUnit.h"

#include "core/scan/FindFile.h"
#include "core/dialogs/VXDialogs.h"
#include "core/services/DialogHost.h"
#include "core/services/SettingsUnit.h"
#include "core/services/VXUtils.h"
#include "core/storage/Project.h"
#include "core/storage/Storage.h"
#include "ui/ButtonEdit.h"
#include "ui/SmallDialogs.h"

#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLabel>
#include <QSignalBlocker>
#include <QToolButton>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace {
constexpr int kNoCacheIndex = 0;
constexpr int kNewCacheIndex = 1;
// Title bars set their caption larger than the dialog's text and keep room
// for the icon and three buttons beside it.
constexpr double kTitleFontScale = 1.25;
constexpr int kTitleBarDecorationWidth = 160;
}

void TMainForm::ApplyCompareMethod(bool store)
{
    const int index = FCompareMethod->currentIndex();
    if (index < 0 || index > 3)
        return;
    if (store)
        AppSettings->FindMode = static_cast<uint8_t>(index);
    const bool acoustic = index == 0;
    for (QWidget* w : {static_cast<QWidget*>(FDBComboBox), static_cast<QWidget*>(FSimilaritySpinEdit)}) {
        w->setEnabled(acoustic);
        w->setVisible(acoustic);
    }
    for (const char* name : {"SimLabel", "CacheLabel", "PerLabel", "DeleteCacheButton"})
        if (QWidget* w = findChild<QWidget*>(QString::fromLatin1(name)))
            w->setVisible(acoustic);
    // Identical files have equal sizes, bit rates and durations: only the
    // date and name rules can pick one.
    if (index == 1) {
        const int rule = AppSettings->AutoCheckType;
        if (rule != 0 && rule != 6 && rule != 7 && rule != 8 && rule != 9) {
            AppSettings->AutoCheckType = 6;
            FAutoCheckCombo->setCurrentIndex(6);
            FAutoCheckCombo->setToolTip(FAutoCheckCombo->currentText());
        }
    }
}

void TMainForm::CompareMethodChange(bool fromUser)
{
    FTagsSpeedButton->setVisible(FCompareMethod->currentIndex() == 3);
    if (fromUser)
        ShowTagsSettings();
    ApplyCompareMethod(true);
}

void TMainForm::DBComboBoxChange()
{
    const int index = FDBComboBox->currentIndex();
    const QString name = index <= kNewCacheIndex ? QString() : FDBComboBox->currentText();
    FProject->FCacheName = name;
    AppSettings->CacheName = name;
}

void TMainForm::RefreshCacheList()
{
    const QString folder = AppSettings->CacheFolder;
    if (QDir::isAbsolutePath(folder))
        QDir().mkpath(folder);
    QStringList caches;
    for (const QFileInfo& idx : QDir(folder).entryInfoList({QStringLiteral("*.idx")}, QDir::Files, QDir::Name))
        if (QFileInfo::exists(folder + idx.completeBaseName() + QStringLiteral(".dat")))
            caches << idx.completeBaseName();
    const QSignalBlocker block(FDBComboBox);
    FDBComboBox->clear();
    FDBComboBox->addItems({QStringLiteral("< No Cache >"), QStringLiteral("< New Cache >")});
    if (AppSettings->CacheName.isEmpty())
        FDBComboBox->setCurrentIndex(kNoCacheIndex);
    FDBComboBox->addItems(caches);
    if (FDBComboBox->findText(QStringLiteral("Default")) < 2)
        FDBComboBox->addItem(QStringLiteral("Default"));
    if (!AppSettings->CacheName.isEmpty()) {
        const int found = FDBComboBox->findText(AppSettings->CacheName);
        if (found < 2) {
            FDBComboBox->setCurrentIndex(FDBComboBox->findText(QStringLiteral("Default")));
            FProject->FCacheName = QStringLiteral("Default");
        } else {
            FDBComboBox->setCurrentIndex(found);
            FProject->FCacheName = AppSettings->CacheName;
        }
    }
}

void TMainForm::DeleteCacheButtonClick()
{
    const int index = FDBComboBox->currentIndex();
    if (index < 2)
        return;
    const QString name = FDBComboBox->currentText();
    if (!ConfirmBox(QStringLiteral("Do you want to delete cache ") + name + u'?'))
        return;
    if (const QString failed = RemoveCacheFiles(AppSettings->CacheFolder, name); !failed.isEmpty()) {
        ShowErrorBox(QStringLiteral("Cannot delete cache ") + name + QStringLiteral(":\r\n") + failed);
        // A cache still whole on disk is still there to use: it stays listed
        // and chosen, as the list would show it when read again.
        const TCacheFileNames names = CacheFileNamesInFolder(AppSettings->CacheFolder, name);
        if (QFileInfo::exists(names.Idx) && QFileInfo::exists(names.Dat))
            return;
    }
    const QSignalBlocker block(FDBComboBox);
    FDBComboBox->removeItem(index);
    if (FDBComboBox->count() < 3) {
        FDBComboBox->setCurrentIndex(kNewCacheIndex);
        FProject->FCacheName.clear();
    } else {
        FDBComboBox->setCurrentIndex(FDBComboBox->count() - 1);
        FProject->FCacheName = FDBComboBox->currentText();
    }
    AppSettings->CacheName = FProject->FCacheName;
}

QString RemoveCacheFiles(const QString& folder, const QString& name)
{
    const TCacheFileNames names = CacheFileNamesInFolder(folder, name);
    QStringList failed;
    // The lock belongs to whichever run holds it and stays.
    for (const QString& path : {names.Idx, names.Dat, CacheSumFileName(names)}) {
        QFile file(path);
        if (QFileInfo(path).exists() && !file.remove())
            failed << path + QStringLiteral(" (") + file.errorString() + u')';
    }
    return failed.join(QStringLiteral("\r\n"));
}

QString CacheFolderErrorText(const QString& folder, int error)
{
    return QStringLiteral("Cannot create cache folder: ") + folder + QStringLiteral("\r\n")
         + QStringLiteral("Please go to Options and set a valid path and make sure that the user account used to "
                          "start the program has sufficient privileges to write in it.\r\n")
         + QStringLiteral("Note that the root account may not necessarily have sufficient privileges to access a "
                          "network location or a path on external drive created on another machine or by other "
                          "user.\r\n")
         + QStringLiteral("This means that running Quavermint as root does not imply that it will have access to "
                          "all locations.\r\n\r\n")
         + QStringLiteral("Error : 0x") + QStringLiteral("%1").arg(error, 2, 16, QLatin1Char('0')).toUpper()
         + QStringLiteral(" - ") + QString::fromLocal8Bit(std::strerror(error));
}

bool TMainForm::EnsureCacheFolder(const QString& folder)
{
    const QString trimmed = folder.trimmed();
    // A relative folder would depend on where the program was started from.
    if (!trimmed.isEmpty() && QDir::isRelativePath(trimmed)) {
        ShowErrorBox(QStringLiteral("Cannot use cache folder: ") + folder + QStringLiteral("\r\n")
                     + QStringLiteral("The cache folder must be a full path, starting with \"/\"."));
        return false;
    }
    if (!trimmed.isEmpty() && QFileInfo(trimmed).isDir())
        return true;
    int error = ENOENT;
    if (!trimmed.isEmpty()) {
        // Make each missing level, keeping the errno of the one that fails.
        QString path;
        error = 0;
        for (const QString& part : trimmed.split(u'/', Qt::SkipEmptyParts)) {
            path += u'/' + part;
            if (QFileInfo(path).isDir())
                continue;
            if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0 && errno != EEXIST) {
                error = errno;
                break;
            }
        }
        if (error == 0 && QFileInfo(trimmed).isDir())
            return true;
        if (error == 0)
            error = ENOTDIR;
    }
    ShowErrorBox(CacheFolderErrorText(folder, error));
    return false;
}

QString TMainForm::AskNewCacheName(bool& ok)
{
    QInputDialog box(this);
    box.setObjectName(QStringLiteral("CacheNameBox"));
    box.setWindowTitle(QStringLiteral("Enter Cache Name"));
    box.setLabelText(QStringLiteral("Cache Name"));
    box.setInputMode(QInputDialog::TextInput);
    // A window manager cuts a caption that does not fit beside the title
    // bar's icon and buttons; the box is made wide enough for it, in a bold
    // title font a little larger than the text's.
    QFont title = box.font();
    title.setBold(true);
    if (title.pointSizeF() > 0)
        title.setPointSizeF(title.pointSizeF() * kTitleFontScale);
    else
        title.setPixelSize(qRound(title.pixelSize() * kTitleFontScale));
    const int captionWidth = QFontMetrics(title).horizontalAdvance(box.windowTitle());
    // The box's layout keeps its own minimum: the width is given as its size.
    const QSize hint = box.sizeHint();
    box.resize(qMax(hint.width(), captionWidth + kTitleBarDecorationWidth), hint.height());
    ok = RunDialog(box) == QDialog::Accepted;
    return ok ? box.textValue() : QString();
}

// "< New Cache >" at the start of a scan: the name the project already has
// when its files are there, else a new name asked for. Nothing is deleted
// or renamed here: the name is returned in `name`, an existing cache to
// overwrite in `overwrite`, and both are acted on only once the scan really
// starts.
bool TMainForm::ChooseNewCache(QString& name, QString& overwrite)
{
    name.clear();
    overwrite.clear();
    const QString folder = AppSettings->CacheFolder;
    const QString current = FProject->FCacheName;
    if (!current.isEmpty()) {
        if (QFileInfo::exists(folder + current + QStringLiteral(".idx"))
            && QFileInfo::exists(folder + current + QStringLiteral(".dat"))) {
            name = current;
            return true;
        }
        ShowErrorBox(QStringLiteral("Cache file ") + current + QStringLiteral(" doesn't exist!"));
        const int listed = FDBComboBox->findText(current);
        if (listed >= 0) {
            FDBComboBox->removeItem(listed);
            if (FDBComboBox->count() > 0) {
                FDBComboBox->setCurrentIndex(0);
                FProject->FCacheName.clear();
            }
        }
        return false;
    }
    bool ok = false;
    const QString answer = AskCacheName ? AskCacheName(ok) : AskNewCacheName(ok);
    if (!ok)
        return false;
    const QString chosen = answer.trimmed();
    if (chosen.isEmpty()) {
        ShowErrorBox(QStringLiteral("Cache name cannot be empty string."));
        return false;
    }
    if (!IsValidFileName(chosen)) {
        ShowErrorBox(QStringLiteral("Cache name cannot contain any of the following characters: \n\r / \\ : * ? \" < > | "));
        return false;
    }
    const bool exists = QFileInfo::exists(folder + chosen + QStringLiteral(".idx"))
                     || QFileInfo::exists(folder + chosen + QStringLiteral(".dat"));
    if (exists) {
        if (!ConfirmBox(QStringLiteral("Cache file ") + chosen + QStringLiteral(" already exists!") + QStringLiteral("\r\n")
                        + QStringLiteral("Do you want to overwrite it?")))
            return false;
        overwrite = chosen;
    }
    name = chosen;
    return true;
}

void TMainForm::ShowNewCacheInList(const QString& name)
{
    const QSignalBlocker block(FDBComboBox);
    if (FDBComboBox->findText(name) < 0)
        FDBComboBox->addItem(name);
    FDBComboBox->setCurrentIndex(FDBComboBox->findText(name));
}

void TMainForm::ShowTagsSettings()
{
    if (FCompareMethod->currentIndex() == 3) {
        TTagsForm tags(*AppSettings, this);
        if (RunDialog(tags) != QDialog::Accepted) {
            const QSignalBlocker block(FCompareMethod);
            FCompareMethod->setCurrentIndex(AppSettings->FindMode);
            ApplyCompareMethod(false);
        }
    }
    FTagsSpeedButton->setVisible(FCompareMethod->currentIndex() == 3);
}

void TMainForm::MoveToFolderButtonClick()
{
    const QString text = FMoveToFolder->text();
    const QString start = !text.isEmpty() && QFileInfo(text).isDir() ? text : QString();
    const QString caption = QStringLiteral("Select target folder");
    QString folder = AskFolder ? AskFolder(caption, start) : BrowseForFolder(caption, 0, start);
    if (folder.isEmpty())
        return;
    if (!folder.endsWith(u'/'))
        folder += u'/';
    // The edit's change handler stores it in MoveToFolder.
    FMoveToFolder->setText(folder);
    AppSettings->MoveToFolder = folder;
}
