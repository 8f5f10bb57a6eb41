// Context menus of shell items over scratch folders: the callbacks and
// their Handled answers, the component's merges and command hooks, the
// multi-parent and background menus, and the verbs they run.
#include <gtest/gtest.h>

#include <stdexcept>

#include "ShellTestSupport.h"
#include "core/services/DialogHost.h"
#include "platform/ShellItemIds.h"
#include "shell/ContextMenus.h"
#include "shell/ShDataObject.h"

#include <QAction>
#include <QActionGroup>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QStandardPaths>
#include <QUrl>
#include <QWidget>

#include <optional>
#include <string>
#include <sys/mount.h>
#include <vector>

// This file's helpers keep to a namespace of their own: the suite is
// compiled in one unit with other files of its folder, whose helpers
// may share their names.
namespace context_menu_test {

using shelltest::FixedAnswer;
using shelltest::item;
using shelltest::MenuPicker;
using shelltest::Reports;
using shelltest::ShellStarted;

namespace {

void write(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(qmtest::writeFile(path, bytes)) << qPrintable(path);
}

} // namespace

TEST(ContextMenu, ItemMenuCallbacksAndHandled)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    QWidget owner;
    const QString dir = session.mkdir("menu");
    write(dir + "/a.txt", "a");
    write(dir + "/b.txt", "b");
    auto a = item(dir + "/a.txt");
    auto b = item(dir + "/b.txt");

    struct Calls {
        int shows = 0, cmds = 0;
        QString afterVerb = "unset";
        int afterId = -1;
        bool afterOk = true;
    } calls;
    const auto show = [&calls](TNamespace*, QMenu*, bool&) { ++calls.shows; };
    const auto cmd = [&calls](TNamespace*, const QString&, int, bool&) { ++calls.cmds; };
    const auto after = [&calls](TNamespace*, const QString& verb, int id, bool ok) {
        calls.afterVerb = verb;
        calls.afterId = id;
        calls.afterOk = ok;
    };

