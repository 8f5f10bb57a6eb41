// The identity values other units build paths, keys and texts from.
#include <gtest/gtest.h>

#include "core/services/VXGlobals.h"
#include "core/services/VXUtils.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QRegularExpression>

TEST(Globals, IdentityValues)
{
    EXPECT_EQ(AppName, QStringLiteral("Quavermint"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d+\.\d+\.\d+\.\d+$)")).match(AppVersion).hasMatch())
        << AppVersion.toStdString();
    // The version is the project's three-number version with a fourth 0,
    // and the x86-64 build alone says so in its title.
    QFile project(qmtest::sourcePath("/CMakeLists.txt"));
    ASSERT_TRUE(project.open(QIODevice::ReadOnly));
    const QRegularExpressionMatch declared =
        QRegularExpression(QStringLiteral(R"(project\(Quavermint VERSION (\d+)\.(\d+)\.(\d+)\b)"))
            .match(QString::fromUtf8(project.readAll()));
    ASSERT_TRUE(declared.hasMatch());
    const QString version = declared.captured(1) + u'.' + declared.captured(2) + u'.' + declared.captured(3) + QStringLiteral(".0");
    EXPECT_EQ(AppVersion, version);
    EXPECT_EQ(AppTitle, QStringLiteral("Quavermint ") + version + (sizeof(void*) == 8 ? " (64-bit)" : ""));
    EXPECT_EQ(RegistryRoot, QStringLiteral("\\Software\\Vellumox\\Quavermint\\"));
    EXPECT_EQ(ScrambleMarker, QStringLiteral("zovrk"));
    EXPECT_EQ(ScrambleKey1, 166);
    EXPECT_EQ(ScrambleKey2, 57);
    EXPECT_EQ(FolderListHints[0].split(u'\r').size(), 3);
    EXPECT_EQ(FolderListHints[1].split(u'\r')[2], QStringLiteral("Compare them only with those in other folders."));
    EXPECT_FALSE(NoGUI.load());
}
