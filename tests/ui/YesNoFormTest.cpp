// The list of files Perform asks about: the question and every path read
// whole in the width the form opens with.
#include "support/TestSupport.h"
#include "ui/YesNoForm.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

TEST(YesNoForm, TheQuestionAndLongPathsWrapInsteadOfBeingCut)
{
    const QString folder = "/home/user/Music/" + QString(40, u'x') + "/Some Artist - Some Album (Deluxe Edition)/";
    const QStringList files = {folder + "01 - A Track Whose Name Goes On And On.mp3",
                               "/home/user/" + QString(300, u'y') + ".mp3", folder + "03 - Short.mp3"};
    const QString question = "Do you want to move these 3 files to \"" + folder + "Keep/\"?";
    TYesNoForm form(question, files, nullptr);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QPlainTextEdit* memo = form.Memo;
    EXPECT_EQ(memo->toPlainText(), question + "\n\n" + files.join(u'\n'));
    EXPECT_EQ(qmtest::lineCutAtTheRightEdge(memo->viewport(), memo->document()).toStdString(), "");
    EXPECT_EQ(memo->horizontalScrollBar()->maximum(), 0);
}