    {
        // Dismissed: the after-callback still comes, with nothing picked.
        MenuPicker picker;
        EXPECT_FALSE(a->ShowContextMenu(&owner, show, cmd, after, nullptr));
        EXPECT_EQ(calls.shows, 1);
        EXPECT_EQ(calls.cmds, 0);
        EXPECT_EQ(calls.afterVerb, "");
        EXPECT_EQ(calls.afterId, 0);
        EXPECT_FALSE(calls.afterOk);
        // One item and a command callback: rename is offered; the verbs of the table.
        EXPECT_EQ(picker.verbs,
                  (QStringList{"open", "cut", "copy", "link", "delete", "rename"}));
        EXPECT_EQ(picker.texts.first(), "Open");
    }
    {
        // Two items: no rename.
        MenuPicker picker;
        a->ShowContextMenuMulti(&owner, show, cmd, after, {a.get(), b.get()}, nullptr, nullptr, {}, a.get(), false,
                                false, false);
        EXPECT_FALSE(picker.verbs.contains("rename"));
        EXPECT_TRUE(picker.verbs.contains("delete"));
    }
    {
        // The show callback refuses: no menu, nothing runs.
        MenuPicker picker("delete");
        EXPECT_FALSE(a->ShowContextMenu(
            &owner, [](TNamespace*, QMenu*, bool& allow) { allow = false; }, cmd, after, nullptr));
        EXPECT_EQ(picker.menus, 0);
        EXPECT_TRUE(QFile::exists(dir + "/a.txt"));
    }
    {
        // Handled: the command does not run and the after-callback says so.
        MenuPicker picker("delete");
        EXPECT_FALSE(a->ShowContextMenu(
            &owner, show, [](TNamespace*, const QString&, int, bool& handled) { handled = true; }, after, nullptr));
        EXPECT_EQ(calls.afterVerb, "delete");
        EXPECT_GT(calls.afterId, 0);
        EXPECT_FALSE(calls.afterOk);
        EXPECT_TRUE(QFile::exists(dir + "/a.txt"));
    }
    {
        // A command callback that throws: nothing runs, and the after-callback
        // still comes last, with the command and its failure.
        MenuPicker picker("delete");
        calls = {};
        EXPECT_FALSE(a->ShowContextMenu(
            &owner, show, [](TNamespace*, const QString&, int, bool&) { throw std::runtime_error("refused"); },
            after, nullptr));
        EXPECT_EQ(calls.afterVerb, "delete");
        EXPECT_GT(calls.afterId, 0);
        EXPECT_FALSE(calls.afterOk);
        EXPECT_TRUE(QFile::exists(dir + "/a.txt"));
    }
    {
        // Not handled: delete goes to the scratch trash.
        MenuPicker picker("delete");
        EXPECT_TRUE(b->ShowContextMenu(&owner, show, cmd, after, nullptr));
        EXPECT_TRUE(calls.afterOk);
        EXPECT_FALSE(QFile::exists(dir + "/b.txt"));
        EXPECT_TRUE(QFile::exists(session.trashFiles() + "/b.txt"));
    }
    {
        // A custom submenu item is clicked and counts as handled.
        QMenu custom;
        bool clicked = false;
        QObject::connect(custom.addAction("Mine"), &QAction::triggered, [&clicked] { clicked = true; });
        MenuPicker picker("Mine");
        a->ShowContextMenu(&owner, show, cmd, after, nullptr, &custom, "Extras");
        EXPECT_TRUE(clicked);
        EXPECT_EQ(picker.texts.last(), "Extras");
        EXPECT_TRUE(QFile::exists(dir + "/a.txt"));
    }
    {
        // The custom items keep their kind: an item with a submenu of its
        // own comes as a plain entry that still runs, radio items stay one
        // group, the default item stays the default.
        QMenu custom;
        QActionGroup radios(&custom);
        QAction* low = custom.addAction("Low");
        QAction* high = custom.addAction("High");
        for (QAction* r : {low, high}) {
            r->setCheckable(true);
            radios.addAction(r);
        }
        high->setChecked(true);
        custom.setDefaultAction(low);
        QMenu* nested = custom.addMenu("More");
        nested->addAction("Inner");
        bool moreClicked = false;
        QObject::connect(nested->menuAction(), &QAction::triggered, [&moreClicked] { moreClicked = true; });
        // The menu lives only during the call: it is looked at while shown.
        QStringList texts;
        bool moreIsPlain = false, defaultIsLow = false, oneExclusiveGroup = false, highChecked = false;
        const auto pick = ShellMenuTracker;
        ShellMenuTracker = [&](QMenu* shown, QPoint) -> QAction* {
            QMenu* extras = nullptr;
            for (QAction* a : shown->actions())
                if (a->menu() && a->text() == "Extras")
                    extras = a->menu();
            if (!extras || extras->actions().size() != 3)
                return nullptr;
            const QList<QAction*> copies = extras->actions();
            for (QAction* c : copies)
                texts << c->text();
            moreIsPlain = !copies[2]->menu();
            defaultIsLow = extras->defaultAction() == copies[0];
            oneExclusiveGroup = copies[0]->actionGroup() && copies[0]->actionGroup() == copies[1]->actionGroup()
                             && copies[0]->actionGroup()->isExclusive();
            highChecked = copies[1]->isChecked();
            return copies[2];
        };
        a->ShowContextMenu(&owner, show, cmd, after, nullptr, &custom, "Extras");
        ShellMenuTracker = pick;
        EXPECT_EQ(texts, (QStringList{"Low", "High", "More"}));
        EXPECT_TRUE(moreIsPlain);
        EXPECT_TRUE(moreClicked);
        EXPECT_TRUE(defaultIsLow);
        EXPECT_TRUE(oneExclusiveGroup);
        EXPECT_TRUE(highChecked);
    }
    {
        // A show handler that opens the item's menu once more: when that
        // menu is over, the outer one is the item's open menu again, and
        // its verbs are still known to the later callbacks.
        MenuPicker picker;
        QMenu* outer = nullptr;
        QMenu* openAfterwards = nullptr;
        QString verbAfterwards = "unset";
        a->ShowContextMenu(
            &owner,
            [&](TNamespace* ns, QMenu* menu, bool&) {
                if (outer)
                    return;
                outer = menu;
                ns->ShowContextMenu(&owner, {}, {}, {}, nullptr);
            },
            cmd,
            [&](TNamespace* ns, const QString&, int, bool) {
                openAfterwards = ns->ActiveContextMenu();
                verbAfterwards = ns->ContextMenuVerb(1);
            },
            nullptr);
        EXPECT_EQ(picker.menus, 2);
        ASSERT_NE(outer, nullptr);
        EXPECT_EQ(openAfterwards, outer);
        EXPECT_EQ(verbAfterwards, "open");
    }
    // Outside a menu no verb is known.
    EXPECT_EQ(a->ContextMenuVerb(1), "");
    EXPECT_EQ(a->ActiveContextMenu(), nullptr);
}

