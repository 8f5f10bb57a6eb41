// Handlers of the flip panel and the button that delete widgets while the
// control still works: a panel's OnChange deleting that panel or a sibling
// that AutoCollapse has yet to collapse, a button's OnClick deleting the
// button or its dialog. The flip or click ends quietly with what is left.
// Under AddressSanitizer (scripts/asan-tests) the same cases show any read
// of a freed panel, button or dialog. A spin edit's OnSpin or OnButtonClick
// deleting the edit while its spin button or its button is being clicked:
// the button ends the click on itself, not on freed memory. A panel's
// OnChange that fails leaves the panel whole for the moves after it.
#include "grid/GxCollection.h"
#include "grid/GxSpinEdit.h"

#include <QDialog>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

namespace {

// Three sibling panels in a shown window; the first collapses the others
// when it expands.
struct Siblings {
    QWidget window;
    std::array<QPointer<TGxFlipPanel>, 3> panels;

    Siblings()
    {
        auto* layout = new QVBoxLayout(&window);
        for (auto& panel : panels) {
            panel = new TGxFlipPanel;
            panel->SetCaption(QStringLiteral("&Panel"));
            layout->addWidget(panel);
        }
        panels[0]->AutoCollapse = true;
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
        panels[0]->SetExpanded(false);
    }
};

} // namespace

TEST(FlipPanelHandlers, APanelOrSiblingDeletedByOnChangeEndsTheFlipQuietly)
{
    struct Case {
        const char* name;
        int owner;   // the panel whose OnChange deletes
        int victim;  // the panel it deletes
        bool byClick;
        // Afterwards, of the panels left: expanded or collapsed. A flip whose
        // panel went leaves the siblings it had not reached as they were.
        std::array<bool, 3> expanded;
    };
    const Case cases[] = {
        {"its own OnChange deletes the expanding panel", 0, 0, false, {false, true, true}},
        {"the same, expanded by a click", 0, 0, true, {false, true, true}},
        {"a collapsing sibling deletes the sibling after it", 1, 2, false, {true, false, false}},
        {"a collapsing sibling deletes the expanding panel", 1, 0, false, {false, false, true}},
        {"a collapsing sibling deletes itself", 1, 1, true, {true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Siblings s;
        s.panels[c.owner]->OnChange = [&s, victim = c.victim](TGxFlipPanel*) { delete s.panels[victim]; };
        if (c.byClick)
            QTest::mouseClick(s.panels[0], Qt::LeftButton, {}, QPoint(60, 5));
        else
            s.panels[0]->SetExpanded(true);
        QApplication::processEvents();
        EXPECT_TRUE(s.panels[c.victim].isNull());
        for (int i = 0; i < 3; ++i) {
            if (i == c.victim)
                continue;
            ASSERT_FALSE(s.panels[i].isNull()) << "panel " << i;
            EXPECT_EQ(s.panels[i]->Expanded(), c.expanded[i]) << "panel " << i;
            EXPECT_EQ(s.panels[i]->height() == s.panels[i]->CollapsedHeight(), !c.expanded[i]) << "panel " << i;
        }
    }
}

// A collapsed panel whose header shows what lies behind it repaints when it
// moves, except in the middle of its own flip; a handler that fails during
// the flip must not leave the panel in that state for good.
TEST(FlipPanelHandlers, AFailingOnChangeLeavesThePanelRepaintingWhenItMoves)
{
    struct CountingPanel : TGxFlipPanel {
        using TGxFlipPanel::TGxFlipPanel;
        int paints = 0;
        void paintEvent(QPaintEvent* e) override
        {
            ++paints;
            TGxFlipPanel::paintEvent(e);
        }
    };
    for (const bool bySibling : {false, true}) {
        SCOPED_TRACE(bySibling ? "collapsed by an expanding sibling" : "collapsed by itself");
        QWidget window;
        window.resize(300, 300);
        auto* panel = new CountingPanel(&window);
        panel->setGeometry(10, 10, 200, 150);
        panel->SetHeaderStyle(TGxFlipPanel::hsTransparent);
        auto* sibling = new TGxFlipPanel(&window);
        sibling->setGeometry(10, 170, 200, 100);
        sibling->SetExpanded(false);
        sibling->AutoCollapse = true;
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        panel->OnChange = [](TGxFlipPanel*) { throw std::runtime_error("refused by a handler"); };
        panel->paints = 0;
        EXPECT_THROW(bySibling ? sibling->SetExpanded(true) : panel->SetExpanded(false), std::runtime_error);
        EXPECT_FALSE(panel->Expanded());
        // The flip's new height is painted before the move.
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel->paints > 0; }, 1000));
        panel->paints = 0;
        panel->move(panel->pos() + QPoint(5, 0));
        EXPECT_TRUE(QTest::qWaitFor([&] { return panel->paints > 0; }, 1000)) << "a move repaints the header";
    }
}

