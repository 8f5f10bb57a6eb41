// The log of "Perform": the failures it lists read whole in the form, without
// scrolling sideways, however long the reason and the paths.
#include "support/TestSupport.h"
#include "ui/DeleteFilesForm.h"
#include "ui/PerformFiles.h"
#include "platform/FileSystem.h"
#include "platform/FileTransfer.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

#include <vector>

namespace {

// A file that failed to move: `changed` was edited after the user was asked
// (the longest reason there is), otherwise it was gone.
TPerformItem FailedMove(const qmtest::ScratchDir& dir, const QString& name, bool changed)
{
    TPerformItem item;
    item.Path = dir.file("music/" + name);
    if (changed) {
        dir.write("music/" + name, "as shown");
        RememberFileAsSeen(item);
        dir.write("music/" + name, "changed since");
    }
    return item;
}

QStringList LogLines(const TDeleteFilesForm& form)
{
    return form.ErrorMemo->toPlainText().split(u'\n');
}

} // namespace

TEST(PerformLog, EveryLineReadsWholeWithoutScrollingSideways)
{
    qmtest::ScratchDir dir;
    std::vector<TPerformItem> items{FailedMove(dir, "01 - First.mp3", true), FailedMove(dir, "02 - Second.mp3", false)};
    TPerformOptions options;
    options.Action = paMove;
    options.Destination = dir.file("moved/");
    options.KeepFolderStructure = false;
    TDeleteFilesForm form(items, options, nullptr);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.RunToEnd();
    ASSERT_EQ(form.ErrorCount(), 2);

    // The reason and the file each on a line of their own (a file left
    // alone has no target).
    const QStringList lines = LogLines(form);
    const int changed = lines.indexOf("Cannot move (error 1101):");
    ASSERT_GE(changed, 0) << lines.join(u'\n').toStdString();
    ASSERT_LT(changed + 2, lines.size());
    EXPECT_EQ(lines[changed + 1], "    " + PerformErrorText(kErrorChangedSinceAsked));
    EXPECT_EQ(lines[changed + 2], "    " + items[0].Path);
    const int gone = lines.indexOf("Cannot move (error 2):");
    ASSERT_GE(gone, 0) << lines.join(u'\n').toStdString();
    ASSERT_LT(gone + 2, lines.size());
    EXPECT_EQ(lines[gone + 1], "    No such file or directory");
    EXPECT_EQ(lines[gone + 2], "    " + items[1].Path);

    // The form has grown to show them whole (it starts narrower than the reason).
    QPlainTextEdit* log = form.ErrorMemo;
    EXPECT_TRUE(QTest::qWaitFor([&] { return log->horizontalScrollBar()->maximum() == 0; }))
        << "scrolls sideways by " << log->horizontalScrollBar()->maximum() << " px";
    const QFontMetrics metrics = log->fontMetrics();
    for (const QString& line : lines)
        EXPECT_LE(metrics.horizontalAdvance(line), log->viewport()->width()) << line.toStdString();
    EXPECT_TRUE(form.screen()->availableGeometry().contains(form.frameGeometry()));
}

// A path longer than the screen is wide lets the form grow to the screen's
// width and no further: the rest is scrolled to.
// Each reason a moved file stayed has a code of its own: a file that another
// program replaced while it moved, kept beside the new one, is not reported
// as a link on the way in the destination, nor the other way round.
TEST(PerformLog, AFileKeptAsideAndALinkOnTheWayAreToldApart)
{
    EXPECT_NE(qm::fs::kErrorKeptAside, qm::transfer::kErrorLinkInDestination);
    EXPECT_EQ(PerformErrorText(qm::fs::kErrorKeptAside), qm::fs::errorText(qm::fs::kErrorKeptAside));
    EXPECT_TRUE(PerformErrorText(qm::transfer::kErrorLinkInDestination).contains("symbolic link"));
}

TEST(PerformLog, GrowsNoWiderThanTheScreen)
{
    qmtest::ScratchDir dir;
    std::vector<TPerformItem> items{FailedMove(dir, QString(400, u'x') + ".mp3", false)};
    TPerformOptions options;
    options.Action = paDelete;
    TDeleteFilesForm form(items, options, nullptr);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.RunToEnd();
    const QRect screen = form.screen()->availableGeometry();
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.frameGeometry().width() == screen.width(); }))
        << form.frameGeometry().width() << " of " << screen.width();
    EXPECT_TRUE(screen.contains(form.frameGeometry()));
    EXPECT_GT(form.ErrorMemo->horizontalScrollBar()->maximum(), 0);
}
