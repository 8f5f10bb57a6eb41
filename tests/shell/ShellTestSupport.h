// Scratch sessions for the shell tests: a HOME, XDG folders and a trash of
// their own for one test, and small helpers over item lists.
#pragma once

#include "core/services/DialogHost.h"
#include "shell/VXExplorerTree.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QLineEdit;
class QMenu;
class QWidget;
class TNamespace;
class TCustomVXExplorerTree;
struct TDataNode;

namespace shelltest {

// Points HOME and the XDG variables at folders below a scratch folder for
// the life of the object, and puts the old values back afterwards.
class ScratchSession {
public:
    ScratchSession();
    ~ScratchSession();
    ScratchSession(const ScratchSession&) = delete;
    ScratchSession& operator=(const ScratchSession&) = delete;

    QString root() const { return m_dir.path(); }
    QString home() const { return m_dir.path() + "/home"; }
    QString dataHome() const { return m_dir.path() + "/data"; }
    QString trashFiles() const { return dataHome() + "/Trash/files"; }
    // Makes a folder (and its parents) below the scratch root; its path.
    QString mkdir(const QString& relative) const;
    // Makes a folder from raw name bytes below an existing one; its raw path.
    QByteArray mkdirRaw(const QByteArray& parentRaw, const QByteArray& name) const;

private:
    qmtest::ScratchDir m_dir;
    std::map<std::string, std::pair<bool, QByteArray>> m_saved;
};

// For the life of the object the calling thread obeys permission bits even
// when it runs as root (CI does): the capabilities that override them are
// taken out of the thread's effective set, and put back afterwards.
class PermissionBitsHold {
public:
    PermissionBitsHold();
    ~PermissionBitsHold();
    PermissionBitsHold(const PermissionBitsHold&) = delete;
    PermissionBitsHold& operator=(const PermissionBitsHold&) = delete;
    // False when the bits could not be made to hold (then the test says so and skips).
    bool active() const { return m_active; }

private:
    bool m_active = false;
    bool m_dropped = false;
    uint32_t m_saved[2] = {0, 0};
};

// The shell layer started for one test (special folders from the scratch
// session made before it) and shut down afterwards.
class ShellStarted {
public:
    ShellStarted();
    ~ShellStarted();
};

// An explorer tree over the scratch folder "tree", files and folders listed,
// shown and active; `configure` sets a test's own options before it shows.
struct ScratchTree {
    ScratchSession session;
    ShellStarted started;
    TVXExplorerTree tree;
    QString dir;
    explicit ScratchTree(const std::function<void(TVXExplorerTree&, const QString& dir)>& configure = {});
};

// Catches the texts the shell actions would show in a box.
class Reports {
public:
    Reports();
    ~Reports();
    Reports(const Reports&) = delete;
    Reports& operator=(const Reports&) = delete;
    QStringList texts;

private:
    std::function<void(const QString&, const QString&)> m_saved;
};

// Answers every confirm box with a fixed answer and counts the questions.
class FixedAnswer : public TDialogHost {
public:
    explicit FixedAnswer(bool answer);
    ~FixedAnswer() override;
    void ShowErrorBox(const QString&) override {}
    bool ConfirmBox(const QString&) override;
    bool answer;
    int asked = 0;
};

// Stands in for the user at the shell's menus: records each menu shown and
// picks an action by verb or text (none dismisses it); the desktop's file
// manager counts as present when properties is true (nullopt: ask the bus).
class MenuPicker {
public:
    explicit MenuPicker(QString choice = {}, std::optional<bool> properties = false);
    ~MenuPicker();
    MenuPicker(const MenuPicker&) = delete;
    MenuPicker& operator=(const MenuPicker&) = delete;
    QString pick;
    QStringList texts;    // the last menu's texts, separators as "-"
    QStringList verbs;    // its actions' verbs
    QStringList enabled;  // the texts of its enabled actions
    QPoint at;
    int menus = 0;

private:
    std::function<QAction*(QMenu*, QPoint)> m_savedTracker;
    std::function<bool()> m_savedProperties;
};

// Puts a recording "xdg-open" first on PATH for the life of the object:
// each call appends its arguments, one a line, to a file.
class RecordingOpener {
public:
    explicit RecordingOpener(const ScratchSession& session);
    ~RecordingOpener();
    RecordingOpener(const RecordingOpener&) = delete;
    RecordingOpener& operator=(const RecordingOpener&) = delete;
    // The recorded lines, once at least count of them are there (or the wait ended).
    QStringList waitForLines(int count, int limitMs = 10000) const;

private:
    QString m_record;
    QByteArray m_oldPath;
};

// Mounts need a mount namespace of their own, or every other test would see
// them: the test named runs again as a child in a private one. True in that
// child (the test goes on and may mount); in the parent the child's result is
// checked and false comes back, with `skip` set when no namespace or mount
// was allowed here.
bool inPrivateMountSpace(const char* testName, std::string& skip);
// The running test goes on only in its private child: the parent returns
// (skipping the test where no namespace or mount was allowed here).
#define QM_GO_ON_IN_PRIVATE_MOUNT_SPACE()                                                                  \
    do {                                                                                                    \
        const auto* qmTest_ = ::testing::UnitTest::GetInstance()->current_test_info();                      \
        const std::string qmName_ = std::string(qmTest_->test_suite_name()) + "." + qmTest_->name();         \
        std::string qmSkip_;                                                                                \
        if (!shelltest::inPrivateMountSpace(qmName_.c_str(), qmSkip_)) {                                    \
            if (!qmSkip_.empty())                                                                           \
                GTEST_SKIP() << qmSkip_;                                                                    \
            return;                                                                                         \
        }                                                                                                   \
    } while (0)
// In the child: a tmpfs of that size on an existing folder; false when refused.
bool mountTmpfs(const QString& folder, const QByteArray& size);

// The process's working folder set to a folder for the life of the object.
class WorkingFolder {
public:
    explicit WorkingFolder(const QString& folder);
    ~WorkingFolder();
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    QString m_old;
};

// Processes events until done() holds or the limit passes.
void pumpUntil(const std::function<bool()>& done, int limitMs = 10000);

// A tmpfs mounted at `path` (needs root, in a private mount namespace),
// taken away again when the object goes unless the test unmounted it.
struct MountedTmpfs {
    explicit MountedTmpfs(QString at);
    ~MountedTmpfs();
    MountedTmpfs(const MountedTmpfs&) = delete;
    MountedTmpfs& operator=(const MountedTmpfs&) = delete;
    QString path;
    bool mounted = false;  // false when the mount was refused
};

// The in-place editor open in a tree or list (a visible line edit among its
// children), or null.
QLineEdit* openEditor(QWidget* control);
// Types `name` over the text of the open editor and ends the edit with Enter.
void typeNewName(QWidget* control, const QString& name);

// The shell item of a path.
std::unique_ptr<TNamespace> item(const QString& path);

// The node of a path in an explorer tree, or null where it has none yet.
TDataNode* nodeOf(TCustomVXExplorerTree& tree, const QString& path);
inline TDataNode* nodeOf(TCustomVXExplorerTree* tree, const QString& path) { return nodeOf(*tree, path); }

// Whether the nodes a shown tree draws in its window have what the request
// workers answer: the icon of each (with threaded icons) and the expand
// button of each closed folder (with threaded expand marks). A look at the
// screen waits on it, so the icons are there and nothing changes meanwhile.
bool workerAnswersIn(TCustomVXExplorerTree& tree);

// After `file` was pasted into all of `folders` at once: a copy reached
// each of them and nothing was reported; a cut left its place for one of
// them only, and its one report names that one and the others.
void expectCopiedToEachOrCutToOne(const QStringList& folders, const QString& file, bool cut,
                                  const QStringList& reports);

// A printable form of a list for failure messages.
std::string hex(const QByteArray& bytes);

} // namespace shelltest