TEST(ButtonHandlers, AButtonOrDialogDeletedByOnClickEndsTheClickQuietly)
{
    for (int result : {0, 1}) {
        SCOPED_TRACE(result);
        {
            QDialog dialog;
            QPointer<TGxButton> button = new TGxButton(&dialog);
            button->ModalResult = result;
            button->OnClick = [](TGxButton* sender) { delete sender; };
            dialog.show();
            QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
            EXPECT_TRUE(button.isNull());
            EXPECT_EQ(dialog.result(), result);
        }
        {
            QPointer<QDialog> dialog = new QDialog;
            auto* button = new TGxButton(dialog);
            button->ModalResult = result;
            button->OnClick = [dialog](TGxButton*) { delete dialog; };
            dialog->show();
            button->setFocus();
            QTest::keyClick(button, Qt::Key_Space);
            EXPECT_TRUE(dialog.isNull());
        }
    }
}

TEST(SpinEditHandlers, ASpinEditDeletedByItsSpinOrButtonHandlerEndsTheClickQuietly)
{
    enum Way { SpinClick, SpinRepeat, ButtonClick };
    for (Way way : {SpinClick, SpinRepeat, ButtonClick}) {
        SCOPED_TRACE(way);
        QWidget window;
        QPointer<TGxSpinEdit> edit = new TGxSpinEdit(&window);
        edit->resize(140, 24);
        edit->SetShowButton(true);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        int calls = 0;
        // The repeat case lets the first step pass and deletes at a timer's.
        const int deleteAt = way == SpinRepeat ? 2 : 1;
        edit->OnSpin = [&](TGxSpinEdit* sender, int) {
            if (++calls == deleteAt)
                delete sender;
        };
        edit->OnButtonClick = [&](TGxSpinEdit* sender) {
            ++calls;
            delete sender;
        };
        const QPointer<QWidget> part = way == ButtonClick ? static_cast<QWidget*>(edit->ExecuteButton())
                                                          : static_cast<QWidget*>(edit->SpinButtonsControl());
        const QPoint at(3, 3);
        QTest::mousePress(part, Qt::LeftButton, {}, at);
        // The button clicks as the mouse lets go.
        if (way == ButtonClick && part)
            QTest::mouseRelease(part, Qt::LeftButton, {}, at);
        if (way == SpinRepeat && part && edit) {
            auto* buttons = static_cast<TGxSpinButtons*>(part.data());
            buttons->RepeatTimer.setInterval(1);
            buttons->RepeatTimer.start();
            EXPECT_TRUE(QTest::qWaitFor([&] { return edit.isNull(); }, 5000));
        }
        EXPECT_TRUE(edit.isNull());
        EXPECT_EQ(calls, deleteAt);
        // (The wait for a repeat lets the event loop take it already.)
        if (way != SpinRepeat) {
            EXPECT_FALSE(part.isNull()) << "freed while Qt was delivering to it";
        }
        // The part Qt was delivering to outlives the edit until the event
        // loop takes it; a release then reaches nothing of the edit.
        if (part && way != ButtonClick)
            QTest::mouseRelease(part, Qt::LeftButton, {}, at);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(part.isNull());
        EXPECT_EQ(calls, deleteAt);
    }
}
