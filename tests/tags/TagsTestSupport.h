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

// Tags `path` by one recipe of the fixture script, with a tiny picture made
// by ffmpeg under `pictureName` (JPEG or PNG by its extension); returns the
// picture's path.
inline QString tagByRecipe(const qmtest::ScratchDir& dir, const char* recipe, const QString& path,
                           const QString& pictureName)
{
    const QString picture = dir.file(pictureName);
    tagbytes::ffmpegPicture(picture);
    qmtest::CommandResult r = qmtest::run(mergeScript(), {recipe, path, picture});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    return picture;
}

} // namespace tagstest