TEST(ContextMenu, VerbsRunWithoutAMenuAndNeverOverwrite)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    QWidget owner;
    Reports reports;
    const QString dir = session.mkdir("verbs");
    const QString into = session.mkdir("verbs/into");
    write(dir + "/song.mp3", "new bytes");
    write(into + "/song.mp3", "old bytes");
    write(dir + "/other.mp3", "o");
    auto song = item(dir + "/song.mp3");
    auto other = item(dir + "/other.mp3");
    auto target = item(into);

    // Copy, then paste into a folder that has the name: skipped, reported,
    // the target's bytes unchanged; the other name arrives.
    ASSERT_TRUE(song->ExecuteContextMenuVerb(&owner, "copy", {song->RelativePIDL(), other->RelativePIDL()}));
    EXPECT_FALSE(target->ExecuteContextMenuVerb(&owner, "paste"));
    EXPECT_EQ(qmtest::readFile(into + "/song.mp3"), "old bytes");
    EXPECT_EQ(qmtest::readFile(into + "/other.mp3"), "o");
    ASSERT_EQ(reports.texts.size(), 1);
    EXPECT_TRUE(reports.texts.first().contains("song.mp3"));

    // Links: "Link to <name>", the next number when taken.
    EXPECT_TRUE(other->ExecuteContextMenuVerb(&owner, "link"));
    EXPECT_TRUE(other->ExecuteContextMenuVerb(&owner, "link"));
    EXPECT_EQ(QFile::symLinkTarget(dir + "/Link to other.mp3"), dir + "/other.mp3");
    EXPECT_EQ(QFile::symLinkTarget(dir + "/Link to other.mp3 (1)"), dir + "/other.mp3");
    // A name that holds a place marker keeps it: the number goes after it.
    write(dir + "/mix %1.mp3", "m");
    auto mix = item(dir + "/mix %1.mp3");
    EXPECT_TRUE(mix->ExecuteContextMenuVerb(&owner, "link"));
    EXPECT_TRUE(mix->ExecuteContextMenuVerb(&owner, "link"));
    EXPECT_EQ(QFile::symLinkTarget(dir + "/Link to mix %1.mp3"), dir + "/mix %1.mp3");
    EXPECT_EQ(QFile::symLinkTarget(dir + "/Link to mix %1.mp3 (1)"), dir + "/mix %1.mp3");

    // A verb the menu does not offer does nothing.
    EXPECT_FALSE(song->ExecuteContextMenuVerb(&owner, "explode"));
    EXPECT_FALSE(song->ExecuteContextMenuVerb(&owner, "properties"));  // no file manager here

    // Shift+delete asks first; No leaves the file.
    {
        FixedAnswer no(false);
        EXPECT_FALSE(song->ExecuteContextMenuVerb(&owner, "delete", {}, 2));
        EXPECT_EQ(no.asked, 1);
        EXPECT_TRUE(QFile::exists(dir + "/song.mp3"));
    }
    {
        FixedAnswer yes(true);
        EXPECT_TRUE(song->ExecuteContextMenuVerb(&owner, "delete", {}, 2));
        EXPECT_FALSE(QFile::exists(dir + "/song.mp3"));
        EXPECT_FALSE(QFile::exists(session.trashFiles() + "/song.mp3"));  // for good
    }
}

