// The link reader over symbolic links, the streamable bases with and
// without their version word, and the icon registry under the offscreen
// platform without an icon theme.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "platform/ShellFolder.h"
#include "platform/ShellItemIds.h"
#include "shell/DODevizOzevuzuzu.h"
#include "shell/IconRegistry.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

TEST(ShellLink, ReadsSymlinksOnlyAndOpensNothingForWriting)
{
    shelltest::ScratchSession session;
    const QString base = session.mkdir("links");
    QDir().mkpath(base + "/target dir");
    QFile::link("target dir", base + "/relative");
    QFile::link(base + "/target dir", base + "/absolute");
    QFile::link("gone", base + "/dangling");
    QFile(base + "/plain.lnk").open(QIODevice::WriteOnly);
    // A read-only folder: reading a link in it needs no write access.
    ::chmod(QFile::encodeName(base).constData(), 0555);

    TVXShellLink link;
    for (const char* name : {"relative", "absolute"}) {
        ASSERT_TRUE(link.ReadLink(base + "/" + name)) << name;
        EXPECT_EQ(link.FileName, base + "/" + name);
        EXPECT_EQ(link.TargetPath, base + "/target dir");
        EXPECT_EQ(IdListToPath(QByteArray(reinterpret_cast<const char*>(link.TargetIDList),
                                          TCommonPIDLManager().PIDLSize(link.TargetIDList))),
                  base + "/target dir");
        EXPECT_EQ(link.ShowCmd, swShowNormal);
    }
    ASSERT_TRUE(link.ReadLink(base + "/dangling"));
    EXPECT_EQ(link.TargetPath, base + "/gone");
    EXPECT_EQ(link.TargetIDList, nullptr);
    EXPECT_FALSE(link.ReadLink(base + "/plain.lnk"));
    EXPECT_TRUE(link.FileName.isEmpty());
    ::chmod(QFile::encodeName(base).constData(), 0755);

    // ".." in a target leaves the folder a link led to, as the system goes:
    // "jump/../x" with jump a link to real/sub is real/x, not links/x.
    QDir().mkpath(base + "/real/sub");
    QDir().mkpath(base + "/real/x");
    QFile::link("real/sub", base + "/jump");
    QFile::link("jump/../x", base + "/up");
    ASSERT_TRUE(link.ReadLink(base + "/up"));
    EXPECT_EQ(link.TargetPath, QFileInfo(base + "/real/x").canonicalFilePath());
    EXPECT_NE(link.TargetIDList, nullptr);

    TShellLinkShowCmd cmd = swHide;
    ShowCmdFromSW(3, cmd);
    EXPECT_EQ(cmd, swMaximize);
    ShowCmdFromSW(11, cmd);
    EXPECT_EQ(cmd, swMaximize);  // unknown values change nothing
    EXPECT_EQ(HotKeyModifiersFromWord(0x0400 | 0x0100 | 'A'), (1u << 0) | (1u << 3));
}

TEST(ShellLink, TargetWhoseNameIsNotTextIsNamedByItsOwnBytes)
{
    shelltest::ScratchSession session;
    const QString base = session.mkdir("odd");
    const QByteArray raw = session.mkdirRaw(QFile::encodeName(base), QByteArray("caf\xe9"));
    // A folder named by the replacement character that decoding makes of the
    // lone byte: the link must never lead there.
    QDir().mkpath(base + QString::fromUtf8("/caf\xef\xbf\xbd"));
    const QByteArray link = QFile::encodeName(base + "/to-odd");
    ASSERT_EQ(::symlink("caf\xe9", link.constData()), 0);

    TVXShellLink reader;
    ASSERT_TRUE(reader.ReadLink(base + "/to-odd"));
    EXPECT_TRUE(reader.TargetPath.isEmpty());  // no text names it truly
    ASSERT_NE(reader.TargetIDList, nullptr);
    const ShellLocation target = LocateIdList(
        QByteArrayView(reader.TargetIDList, TCommonPIDLManager().PIDLSize(reader.TargetIDList)));
    EXPECT_EQ(target.path, raw);
    ::rmdir(raw.constData());  // the scratch folder's removal reads names as text
}

