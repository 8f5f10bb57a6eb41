// Detail columns of shell items over a scratch folder: the five built-in
// columns, their titles, states and cached texts.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "shell/DODevizOzevuzuzu.h"

#include <QDir>
#include <QFile>

using shelltest::ShellStarted;

TEST(ColumnDetails, FiveBuiltInColumnsWithCachedTexts)
{
    shelltest::ScratchSession session;
    ShellStarted started;
    const QString dir = session.mkdir("cols");
    {
        QFile f(dir + "/song.xyz");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(3000, 'x'));
    }
    QDir().mkdir(dir + "/sub");
    auto file = TNamespace::CreateFromFileName(dir + "/song.xyz");
    auto folder = TNamespace::CreateFromFileName(dir + "/sub");

    EXPECT_EQ(file->DetailsSupportedColumns(), 5);
    QStringList titles;
    for (int c = 0; c < 6; ++c)
        titles << file->DetailsColumnTitle(c);
    EXPECT_EQ(titles, (QStringList{"Name", "Size", "Type", "Modified", "Attributes", ""}));
    // The other kinds have titles but no text.
    EXPECT_EQ(TNamespace::DetailsDefaultColumnTitle(5), "Created");
    EXPECT_EQ(TNamespace::DetailsDefaultColumnTitle(9), "Custom");
    EXPECT_EQ(TNamespace::DetailsDefaultColumnTitle(10), "");
    EXPECT_EQ(file->DetailsOf(5), "");

    EXPECT_EQ(file->DetailsOf(0), "song.xyz");
    EXPECT_EQ(file->DetailsOf(-1), "song.xyz");
    EXPECT_EQ(file->DetailsOf(1), file->GetSizeOfFileKB());
    EXPECT_EQ(file->DetailsOf(1), "3 KB");
    EXPECT_EQ(file->DetailsOf(2), file->GetFileType());
    EXPECT_FALSE(file->DetailsOf(3).isEmpty());
    EXPECT_EQ(folder->DetailsOf(2), folder->GetFileType());
    EXPECT_NE(folder->DetailsOf(2), "System Folder");
    EXPECT_EQ(SpecialFolderComputer->DetailsOf(2), "System Folder");
    EXPECT_EQ(folder->DetailsOf(1), "");

    // States cannot be asked of our folders: on by default, so all five show.
    EXPECT_EQ(file->DetailsGetDefaultColumnState(2), 8);
    EXPECT_EQ(file->DetailsGetDefaultColumnState(7), 0);
    EXPECT_EQ(file->DetailsSupportedVisibleColumns(), (TVisibleColumnIndexArray{0, 1, 2, 3, 4}));
    EXPECT_EQ(file->DetailsAlignment(1), 0);
    EXPECT_EQ(file->DetailsOf(99), "");

    // Texts stay cached until the cache is cleared.
    {
        QFile f(dir + "/song.xyz");
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(QByteArray(4000, 'y'));
    }
    EXPECT_EQ(file->DetailsOf(1), "3 KB");
    file->InvalidateCache();
    EXPECT_EQ(file->DetailsOf(1), "7 KB");

    // The Desktop has no texts.
    TNamespace desktop;
    EXPECT_EQ(desktop.DetailsOf(1), "");
}