// New Folder and Create Link in a folder that takes nothing (read-only
// here) fail with a message that says why, and make nothing.
TEST(ContextMenu, NewFolderAndLinkSayWhyTheyFail)
{
    QM_GO_ON_IN_PRIVATE_MOUNT_SPACE();
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("locked");
    write(dir + "/song.mp3", "s");
    const QByteArray raw = QFile::encodeName(dir);
    if (::mount(raw.constData(), raw.constData(), nullptr, MS_BIND, nullptr) != 0
        || ::mount(nullptr, raw.constData(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        GTEST_SKIP() << "read-only bind mount refused here";
    auto folder = item(dir);
    auto song = item(dir + "/song.mp3");
    TInvokeCommandInfo info;
    {
        Reports reports;
        EXPECT_FALSE(InvokeShellVerb("newfolder", folder.get(), {}, info));
        ASSERT_EQ(reports.texts.size(), 1);
        EXPECT_TRUE(reports.texts[0].contains(dir)) << qPrintable(reports.texts[0]);
        EXPECT_TRUE(reports.texts[0].contains("Read-only")) << qPrintable(reports.texts[0]);
    }
    {
        Reports reports;
        EXPECT_FALSE(InvokeShellVerb("link", folder.get(), {song.get()}, info));
        ASSERT_EQ(reports.texts.size(), 1);
        EXPECT_TRUE(reports.texts[0].contains("song.mp3")) << qPrintable(reports.texts[0]);
        EXPECT_TRUE(reports.texts[0].contains("Read-only")) << qPrintable(reports.texts[0]);
    }
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), QStringList{"song.mp3"});
}

TEST(ContextMenu, MultiParentMenuHooksAndSwitches)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    QWidget owner;
    const QString one = session.mkdir("one");
    const QString two = session.mkdir("two");
    const QString f1 = session.mkdir("one/folder1");
    const QString f2 = session.mkdir("two/folder2");
    write(one + "/x.txt", "x");
    write(two + "/y.txt", "y");
    auto x = item(one + "/x.txt");
    auto y = item(two + "/y.txt");
    auto d1 = item(f1);
    auto d2 = item(f2);

    {
        // One menu over both; create-link only with ShortCutMenuItem, paste
        // into folders of several parents only with PasteMenuItem.
        MenuPicker picker;
        TCommonShellMultiParentContextMenu menu(&owner);
        menu.ShortCutMenuItem = false;
        menu.PasteMenuItem = false;
        menu.ShowContextMenu(&owner, d1.get(), {d1.get(), d2.get()}, nullptr);
        EXPECT_FALSE(picker.verbs.contains("link"));
        EXPECT_FALSE(picker.verbs.contains("paste"));
        menu.ShortCutMenuItem = true;
        menu.PasteMenuItem = true;
        menu.ShowContextMenu(&owner, d1.get(), {d1.get(), d2.get()}, nullptr);
        EXPECT_TRUE(picker.verbs.contains("link"));
        EXPECT_TRUE(picker.verbs.contains("paste"));
    }
    {
        // A delete hook that answers False takes the command over: nothing deleted.
        MenuPicker picker("delete");
        TCommonShellMultiParentContextMenu menu(&owner);
        int hooked = 0;
        menu.OnShellMenuDelete = [&hooked](TCommonShellContextMenu*, const TNamespaceArray& items,
                                           const TInvokeCommandInfo&, bool& handled) {
            hooked += int(items.size());
            EXPECT_TRUE(handled);  // arrives True: the command would run
            handled = false;
        };
        EXPECT_TRUE(menu.ShowContextMenu(&owner, x.get(), {x.get(), y.get()}, nullptr));
        EXPECT_EQ(hooked, 2);
        EXPECT_TRUE(QFile::exists(one + "/x.txt"));
        EXPECT_TRUE(QFile::exists(two + "/y.txt"));
    }
    {
        // A hook that opens the same component's menu again (here for y
        // alone) and lets the command run: the command the user picked still
        // runs on its own items, x and y, and says it did.
        MenuPicker picker("copy");
        TCommonShellMultiParentContextMenu menu(&owner);
        int depth = 0;
        std::vector<qsizetype> hookedItems;
        menu.OnShellMenuCopy = [&](TCommonShellContextMenu* sender, const TNamespaceArray& items,
                                   const TInvokeCommandInfo&, bool&) {
            hookedItems.push_back(items.size());
            if (++depth == 1)
                EXPECT_TRUE(static_cast<TCommonShellMultiParentContextMenu*>(sender)->ShowContextMenu(
                    &owner, y.get(), {y.get()}, nullptr));
            EXPECT_EQ(items.size(), depth == 1 ? 2 : 1) << "a hook's items changed under it";
            --depth;
        };
        QGuiApplication::clipboard()->clear();
        EXPECT_TRUE(menu.ShowContextMenu(&owner, x.get(), {x.get(), y.get()}, nullptr));
        EXPECT_EQ(hookedItems, (std::vector<qsizetype>{2, 1}));
        EXPECT_EQ(picker.menus, 2);
        QList<QByteArray> paths;
        if (const QMimeData* data = QGuiApplication::clipboard()->mimeData())
            ReadUriList(data->data(kMimeUriList), paths);
        EXPECT_EQ(paths.join('|').toStdString(), QFile::encodeName(one + "/x.txt|" + two + "/y.txt").toStdString());
        EXPECT_EQ(menu.ActiveMenu(), nullptr);
    }
    {
        // Without a hook the items of both folders go to the trash, and the
        // real result comes back.
        MenuPicker picker;
        EXPECT_TRUE(TNamespace::MultiParentVerb(&owner, "delete", {x.get(), y.get()}, 1));
        EXPECT_EQ(picker.menus, 0);  // a verb shows no menu
        EXPECT_TRUE(QFile::exists(session.trashFiles() + "/x.txt"));
        EXPECT_TRUE(QFile::exists(session.trashFiles() + "/y.txt"));
    }
    EXPECT_THROW(TCommonShellMultiParentContextMenu(nullptr), std::invalid_argument);
}

