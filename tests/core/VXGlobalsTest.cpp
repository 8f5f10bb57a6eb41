// The identity values other units build paths, keys and texts from.
#include <gtest/gtest.h>

#include "core/services/VXGlobals.h"
#include "core/services/VXUtils.h"

TEST(Globals, IdentityValues)
{
    EXPECT_EQ(AppName, QStringLiteral("Quavermint"));
    // The project is declared as version 1.0.0; the program shows four
    // numbers, and the title of a 64-bit build says so.
    EXPECT_EQ(AppVersion, QStringLiteral("1.0.0.0"));
#if __SIZEOF_POINTER__ == 8
    EXPECT_EQ(AppTitle, QStringLiteral("Quavermint 1.0.0.0 (64-bit)"));
#else
    EXPECT_EQ(AppTitle, QStringLiteral("Quavermint 1.0.0.0"));
#endif
    EXPECT_EQ(RegistryRoot, QStringLiteral("\\Software\\Vellumox\\Quavermint\\"));
    EXPECT_EQ(ScrambleMarker, QStringLiteral("zovrk"));
    EXPECT_EQ(ScrambleKey1, 166);
    EXPECT_EQ(ScrambleKey2, 57);
    EXPECT_EQ(FolderListHints[0].split(u'\r').size(), 3);
    EXPECT_EQ(FolderListHints[1].split(u'\r')[2], QStringLiteral("Compare them only with those in other folders."));
    EXPECT_FALSE(NoGUI.load());
}
