// The tree's ways in from Qt (its events, its viewport's, the scroll bars'
// signals, its timers) with a handler that fails: Qt's event loop cannot take
// an exception, so the error is reported there and the tree goes on.
#include "TreeTestSupport.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

using treetest::InputFixture;

namespace {

QStringList& Warnings()
{
    static QStringList warnings;
    return warnings;
}

// Collects the warnings logged while it stands.
class WarningCatcher {
public:
    WarningCatcher()
    {
        Warnings().clear();
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
            if (type == QtWarningMsg)
                Warnings().append(message);
        });
    }
    ~WarningCatcher() { qInstallMessageHandler(m_previous); }
    WarningCatcher(const WarningCatcher&) = delete;
    WarningCatcher& operator=(const WarningCatcher&) = delete;

private:
    QtMessageHandler m_previous;
};

void SendMouse(QWidget* to, QEvent::Type type, QPoint p, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, p, to->mapToGlobal(p), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(to, &e);
}

// Fourteen rows where ten show: the vertical bar's thumb covers most of its
// track, so a press in the middle of the bar takes the thumb.
constexpr const char* kRows = "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\nm\nn";

} // namespace

TEST(TreeEntriesFromQt, AFailingHandlerIsReportedAndTheEventEndsThere)
{
    const auto fail = [] { throw std::runtime_error("handler failed"); };
    struct Door {
        const char* name;
        std::function<void(InputFixture&)> arm;
        std::function<void(InputFixture&)> act;
        // What must hold once the error was reported.
        std::function<void(InputFixture&)> after = {};
    };
    const auto thumbPress = [](InputFixture& f) {
        QScrollBar* bar = f.tree.verticalScrollBar();
        SendMouse(bar, QEvent::MouseButtonPress, bar->rect().center(), Qt::LeftButton);
    };
    const auto thumbDrag = [](InputFixture& f) {
        QScrollBar* bar = f.tree.verticalScrollBar();
        SendMouse(bar, QEvent::MouseMove, bar->rect().center() + QPoint(0, 12), Qt::LeftButton);
    };
    const auto thumbRelease = [](InputFixture& f) {
        QScrollBar* bar = f.tree.verticalScrollBar();
        SendMouse(bar, QEvent::MouseButtonRelease, bar->rect().center() + QPoint(0, 12), Qt::NoButton);
    };
    const auto thumbDragAndLetGo = [=](InputFixture& f) {
        thumbPress(f);
        thumbDrag(f);
        thumbRelease(f);
    };
    const Door doors[] = {
        {"the scroll bar's thumb taken", [&](InputFixture& f) {
             f.tree.OnStateChange = [&](TBaseDataTree*, TDataTreeStates enter, TDataTreeStates) {
                 if (enter.contains(tsThumbTracking))
                     fail();
             };
         },
         [&](InputFixture& f) {
             thumbPress(f);
             thumbRelease(f);
         },
         [](InputFixture& f) { EXPECT_FALSE(f.tree.TreeStates().contains(tsThumbTracking)); }},
        {"the scroll bar's thumb dragged", [&](InputFixture& f) {
             f.tree.OnScroll = [&](TBaseDataTree*, int, int) { fail(); };
         },
         thumbDragAndLetGo,
         // The drag still ends: no thumb tracking is left behind.
         [](InputFixture& f) { EXPECT_FALSE(f.tree.TreeStates().contains(tsThumbTracking)); }},
        {"the scroll bar's thumb let go", [&](InputFixture& f) {
             f.tree.OnStateChange = [&](TBaseDataTree*, TDataTreeStates, TDataTreeStates leave) {
                 if (leave.contains(tsThumbTracking))
                     fail();
             };
         },
         thumbDragAndLetGo,
         [](InputFixture& f) { EXPECT_FALSE(f.tree.TreeStates().contains(tsThumbTracking)); }},
        {"a key", [&](InputFixture& f) {
             f.tree.OnFocusChanged = [&](TBaseDataTree*, PDataNode, TColumnIndex) { fail(); };
         },
         [](InputFixture& f) {
             QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
             QApplication::sendEvent(&f.tree, &press);
         }},
        {"a click on a row", [&](InputFixture& f) {
             f.tree.OnFocusChanged = [&](TBaseDataTree*, PDataNode, TColumnIndex) { fail(); };
         },
         [](InputFixture& f) { f.click(f.n[2], ofsLabel); },
         // The button is not left down in the tree's states.
         [](InputFixture& f) { EXPECT_FALSE(f.tree.TreeStates().contains(tsLeftButtonDown)); }},
        {"the change timer", [&](InputFixture& f) {
             f.tree.SetChangeDelay(1);
             f.tree.OnChange = [&](TBaseDataTree*, PDataNode) { fail(); };
         },
         [](InputFixture& f) {
             f.tree.AddToSelection(f.n[3]);
             QTest::qWaitFor([&] { return !Warnings().isEmpty(); });
         },
         [](InputFixture& f) { EXPECT_FALSE(f.tree.TreeStates().contains(tsChangePending)); }},
    };
    for (const Door& door : doors) {
        SCOPED_TRACE(door.name);
        InputFixture f(kRows);
        ASSERT_TRUE(f.tree.verticalScrollBar()->isVisible());
        door.arm(f);
        const WarningCatcher catcher;
        EXPECT_NO_THROW(door.act(f));
        EXPECT_TRUE(Warnings().join('\n').contains("handler failed")) << Warnings().join('\n').toStdString();
        if (door.after)
            door.after(f);
        // The tree still answers: the handler gone, a key moves the focus.
        f.tree.OnStateChange = nullptr;
        f.tree.OnScroll = nullptr;
        f.tree.OnFocusChanged = nullptr;
        f.tree.OnChange = nullptr;
        f.tree.SetFocusedNode(f.n[0]);
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(&f.tree, &down);
        EXPECT_EQ(f.tree.FocusedNode(), f.n[1]);
    }
}