TEST(ContextMenu, ComponentMergesAndRebasesItsOwnItems)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    QWidget owner;
    const QString dir = session.mkdir("merge");
    write(dir + "/a.txt", "a");
    write(session.mkdir("merge2") + "/b.txt", "b");
    auto a = item(dir + "/a.txt");
    auto b = item(session.root() + "/merge2/b.txt");

    QMenu extra;
    bool clicked = false;
    QObject::connect(extra.addAction("Tag It"), &QAction::triggered, [&clicked] { clicked = true; });
    extra.addSeparator();
    extra.setDefaultAction(extra.addAction("Second"));
    QMenu* more = extra.addMenu("More");
    more->addAction("Inner");
    more->setEnabled(false);
    TCommonShellMultiParentContextMenu menu(&owner);
    int invoked = 0;
    // A merged item keeps its default state, a submenu entry its enabled state.
    QString mergedDefault;
    bool moreEnabled = true;
    menu.OnMenuMergeTop = [&](TCommonShellContextMenu* sender, QMenu* m, int index, int& first, int,
                              TShellContextMenuFlags) {
        first = sender->AddMenuItems(&extra, m, index, first);
        mergedDefault = m->defaultAction() ? m->defaultAction()->text() : QString();
        for (QAction* a : m->actions())
            if (a->menu() && a->text() == "More")
                moreEnabled = a->isEnabled();
    };
    menu.OnInvokeCommand = [&invoked](TCommonShellContextMenu*, QAction* item, const TInvokeCommandInfo&, bool&) {
        invoked += item->text() == "Tag It";
    };
    MenuPicker picker("Tag It");
    EXPECT_TRUE(menu.ShowContextMenu(&owner, a.get(), {a.get(), b.get()}, nullptr));
    EXPECT_EQ(picker.texts.mid(0, 3), (QStringList{"Tag It", "-", "Second"}));
    EXPECT_EQ(invoked, 1);
    EXPECT_EQ(mergedDefault, "Second");
    EXPECT_FALSE(moreEnabled);
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(QFile::exists(dir + "/a.txt"));
}

TEST(ContextMenu, MergedItemOfAMenuGoneMeanwhileRunsNothing)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    QWidget owner;
    write(session.mkdir("one") + "/a.txt", "a");
    write(session.mkdir("two") + "/b.txt", "b");
    auto a = item(session.root() + "/one/a.txt");
    auto b = item(session.root() + "/two/b.txt");
    TCommonShellMultiParentContextMenu menu(&owner);
    // The merge handler's menu lives only as long as the handler.
    menu.OnMenuMergeTop = [](TCommonShellContextMenu* sender, QMenu* m, int index, int& first, int,
                             TShellContextMenuFlags) {
        QMenu local;
        local.addAction("Local");
        first = sender->AddMenuItems(&local, m, index, first);
    };
    int invoked = 0;
    menu.OnInvokeCommand = [&invoked](TCommonShellContextMenu*, QAction*, const TInvokeCommandInfo&, bool&) {
        ++invoked;
    };
    MenuPicker picker("Local");
    menu.ShowContextMenu(&owner, a.get(), {a.get(), b.get()}, nullptr);
    EXPECT_TRUE(picker.texts.contains("Local"));
    EXPECT_EQ(invoked, 0);
}

