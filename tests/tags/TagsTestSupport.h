// Helpers of the tag front end tests: the merged list as text and the
// fixture script that puts several tag formats into one file.
#pragma once

#include "Mp4RiffWmaBytes.h"
#include "tags/Tags.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace tagstest {

// Every merged tag as "NAME=value", in list order.
inline QStringList listing(const qm::tags::TTags& tags)
{
    QStringList out;
    for (const auto& t : tags.Tags)
        out << t->Name + "=" + t->Value;
    return out;
}

inline void expectIndexesAreConsecutive(const qm::tags::TTags& tags)
{
    for (int k = 0; k < tags.Count(); ++k)
        EXPECT_EQ(tags.Tags[size_t(k)]->Index, k);
    for (int k = 0; k < tags.CoverArtCount(); ++k)
        EXPECT_EQ(tags.CoverArts[size_t(k)]->Index, k);
}

// tests/fixtures/merge_tag_files.py
inline QString mergeScript() { return tagbytes::fixtureScript("merge_tag_files.py"); }

} // namespace tagstest
