// The engine's long loops step the window's hook every 100 groups sorted and
// every 10,000 members written; without a hook nothing happens.
#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/services/LongLoopHook.h"
#include "core/storage/Project.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

int s_steps = 0;
void countStep()
{
    ++s_steps;
}

// groups groups of `perGroup` files each.
void fill(TDFinder& finder, int groups, int perGroup)
{
    for (int g = 0; g < groups; ++g) {
        auto group = std::make_unique<TDGroup>();
        group->FGroupNumber = g + 1;
        for (int i = 0; i < perGroup; ++i) {
            auto f = std::make_unique<TDImage>("/m/", QString("f%1_%2.mp3").arg(g).arg(i), 10 + i, FILETIME{},
                                               FILETIME{}, FILETIME{});
            f->FGroup = group.get();
            group->FItems.push_back(f.get());
            finder.FFiles.push_back(std::move(f));
        }
        finder.FGroups.push_back(std::move(group));
    }
}

} // namespace

TEST(LongLoopHook, SortingAndWritingStepTheHook)
{
    TDFinder finder;
    fill(finder, 250, 100);  // 250 groups, 25,000 members
    s_steps = 0;
    finder.SortGroups(7, false);
    BuildProjectText(finder, {});
    EXPECT_EQ(s_steps, 0);  // no hook

    SetLongLoopHook(&countStep);
    finder.SortGroups(7, false);
    EXPECT_EQ(s_steps, 2);  // after 100 and 200 groups
    s_steps = 0;
    BuildProjectText(finder, {});
    EXPECT_EQ(s_steps, 2);  // after 10,000 and 20,000 members
    SetLongLoopHook(nullptr);
}
