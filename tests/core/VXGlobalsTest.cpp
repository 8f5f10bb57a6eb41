// The identity values other units build paths, keys and texts from.
#include <gtest/gtest.h>

#include "core/services/VXGlobals.h"
#include "core/services/VXUtils.h"

#include <QRegularExpression>

TEST(Globals, IdentityValues)
{
    EXPECT_EQ(AppName, QStringLiteral("Quavermint"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d+\.\d+\.\d+\.\d+$)")).match(AppVersion).hasMatch())
        << AppVersion.toStdString();
    EXPECT_EQ(AppVersion, GetAppVersion());
    EXPECT_EQ(AppTitle, AppName + u' ' + AppVersion + (Is32BitBuild() ? "" : " (64-bit)"));
    EXPECT_EQ(RegistryRoot, QStringLiteral("\\Software\\Vellumox\\Quavermint\\"));
    EXPECT_EQ(ScrambleMarker, QStringLiteral("zovrk"));
    EXPECT_EQ(ScrambleKey1, 166);
    EXPECT_EQ(ScrambleKey2, 57);
    EXPECT_EQ(FolderListHints[0].split(u'\r').size(), 3);
    EXPECT_EQ(FolderListHints[1].split(u'\r')[2], QStringLiteral("Compare them only with those in other folders."));
    EXPECT_FALSE(NoGUI.load());
}