TEST(ContextMenu, BackgroundMenuOwnItemsAndNewItem)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    QWidget owner;
    const QString dir = session.mkdir("empty");
    auto folder = item(dir);
    QGuiApplication::clipboard()->clear();

    {
        // Paste items at the top (disabled without a pasteable format),
        // Properties at the bottom with a separator above it.
        MenuPicker picker;
        TVXShellBackgroundContextMenu menu(&owner);
        EXPECT_FALSE(menu.ShowContextMenu(&owner, folder.get(), nullptr));
        EXPECT_EQ(picker.texts, (QStringList{"-", "Paste Shortcut", "Paste", "-", "New Folder", "-", "Properties"}));
        EXPECT_FALSE(picker.enabled.contains("Paste"));
        EXPECT_FALSE(picker.enabled.contains("Properties"));  // no file manager
    }
    {
        // All switches off: only our own verbs, no separators.
        MenuPicker picker;
        TVXShellBackgroundContextMenu menu(&owner);
        menu.ShowPasteItem = menu.ShowPasteShortCutItem = menu.ShowPropertiesItem = false;
        menu.ShowContextMenu(&owner, folder.get(), nullptr);
        EXPECT_EQ(picker.texts, QStringList{"New Folder"});
    }
    {
        // A new folder from the menu of an empty folder is reported.
        MenuPicker picker("newfolder");
        TVXShellBackgroundContextMenu menu(&owner);
        QString reported;
        menu.OnNewItem = [&reported](TCommonShellContextMenu*, TNamespace* ns) { reported = ns->GetNameNormal(); };
        EXPECT_TRUE(menu.ShowContextMenu(&owner, folder.get(), nullptr));
        EXPECT_EQ(reported, "New Folder");
        EXPECT_TRUE(QFileInfo(dir + "/New Folder").isDir());
        // A second one takes the next number and is reported too; a hidden
        // item made meanwhile (while the menu is open) is not seen.
        reported.clear();
        const auto pick = ShellMenuTracker;
        ShellMenuTracker = [&](QMenu* shown, QPoint at) {
            QDir().mkdir(dir + "/.made meanwhile");
            return pick(shown, at);
        };
        EXPECT_TRUE(menu.ShowContextMenu(&owner, folder.get(), nullptr));
        ShellMenuTracker = pick;
        EXPECT_TRUE(QFileInfo(dir + "/.made meanwhile").isDir());
        EXPECT_EQ(reported, "New Folder (1)");
    }
    {
        // "Paste" of the background menu pastes into the folder.
        write(session.mkdir("src") + "/p.txt", "p");
        auto p = item(session.root() + "/src/p.txt");
        ASSERT_TRUE(TNamespace::Copy({p.get()}));
        MenuPicker picker("Paste");
        TVXShellBackgroundContextMenu menu(&owner);
        menu.AutoDetectNewItem = false;
        menu.ShowContextMenu(&owner, folder.get(), nullptr);
        EXPECT_TRUE(picker.enabled.contains("Paste"));
        EXPECT_EQ(qmtest::readFile(dir + "/p.txt"), "p");
    }
    // Not a folder: nothing shown.
    write(dir + "/file.txt", "f");
    MenuPicker picker;
    TVXShellBackgroundContextMenu menu(&owner);
    EXPECT_FALSE(menu.ShowContextMenu(&owner, item(dir + "/file.txt").get(), nullptr));
    EXPECT_FALSE(menu.ShowContextMenu(&owner, nullptr, nullptr));
    EXPECT_EQ(picker.menus, 0);
}

// Sets environment variables for the life of the object and puts the old values back.
struct EnvSet {
    std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved;
    EnvSet(std::initializer_list<std::pair<const char*, QString>> values)
    {
        for (const auto& [name, value] : values) {
            saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
            qputenv(name, QFile::encodeName(value));
        }
    }
    ~EnvSet()
    {
        for (const auto& [name, value] : saved) {
            if (value)
                qputenv(name.constData(), *value);
            else
                qunsetenv(name.constData());
        }
    }
};

