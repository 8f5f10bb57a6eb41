// The explorer combobox as a descendant and with the keyboard: a
// descendant's own drop-downs and option objects are the ones it gets, and
// the box looks hot while its edit has the focus, not only under the mouse.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "shell/ExplorerCombobox.h"
#include "shell/PopupDropDowns.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QScreen>
#include <QTest>

namespace {

class OwnExplorerDropDown : public TPopupExplorerDropDown {
public:
    using TPopupExplorerDropDown::TPopupExplorerDropDown;
};

class OwnCompletionDropDown : public TPopupAutoCompleteDropDown {
public:
    using TPopupAutoCompleteDropDown::TPopupAutoCompleteDropDown;
};

class OwnExplorerOptions : public TPopupExplorerOptions {
public:
    using TPopupExplorerOptions::TPopupExplorerOptions;
};

class OwnCompletionOptions : public TPopupAutoCompleteOptions {
public:
    using TPopupAutoCompleteOptions::TPopupAutoCompleteOptions;
};

class OwnBox : public TCustomVXExplorerCombobox {
public:
    using TCustomVXExplorerCombobox::TCustomVXExplorerCombobox;

protected:
    TPopupExplorerDropDown* CreatePopupExplorerDropDown() override { return new OwnExplorerDropDown(this); }
    TPopupAutoCompleteDropDown* CreatePopupAutoCompleteDropDown() override { return new OwnCompletionDropDown(this); }
    std::unique_ptr<TPopupExplorerOptions> CreatePopupExplorerOptions(TPopupExplorerDropDown* d) override
    {
        return std::make_unique<OwnExplorerOptions>(d);
    }
    std::unique_ptr<TPopupAutoCompleteOptions> CreatePopupAutoCompleteOptions(TPopupAutoCompleteDropDown* d) override
    {
        return std::make_unique<OwnCompletionOptions>(d);
    }
};

// An active box and a second edit to take the focus away, in a shown window.
struct FocusWindow {
    shelltest::ScratchSession session;
    shelltest::ShellStarted started;
    QWidget window;
    TVXExplorerCombobox* box = new TVXExplorerCombobox(&window);
    QLineEdit* other = new QLineEdit(&window);
    FocusWindow()
    {
        window.setGeometry(50, 50, 420, 120);
        box->move(10, 10);
        other->move(10, 60);
        window.show();
        QApplication::setActiveWindow(&window);
    }
    bool shown()
    {
        if (!QTest::qWaitForWindowActive(&window))
            return false;
        box->SetActive(true);
        return true;
    }
};

} // namespace

TEST(ExplorerComboboxDescendant, ItsOwnDropDownsAndOptionsAreTheOnesUsed)
{
    shelltest::ScratchSession session;
    shelltest::ShellStarted started;
    OwnBox box;
    EXPECT_TRUE(dynamic_cast<OwnExplorerDropDown*>(box.ExplorerDropDown()));
    EXPECT_TRUE(dynamic_cast<OwnCompletionDropDown*>(box.AutoCompleteDropDown()));
    EXPECT_TRUE(dynamic_cast<OwnExplorerOptions*>(box.ExplorerOptions()));
    EXPECT_TRUE(dynamic_cast<OwnCompletionOptions*>(box.AutoCompleteOptions()));
    // Set up as the box's own would be.
    TPopupExplorerTree* tree = box.ExplorerDropDown()->Tree();
    EXPECT_TRUE(tree->NoBusyCursor());
    EXPECT_TRUE(tree->TreeOptions().PaintOptions().contains(toShowBackground));
    EXPECT_FALSE(box.ExplorerDropDown()->isVisible());
    EXPECT_TRUE(box.ExplorerDropDown()->Options() & poThemeAware);
    EXPECT_EQ(box.ExplorerOptions()->DropDownCount(), box.ExplorerDropDown()->DropDownCount());
}

TEST(ExplorerComboboxFocus, TheFocusAloneMakesTheBoxHot)
{
    FocusWindow w;
    ASSERT_TRUE(w.shown());
    TVXExplorerCombobox* box = w.box;
    QLineEdit* other = w.other;
    EXPECT_FALSE(box->MouseInControl());

    box->Edit()->setFocus(Qt::TabFocusReason);  // the keyboard, the mouse nowhere near
    EXPECT_TRUE(box->Edit()->hasFocus());
    EXPECT_TRUE(box->MouseInControl());
    other->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(box->MouseInControl());
    // Through the box itself (its focus goes to the edit).
    box->setFocus(Qt::ShortcutFocusReason);
    EXPECT_TRUE(box->MouseInControl());
}

namespace {

// The edit as drawn, as an image.
QImage editImage(TCustomVXExplorerCombobox* box)
{
    return box->Edit()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Rows whose two leftmost pixels differ between the two images.
int changedOnTheLeft(const QImage& a, const QImage& b)
{
    int changed = 0;
    for (int y = 0; y < a.height(); ++y)
        changed += a.pixel(0, y) != b.pixel(0, y) || a.pixel(1, y) != b.pixel(1, y);
    return changed;
}

} // namespace

TEST(ExplorerComboboxFocus, TheFocusedEditDrawsTheFocusRectangle)
{
    FocusWindow w;
    ASSERT_TRUE(w.shown());
    TVXExplorerCombobox* box = w.box;
    QLineEdit* other = w.other;
    other->setFocus(Qt::OtherFocusReason);
    const QImage without = editImage(box);
    // Focus by mouse and by keyboard alike; the text's selection stays clear
    // of the edit's left edge, where the rectangle's left side runs.
    for (Qt::FocusReason reason : {Qt::MouseFocusReason, Qt::TabFocusReason}) {
        box->Edit()->setFocus(reason);
        ASSERT_TRUE(box->Edit()->hasFocus());
        EXPECT_GT(changedOnTheLeft(editImage(box), without), without.height() / 2) << "focus reason " << reason;
        other->setFocus(Qt::OtherFocusReason);
        EXPECT_EQ(changedOnTheLeft(editImage(box), without), 0);  // gone with the focus
    }
}

// On a real screen a click focuses the path box, and the focus rectangle
// reaches the screen down the edit's left edge.
TEST(ExplorerComboboxFocus, FocusRectangleOnTheScreen)
{
    if (!qmtest::inXSession())
        return;
    FocusWindow w;
    ASSERT_TRUE(w.shown());
    w.box->SetSelectedPath(QDir(w.session.mkdir("home/Music")).path());
    const QImage without = editImage(w.box);
    QTest::mouseClick(w.box->Edit(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.box->Edit()->hasFocus(); }));
    qmtest::expectOnScreenAsRendered(&w.window, "path-box-focused");
    QLineEdit* edit = w.box->Edit();
    const QPoint at = edit->mapToGlobal(QPoint(0, 0));
    const QImage shown = w.window.screen()->grabWindow(0, at.x(), at.y(), edit->width(), edit->height()).toImage()
                             .convertToFormat(QImage::Format_RGB32);
    EXPECT_GT(changedOnTheLeft(shown, without), without.height() / 2);
}
