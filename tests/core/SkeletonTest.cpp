// The program starts and names itself.
#include <gtest/gtest.h>

#include "support/TestSupport.h"

TEST(Program, StartsAndPrintsTitle)
{
    auto r = qmtest::run(QStringLiteral(QM_BINARY_DIR "/core/quavermint"), {});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.startsWith("Quavermint"));
}