// Opening with arguments finds the default application as the desktop does:
// a default named in mimeapps.list, else an application associated with the
// type (the lists' own additions and removals, then what the applications
// folders' caches declare). The arguments reach it after the file; where no
// application takes them the open fails and nothing is started.
TEST(ContextMenu, OpenWithArgumentsRunsTheDefaultApplicationsCommandLine)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    QWidget owner;
    shelltest::RecordingOpener opener(session);
    // System data and config folders of the scratch session's own; the type
    // database is the machine's, seen through a link.
    const QString mime = QStandardPaths::locate(QStandardPaths::GenericDataLocation, "mime", QStandardPaths::LocateDirectory);
    ASSERT_FALSE(mime.isEmpty());
    const QString sysData = session.mkdir("sysdata"), sysConfig = session.mkdir("sysconfig");
    ASSERT_TRUE(QFile::link(mime, sysData + "/mime"));
    EnvSet env{{"XDG_DATA_DIRS", sysData}, {"XDG_CONFIG_DIRS", sysConfig}, {"XDG_CURRENT_DESKTOP", "QMTest"}};

    // Applications whose commands record their arguments, one line each.
    const QString record = session.root() + "/app-args.txt";
    const QString app = session.mkdir("app") + "/record-args";
    write(app, QString("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '%1'\n").arg(record).toUtf8());
    QFile(app).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const auto entry = [&](const QString& folder, const char* id, const char* exec) {
        QDir().mkpath(folder);
        write(folder + "/" + id, QString("[Desktop Entry]\nType=Application\nName=%1\nExec=\"%2\" %3\n")
                                     .arg(id, app, exec).toUtf8());
    };
    entry(session.dataHome() + "/applications", "qm-recorder.desktop", "--open %f");
    entry(sysData + "/applications", "qm-cached.desktop", "--cached %u");
    entry(sysData + "/applications", "qm-plain.desktop", "--plain");  // names no place for the file
    const QString dir = session.mkdir("docs");
    const QString notes = dir + "/notes.txt";
    write(notes, "n");
    const QString notesUrl = QString::fromLatin1(QUrl::fromLocalFile(notes).toEncoded());
    const auto lines = [](const QString& file) {
        return QString::fromUtf8(qmtest::readFile(file)).split('\n', Qt::SkipEmptyParts);
    };
    const QStringList arguments{"--line", "3", "two words"};

    struct Case {
        const char* what;
        QByteArray userList;     // the user's mimeapps.list
        QByteArray desktopList;  // the desktop's own list in the system config folder
        QByteArray cache;        // the system applications folder's mimeinfo.cache
        QStringList expected;    // empty: the open fails
    };
    const Case cases[] = {
        {"a default in the user's list, the first one missing",
         "[Default Applications]\ntext/plain=qm-missing.desktop;qm-recorder.desktop;\n", "",
         "[MIME Cache]\ntext/plain=qm-cached.desktop;\n", QStringList{"--open", notes} + arguments},
        {"a default in the desktop's own list", "", "[Default Applications]\ntext/plain=qm-recorder.desktop;\n",
         "[MIME Cache]\ntext/plain=qm-cached.desktop;\n", QStringList{"--open", notes} + arguments},
        {"known only from the cache", "", "", "[MIME Cache]\ntext/plain=qm-cached.desktop;\n",
         QStringList{"--cached", notesUrl} + arguments},
        {"an association the user added comes before the cache's",
         "[Added Associations]\ntext/plain=qm-plain.desktop;\n", "", "[MIME Cache]\ntext/plain=qm-cached.desktop;\n",
         QStringList{"--plain", notes} + arguments},
        {"the cache's first one removed by the user",
         "[Removed Associations]\ntext/plain=qm-cached.desktop;\n", "",
         "[MIME Cache]\ntext/plain=qm-cached.desktop;qm-plain.desktop;\n", QStringList{"--plain", notes} + arguments},
        {"every one removed", "[Removed Associations]\ntext/plain=qm-cached.desktop;\n", "",
         "[MIME Cache]\ntext/plain=qm-cached.desktop;\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(session.root() + "/config/mimeapps.list", c.userList);
        write(sysConfig + "/qmtest-mimeapps.list", c.desktopList);
        write(sysData + "/applications/mimeinfo.cache", c.cache);
        QFile::remove(record);
        const bool opened = item(notes)->ExecuteContextMenuVerb(&owner, "open", {}, 1, "--line 3 \"two words\"");
        EXPECT_EQ(opened, !c.expected.isEmpty());
        if (opened)
            shelltest::pumpUntil([&] { return lines(record).size() >= c.expected.size(); });
        EXPECT_EQ(lines(record), c.expected);
    }

    // Without arguments the file goes to xdg-open alone; a type no
    // application opens fails with arguments and is not opened without them.
    write(dir + "/blob.qmxyz", QByteArray("\0\1\2\3", 4));  // octet-stream
    QFile::remove(record);
    ASSERT_TRUE(item(notes)->ExecuteContextMenuVerb(&owner, "open", {}, 1));
    EXPECT_FALSE(item(dir + "/blob.qmxyz")->ExecuteContextMenuVerb(&owner, "open", {}, 1, "--line 3"));
    const QStringList opened = opener.waitForLines(1);
    EXPECT_EQ(opened, QStringList{notesUrl});
    EXPECT_FALSE(QFile::exists(record));
}