namespace {

// A descendant that writes one number after the version word.
class Counter : public TStreamableClass {
public:
    int32_t Value = 0;
    void LoadFromStream(QIODevice* s, int32_t version, bool readVer) override
    {
        TStreamableClass::LoadFromStream(s, version, readVer);
        if (!ReadInt32(s, Value))
            throw EStreamError("stream read error");
    }
    void SaveToStream(QIODevice* s, int32_t version, bool writeVer) override
    {
        TStreamableClass::SaveToStream(s, version, writeVer);
        WriteInt32(s, Value);
    }
};

} // namespace

TEST(Streamable, RoundTripsWithAndWithoutVersionWordAndFailsCleanlyWhenCut)
{
    for (bool withVersion : {true, false}) {
        Counter out;
        EXPECT_EQ(out.StreamVersion, -1);
        out.Value = 77;
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        out.SaveToStream(&buffer, 6, withVersion);
        EXPECT_EQ(out.StreamVersion, 6);
        EXPECT_EQ(buffer.size(), withVersion ? 8 : 4);
        buffer.seek(0);
        Counter in;
        in.LoadFromStream(&buffer, 3, withVersion);
        EXPECT_EQ(in.Value, 77);
        EXPECT_EQ(in.StreamVersion, withVersion ? 6 : 3);

        QBuffer cut;
        cut.setData(buffer.data().left(withVersion ? 6 : 2));
        cut.open(QIODevice::ReadOnly);
        Counter broken;
        EXPECT_THROW(broken.LoadFromStream(&cut, 3, withVersion), EStreamError);
    }
    // A list is emptied before it reads, even from a short stream; files
    // hold it without a version word.
    TStreamableList<int> list;
    list << 1 << 2;
    QBuffer empty;
    empty.open(QIODevice::ReadOnly);
    EXPECT_THROW(list.LoadFromStream(&empty, 0, true), EStreamError);
    EXPECT_TRUE(list.isEmpty());
    shelltest::ScratchSession session;
    const QString file = session.root() + "/list.bin";
    list.SaveToFile(file, 6, true);
    EXPECT_EQ(QFileInfo(file).size(), 0);
    EXPECT_EQ(list.StreamVersion, 0);
    EXPECT_THROW(list.LoadFromFile(session.root() + "/missing/x", 0, false), EStreamError);

    TVXNameSpaceList owned;
    owned.Add(std::make_unique<TNamespace>());
    owned.Add(std::make_unique<TNamespace>());
    EXPECT_EQ(owned.Count(), 2);
    EXPECT_TRUE(owned.Items(1)->IsDesktop());
    owned.Delete(0);
    EXPECT_EQ(owned.Count(), 1);
}

TEST(SysImages, EveryIndexDrawsAndIndexesSurviveAFlush)
{
    IconRegistry& registry = IconRegistry::Instance();
    const QStringList keys = {"", "folder", "folder-open", "computer", "user-trash", "audio-flac",
                              "application-x-no-such-icon", "emblem-symbolic-link"};
    QList<int> before;
    for (const QString& k : keys)
        before << registry.IndexOf(k);
    EXPECT_EQ(before[0], IconRegistry::kUnknownFile);
    EXPECT_EQ(before[1], IconRegistry::kFolder);
    EXPECT_EQ(before[7], IconRegistry::kLinkEmblem);
    EXPECT_GE(before[5], IconRegistry::kFirstDynamic);
    EXPECT_EQ(DefaultSystemImageIndex(3), IconRegistry::kLinkEmblem);

    EXPECT_EQ(SmallSysImages(), SmallSysImages());
    EXPECT_EQ(LargeSysImages(), LargeSysImages());
    EXPECT_EQ(SmallSysImages()->IconSize(), 16);
    EXPECT_EQ(LargeSysImages()->IconSize(), 32);
    EXPECT_EQ(LargeSysImages()->ShilValue(), 0);
    for (int index : before) {
        EXPECT_FALSE(SmallSysImages()->Pixmap(index).isNull()) << index;
        EXPECT_EQ(LargeSysImages()->Pixmap(index).width(), 32) << index;
    }
    FlushSysImages();
    for (qsizetype i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(registry.IndexOf(keys[i]), before[i]);
        EXPECT_FALSE(SmallSysImages()->Pixmap(before[i]).isNull());
    }
    EXPECT_TRUE(SmallSysImages()->Pixmap(20).isNull());  // a slot no key holds
}
