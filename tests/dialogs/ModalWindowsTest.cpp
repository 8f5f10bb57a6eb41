// A modal box minimised through the window manager comes back with the
// windows it belongs to.
#include "core/dialogs/ModalWindows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QWidget>

#include <memory>

// Whichever of them is minimised (the box alone, the owner alone, or both,
// as a window manager that minimises a box with its owner does), the box and
// its owners come back; a window unrelated to the box stays minimised, and
// without a modal box nothing is restored.
TEST(MinimisedModalRestorer, RestoresAMinimisedModalBoxAndItsOwners)
{
    TMinimisedModalRestorer restorer;
    qApp->installEventFilter(&restorer);
    const struct {
        const char* name;
        bool box, owner;
    } cases[] = {{"box", true, false}, {"owner", false, true}, {"both", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget owner;
        owner.setGeometry(100, 100, 400, 300);
        owner.show();
        QWidget other;
        other.setGeometry(600, 100, 200, 100);
        other.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
        auto* box = new QMessageBox(QMessageBox::Warning, "Error", "Some text", QMessageBox::Ok, &owner);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::ApplicationModal);
        box->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        ASSERT_EQ(QApplication::activeModalWidget(), box);
        other.setWindowState(Qt::WindowMinimized);
        if (c.owner)
            owner.setWindowState(Qt::WindowMinimized);
        if (c.box)
            box->setWindowState(Qt::WindowMinimized);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !box->isMinimized() && !owner.isMinimized(); }));
        EXPECT_TRUE(box->isVisible());
        EXPECT_TRUE(other.isMinimized());
        box->close();
    }

    // No modal box: a minimised window is the user's choice.
    QWidget alone;
    alone.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&alone));
    alone.setWindowState(Qt::WindowMinimized);
    QWidget probe;  // events queued after the minimising have run once it is exposed
    probe.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&probe));
    QCoreApplication::processEvents();
    EXPECT_TRUE(alone.isMinimized());
    qApp->removeEventFilter(&restorer);
}