TEST(ContextMenu, DragsGoThroughTheItemsDropTargetAndAFreshOneAfterEachDrag)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    Reports reports;
    const QString dir = session.mkdir("drags");
    const QString into = session.mkdir("drags/into");
    write(dir + "/a.txt", "a");
    auto folder = item(into);
    auto file = item(dir + "/a.txt");
    QMimeData data;
    data.setData(kMimeUriList, WriteUriList({QFile::encodeName(dir + "/a.txt")}));
    constexpr uint32_t all = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;

    // A file takes no drops: no effect, a plain answer, nothing bound.
    uint32_t effect = all;
    EXPECT_EQ(file->DragEnter(&data, Qt::NoModifier, {}, effect), 0);
    EXPECT_EQ(effect, uint32_t(DROPEFFECT_NONE));
    EXPECT_EQ(file->Drop(&data, Qt::NoModifier, {}, effect), 0);
    EXPECT_EQ(effect, uint32_t(DROPEFFECT_NONE));
    EXPECT_EQ(file->GetDropTargetInterface(), nullptr);

    // Over a folder the keys choose among the effects the drag allows; one
    // target serves the whole drag.
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    EXPECT_EQ(folder->DragEnter(&data, Qt::NoModifier, {}, effect), 0);
    EXPECT_EQ(effect, uint32_t(DROPEFFECT_MOVE));
    ASSERT_NE(folder->GetDropTargetInterface(), nullptr);
    int serial = folder->GetDropTargetInterface()->Serial;
    struct Case { Qt::KeyboardModifiers keys; uint32_t allowed; uint32_t chosen; };
    const Case cases[] = {
        {Qt::ControlModifier, all, DROPEFFECT_COPY},
        {Qt::ControlModifier | Qt::ShiftModifier, all, DROPEFFECT_LINK},
        {Qt::ControlModifier | Qt::ShiftModifier, DROPEFFECT_COPY | DROPEFFECT_MOVE, DROPEFFECT_MOVE},
        {Qt::NoModifier, DROPEFFECT_COPY, DROPEFFECT_COPY},
        {Qt::NoModifier, DROPEFFECT_NONE, DROPEFFECT_NONE},
    };
    for (const Case& c : cases) {
        effect = c.allowed;
        EXPECT_EQ(folder->DragOver(c.keys, {}, effect), 0);
        EXPECT_EQ(effect, c.chosen) << int(c.keys) << " " << c.allowed;
    }
    EXPECT_EQ(folder->GetDropTargetInterface()->Serial, serial);

    // Leaving lets the target go; text that is no file list gets no effect.
    EXPECT_EQ(folder->DragLeave(), 0);
    EXPECT_NE(folder->GetDropTargetInterface()->Serial, serial);
    QMimeData text;
    text.setText("just words");
    effect = all;
    folder->DragEnter(&text, Qt::NoModifier, {}, effect);
    EXPECT_EQ(effect, uint32_t(DROPEFFECT_NONE));

    // A drop copies and lets the target go; the next drag binds a fresh one.
    serial = folder->GetDropTargetInterface()->Serial;
    effect = DROPEFFECT_COPY;
    EXPECT_EQ(folder->Drop(&data, Qt::NoModifier, {}, effect), 0);
    EXPECT_EQ(effect, uint32_t(DROPEFFECT_COPY));
    EXPECT_EQ(qmtest::readFile(into + "/a.txt"), "a");
    EXPECT_EQ(qmtest::readFile(dir + "/a.txt"), "a");
    EXPECT_NE(folder->GetDropTargetInterface()->Serial, serial);
    // The same drop again meets the name it made: nothing is replaced, and
    // the drop reports no effect.
    write(into + "/a.txt", "kept");
    effect = DROPEFFECT_MOVE;
    folder->Drop(&data, Qt::NoModifier, {}, effect);
    EXPECT_EQ(effect, uint32_t(DROPEFFECT_NONE));
    EXPECT_EQ(qmtest::readFile(into + "/a.txt"), "kept");
    EXPECT_EQ(qmtest::readFile(dir + "/a.txt"), "a");
}

}  // namespace context_menu_test