// A handler that destroys the tree and then fails: the way in ends quietly,
// and nothing of the freed tree is read on the way out (the sanitizer run
// sees that).
TEST(TreeEntriesFromQt, AHandlerThatDestroysTheTreeAndFailsEndsTheEventQuietly)
{
    const auto closeAndFail = [](TBaseDataTree* t) {
        delete t;
        throw std::runtime_error("handler failed after closing its window");
    };
    struct Door {
        const char* name;
        std::function<void(TDataStringTree*)> arm;
        std::function<void(TDataStringTree*)> act;
    };
    const Door doors[] = {
        {"a key", [&](TDataStringTree* t) {
             t->OnFocusChanged = [&](TBaseDataTree* x, PDataNode, TColumnIndex) { closeAndFail(x); };
         },
         [](TDataStringTree* t) {
             QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
             QApplication::sendEvent(t, &press);
         }},
        {"the change timer", [&](TDataStringTree* t) {
             t->SetChangeDelay(1);
             t->OnChange = [&](TBaseDataTree* x, PDataNode) { closeAndFail(x); };
         },
         [](TDataStringTree* t) {
             QPointer<TDataStringTree> alive(t);
             t->AddToSelection(t->GetFirst());
             QTest::qWaitFor([&] { return alive.isNull(); });
         }},
        // Qt goes on with the scroll bar once the tree's code returns: the
        // bar must outlive the tree's going until then.
        {"the scroll bar's thumb taken", [&](TDataStringTree* t) {
             t->OnStateChange = [&](TBaseDataTree* x, TDataTreeStates enter, TDataTreeStates) {
                 if (enter.contains(tsThumbTracking))
                     closeAndFail(x);
             };
         },
         [](TDataStringTree* t) {
             QScrollBar* bar = t->verticalScrollBar();
             SendMouse(bar, QEvent::MouseButtonPress, bar->rect().center(), Qt::LeftButton);
         }},
        {"the scroll bar's thumb dragged", [&](TDataStringTree* t) {
             t->OnScroll = [&](TBaseDataTree* x, int, int) { closeAndFail(x); };
         },
         [](TDataStringTree* t) {
             QPointer<QScrollBar> bar(t->verticalScrollBar());
             SendMouse(bar, QEvent::MouseButtonPress, bar->rect().center(), Qt::LeftButton);
             SendMouse(bar, QEvent::MouseMove, bar->rect().center() + QPoint(0, 12), Qt::LeftButton);
         }},
        {"the scroll bar's track clicked below the thumb", [&](TDataStringTree* t) {
             t->OnScroll = [&](TBaseDataTree* x, int, int) { closeAndFail(x); };
         },
         [](TDataStringTree* t) {
             QScrollBar* bar = t->verticalScrollBar();
             SendMouse(bar, QEvent::MouseButtonPress, QPoint(bar->width() / 2, bar->height() - 20), Qt::LeftButton);
         }},
        {"the scroll bar's value set", [&](TDataStringTree* t) {
             t->OnScroll = [&](TBaseDataTree* x, int, int) { closeAndFail(x); };
         },
         [](TDataStringTree* t) { t->verticalScrollBar()->setValue(t->verticalScrollBar()->maximum()); }},
    };
    for (const Door& door : doors) {
        SCOPED_TRACE(door.name);
        auto* tree = new TDataStringTree;
        QPointer<TDataStringTree> alive(tree);
        tree->resize(300, 200);
        tree->TreeOptions().SetAutoOptions({});
        treetest::BuildOutline(*tree, kRows);
        tree->show();
        QApplication::processEvents();
        tree->SetFocusedNode(tree->GetFirst());
        door.arm(tree);
        const WarningCatcher catcher;
        EXPECT_NO_THROW(door.act(tree));
        QApplication::processEvents();
        EXPECT_TRUE(alive.isNull());
        // Logged, as nothing of the tree is left to show it over.
        EXPECT_TRUE(Warnings().join('\n').contains("handler failed after closing its window"))
            << Warnings().join('\n').toStdString();
        delete alive.data();
    }
}
