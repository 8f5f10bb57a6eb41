// The tree probe builds a tree from an outline and prints its bookkeeping.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST(TreeProbe, PrintsLevelsCountsAndHeightsAfterOperations)
{
    qmtest::ScratchDir dir;
    const QString outline = dir.write("outline.txt", "a\n b\n  c\n d\ne\n");
    const auto result = qmtest::run(qmtest::toolPath("treeprobe"),
                                    {outline, "expand:a", "move:e:b:first", "expand:b", "move:a:c:last"});
    ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    const QString out = QString::fromUtf8(result.out);
    EXPECT_TRUE(out.contains("error 2001: Target node cannot be a child node of the node to be moved.")) << qPrintable(out);
    EXPECT_TRUE(out.contains("visible=5 range=90 total=6")) << qPrintable(out);
    EXPECT_TRUE(out.contains("    e level=2 index=0 count=1 height=18")) << qPrintable(out);
    EXPECT_TRUE(out.contains("  b level=1 index=0 count=3 height=54 states=Initialized,Expanded,HasChildren,Visible")) << qPrintable(out);
}
