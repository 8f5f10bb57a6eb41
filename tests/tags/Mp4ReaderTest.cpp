// The MP4 atom reader on files written by ffmpeg, AtomicParsley and mutagen,
// and on hand-made atoms for the damaged and odd cases no tool writes.
#include <gtest/gtest.h>

#include "Mp4RiffWmaBytes.h"
#include "support/TestSupport.h"
#include "tags/ByteSource.h"
#include "tags/MP4Reader.h"
#include "tags/Tags.h"

// This file's helpers keep to a namespace of their own: the suite is
// compiled in one unit with other files of its folder, whose helpers
// may share their names.
namespace mp4_reader_test {

using namespace qm::tags;

using namespace tagbytes;

namespace {

TMP4AtomID id(const char* fourcc)
{
    return MP4NameToAtomID(QString::fromLatin1(fourcc, 4));
}

QByteArray be32(uint32_t v)
{
    return be(v, 4);
}

QByteArray atom(const QByteArray& type, const QByteArray& body)
{
    return be32(uint32_t(8 + body.size())) + type + body;
}

QByteArray data(uint32_t type, const QByteArray& payload)
{
    return atom("data", be32(type) + QByteArray(4, '\0') + payload);
}

QByteArray ftyp()
{
    return atom("ftyp", bytes("M4A \0\0\0\0M4A isom"));
}

// A file whose moov/udta/meta/ilst holds `items`.
QByteArray fileWithItems(const QByteArray& items)
{
    QByteArray meta = QByteArray(4, '\0') + atom("hdlr", QByteArray(25, '\0')) + atom("ilst", items);
    return ftyp() + atom("moov", atom("mvhd", QByteArray(100, '\0'))
                                     + atom("udta", atom("meta", meta)));
}

Loaded<TMP4Tag> loadBytes(const QByteArray& file)
{
    return loadFromMemory<TMP4Tag>(file, [](TMP4Tag& tag, ByteSource& src) {
        return tag.Load(src, QStringLiteral("memory")).Code;
    });
}

QString ffmpegM4a(const qmtest::ScratchDir& dir, const QString& name, const QStringList& metadata)
{
    return ffmpegSilence(dir.file(name), "aac", "0.1", metadataArgs(metadata));
}

} // namespace

TEST(Mp4Reader, ReadsFfmpegItemsAndDecodesTrackDiscGenreAndMediaKind)
{
    qmtest::ScratchDir dir;
    QString path = ffmpegM4a(dir, "a.m4a", {"title=Title é", "artist=Artist", "genre=Rock",
                                            "track=3/12", "disc=1/2", "media_type=1"});
    TMP4Tag tag;
    ASSERT_EQ(tag.LoadFromFile(path), TMP4Tag::ResultRead);
    EXPECT_TRUE(tag.Loaded);
    EXPECT_EQ(tag.FileName, path);
    EXPECT_EQ(MP4AtomIDToText(tag.Atoms[0].get()->ID), QStringLiteral("\u00A9nam"));
    EXPECT_EQ(tag.GetText(id("\xA9nam")), QStringLiteral("Title é"));
    EXPECT_EQ(tag.GetText(MP4NameToAtomID(u"\u00A9ART")), QStringLiteral("Artist"));
    EXPECT_EQ(tag.TrackNumber(), 3);
    EXPECT_EQ(tag.TrackTotal(), 12);
    EXPECT_EQ(tag.DiscNumber(), 1);
    EXPECT_EQ(tag.DiscTotal(), 2);
    EXPECT_EQ(tag.Genre(), QStringLiteral("Rock"));   // ffmpeg writes the text form
    // ffmpeg stores stik in one byte; read by its size it is Music.
    ASSERT_NE(tag.FindAtom(id("stik")), nullptr);
    EXPECT_EQ(tag.FindAtom(id("stik"))->Datas.at(0)->Data.size(), 1);
    EXPECT_EQ(tag.MediaKind(), QStringLiteral("Music"));
    EXPECT_EQ(tag.StoreCountry(), QString());
}

TEST(Mp4Reader, ReadsAtomicParsleyGenreNumberMediaKindCoversAndFreeformItem)
{
    qmtest::ScratchDir dir;
    QString path = ffmpegM4a(dir, "b.m4a", {"title=T"});
    QString jpeg = dir.file("c.jpg"), png = dir.file("c.png");
    ffmpegPicture(jpeg);
    ffmpegPicture(png);
    qmtest::CommandResult r = qmtest::run(
        "AtomicParsley", {path, "--genre", "Jazz", "--stik", "TV Show", "--artwork", jpeg,
                          "--artwork", png, "--rDNSatom", "hello", "name=MYKEY",
                          "domain=com.example", "--overWrite"});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();

    TMP4Tag tag;
    ASSERT_EQ(tag.LoadFromFile(path), TMP4Tag::ResultRead);
    EXPECT_EQ(tag.Genre(), QStringLiteral("Jazz"));   // gnre 9 = ID3v1 genre 8
    EXPECT_EQ(tag.GetInteger(id("gnre")), 9);
    EXPECT_EQ(tag.MediaKind(), QStringLiteral("TV Show"));

    const TMP4Atom* covr = tag.FindAtom(id("covr"));
    ASSERT_NE(covr, nullptr);
    ASSERT_EQ(covr->Datas.size(), 2u);
    EXPECT_EQ(covr->Datas[0]->DataType, 13u);
    EXPECT_EQ(covr->Datas[0]->Data, qmtest::readFile(jpeg));
    EXPECT_EQ(covr->Datas[1]->DataType, 14u);
    EXPECT_EQ(covr->Datas[1]->Data, qmtest::readFile(png));
    EXPECT_EQ(covr->GetAsText(), QStringLiteral("0"));  // a picture is no number

    const TMP4Atom* freeform = tag.FindAtom(id("----"));
    ASSERT_NE(freeform, nullptr);
    // mean and name keep their payloads whole, version and flags included.
    EXPECT_EQ(freeform->Mean, QByteArray("\0\0\0\0com.example", 15));
    EXPECT_EQ(freeform->Name, QByteArray("\0\0\0\0MYKEY", 9));
    EXPECT_EQ(freeform->GetAsText(), QStringLiteral("hello"));
}

TEST(Mp4Reader, HonoursSixtyFourBitAtomSizesAndReadsMutagenStoreCountry)
{
    qmtest::ScratchDir dir;
    QString path = ffmpegM4a(dir, "w.m4a", {"title=Wide"});
    qmtest::CommandResult r = qmtest::run(fixtureScript("mp4_wide_atoms.py"), {path, "143455"});
    ASSERT_EQ(r.exitCode, 0) << r.err.constData();
    // mdat (before moov, as ffmpeg orders them) and moov have 64-bit headers
    // whose sizes would fit 32 bits: each must be skipped by its real header.
    QByteArray file = qmtest::readFile(path);
    ASSERT_TRUE(file.contains(QByteArray("\0\0\0\1mdat", 8)));
    ASSERT_TRUE(file.contains(QByteArray("\0\0\0\1moov", 8)));

    TMP4Tag tag;
    ASSERT_EQ(tag.LoadFromFile(path), TMP4Tag::ResultRead);
    EXPECT_EQ(tag.GetText(id("\xA9nam")), QStringLiteral("Wide"));
    EXPECT_EQ(tag.StoreCountry(), QStringLiteral("Canada"));
    EXPECT_EQ(tag.MediaKind(), QStringLiteral("Music"));
    EXPECT_EQ(tag.GetText(id("tmpo")), QStringLiteral("120"));
}

TEST(Mp4Reader, FindsItemsOfAMetaStraightUnderMoov)
{
    // ffmpeg's file rebuilt as moov[mvhd, trak, udta[], meta[hdlr, ilst]],
    // once with the meta's version and flags and once without them.
    for (const QStringList& extra : {QStringList(), QStringList{"--plain"}}) {
        SCOPED_TRACE(extra.join(' ').toStdString());
        qmtest::ScratchDir dir;
        QString path = ffmpegM4a(dir, "m.m4a", {"title=Beside udta", "artist=A", "track=2/9"});
        qmtest::CommandResult r = qmtest::run(fixtureScript("mp4_meta_in_moov.py"), QStringList{path} + extra);
        ASSERT_EQ(r.exitCode, 0) << r.err.constData();
        ASSERT_TRUE(qmtest::readFile(path).contains(QByteArray("\0\0\0\x08udta", 8)));

        TMP4Tag tag;
        ASSERT_EQ(tag.LoadFromFile(path), TMP4Tag::ResultRead);
        EXPECT_EQ(tag.GetText(id("\xA9nam")), QStringLiteral("Beside udta"));
        EXPECT_EQ(tag.TrackNumber(), 2);
        EXPECT_EQ(tag.TrackTotal(), 9);

        TTags tags;
        ASSERT_EQ(tags.LoadFromFile(path), TTags::kResultDone);
        EXPECT_EQ(tags.GetTag(u"TITLE"), QStringLiteral("Beside udta"));
        EXPECT_EQ(tags.GetTag(u"ARTIST"), QStringLiteral("A"));
    }

    // The walk stays inside each parent: a meta after moov's end, at the
    // top level, is no tag of the file.
    QByteArray meta = atom("meta", QByteArray(4, '\0') + atom("hdlr", QByteArray(25, '\0'))
                                       + atom("ilst", atom("\xA9nam", data(1, "Outside"))));
    auto l = loadBytes(ftyp() + atom("moov", atom("mvhd", QByteArray(100, '\0'))) + meta);
    EXPECT_EQ(l.result, TMP4Tag::ResultNoItems);
    l = loadBytes(ftyp() + atom("moov", atom("mvhd", QByteArray(100, '\0')) + meta));
    EXPECT_EQ(l.result, TMP4Tag::ResultRead);
    EXPECT_EQ(l.tag->GetText(id("\xA9nam")), QStringLiteral("Outside"));
}

TEST(Mp4Reader, ResultCodesOfFilesWithoutItems)
{
    QByteArray noUdta = ftyp() + atom("moov", atom("mvhd", QByteArray(100, '\0')));
    struct Case {
        const char* what;
        QByteArray bytes;
        int result;
    } cases[] = {
        {"moov without udta", noUdta, TMP4Tag::ResultNoItems},
        {"empty ilst", fileWithItems({}), TMP4Tag::ResultNoItems},
        {"first atom not ftyp", atom("free", {}) + fileWithItems(atom("\xA9nam", data(1, "x"))),
         TMP4Tag::ResultNotMP4},
        {"ID3v2 in front", bytes("ID3\3\0\0\0\0\0\0") + fileWithItems({}), TMP4Tag::ResultNotMP4},
        {"too short", bytes("\0\0\0\x08" "ft"), TMP4Tag::ResultNotMP4},
        {"top-level atom of size 0 runs to the end", ftyp() + be32(0) + "mdat" + QByteArray(30, 'x'),
         TMP4Tag::ResultNoItems},
    };
    for (const Case& c : cases) {
        auto l = loadBytes(c.bytes);
        EXPECT_EQ(l.result, c.result) << c.what;
        EXPECT_FALSE(l.tag->Loaded) << c.what;
        EXPECT_EQ(l.tag->Count(), 0) << c.what;
    }

    TMP4Tag tag;
    qmtest::ScratchDir dir;
    EXPECT_EQ(tag.LoadFromFile(dir.file("missing.m4a")), TMP4Tag::ResultCannotOpen);
    EXPECT_FALSE(tag.Loaded);
}

TEST(Mp4Reader, DamagedAtomsEndTheWalkAndKeepWhatWasRead)
{
    QByteArray good = atom("\xA9nam", data(1, "Good"));
    // An item that claims more than its ilst holds ends the walk.
    QByteArray pastParent = good + be32(500) + "\xA9" "ART" + data(1, "x");
    auto l = loadBytes(fileWithItems(pastParent));
    EXPECT_EQ(l.result, TMP4Tag::ResultWalkFailed);
    // The reason stays on the reader.
    EXPECT_EQ(l.tag->LastError, QStringLiteral("atom runs past its parent or the end of the file"));
    EXPECT_TRUE(l.tag->Loaded);
    ASSERT_EQ(l.tag->Count(), 1);
    EXPECT_EQ(l.tag->Atoms[0]->GetAsText(), QStringLiteral("Good"));

    // An atom smaller than its header inside moov must not be read again
    // and again: the walk ends.
    QByteArray tiny = ftyp() + atom("moov", be32(4) + "junk" + QByteArray(16, '\0'));
    l = loadBytes(tiny);
    EXPECT_EQ(l.result, TMP4Tag::ResultWalkFailed);
    EXPECT_EQ(l.tag->Count(), 0);

    // A damaged data atom ends only its item; the next item is still read.
    QByteArray brokenItem = atom("\xA9" "ART", be32(12) + "data" + "abcd") + good;
    l = loadBytes(fileWithItems(brokenItem));
    EXPECT_EQ(l.result, TMP4Tag::ResultRead);
    ASSERT_EQ(l.tag->Count(), 2);
    EXPECT_TRUE(l.tag->Atoms[0]->Datas.empty());
    EXPECT_EQ(l.tag->Atoms[1]->GetAsText(), QStringLiteral("Good"));

    // A 64-bit size below its 16-byte header.
    QByteArray wideTiny = ftyp() + be32(1) + "free" + bytes("\0\0\0\0\0\0\0\x08");
    EXPECT_EQ(loadBytes(wideTiny).result, TMP4Tag::ResultWalkFailed);
}

TEST(Mp4Reader, WalksOnlyThePathToIlstAndStopsThere)
{
    // A udta outside moov is not the file's tag.
    QByteArray stray = atom("udta", atom("meta", QByteArray(4, '\0')
                                                     + atom("ilst", atom("\xA9nam", data(1, "Stray")))));
    QByteArray items = atom("\xA9nam", data(1, "Real"));
    QByteArray file = ftyp() + stray + fileWithItems(items).mid(ftyp().size());
    auto l = loadBytes(file);
    EXPECT_EQ(l.result, TMP4Tag::ResultRead);
    ASSERT_EQ(l.tag->Count(), 1);
    EXPECT_EQ(l.tag->GetText(id("\xA9nam")), QStringLiteral("Real"));
}

TEST(Mp4Reader, NumericAccessorsReadByPayloadSize)
{
    struct Case {
        const char* what;
        QByteArray items;
        QString mediaKind, genre, country;
    } cases[] = {
        {"stik one byte 0", atom("stik", data(21, bytes("\x00"))), "Movie", "", ""},
        {"stik one byte 1", atom("stik", data(21, "\x01")), "Music", "", ""},
        {"stik two bytes 0 1", atom("stik", data(21, QByteArray("\0\1", 2))), "Music", "", ""},
        {"stik 14", atom("stik", data(21, "\x0e")), "Ringtone", "", ""},
        {"stik unknown", atom("stik", data(21, "\x05")), "", "", ""},
        {"gnre 0 falls back to text", atom("gnre", data(0, QByteArray("\0\0", 2)))
                                          + atom("\xA9gen", data(1, "Own")), "", "Own", ""},
        {"gnre 149 without text", atom("gnre", data(0, QByteArray("\0\x95", 2))), "", "", ""},
        {"gnre 1", atom("gnre", data(0, QByteArray("\0\1", 2))), "", "Blues", ""},
        {"sfID unknown", atom("sfID", data(21, be32(143999))), "", "", "143999"},
        {"sfID first", atom("sfID", data(21, be32(143441))), "", "", "United States"},
        {"sfID last", atom("sfID", data(21, be32(143462))), "", "", "Japan"},
        {"sfID 0", atom("sfID", data(21, be32(0))), "", "", ""},
    };
    for (const Case& c : cases) {
        auto l = loadBytes(fileWithItems(c.items));
        ASSERT_EQ(l.result, TMP4Tag::ResultRead) << c.what;
        EXPECT_EQ(l.tag->MediaKind(), c.mediaKind) << c.what;
        EXPECT_EQ(l.tag->Genre(), c.genre) << c.what;
        EXPECT_EQ(l.tag->StoreCountry(), c.country) << c.what;
    }
}

TEST(Mp4Reader, DataItemNumbersFollowTheirTypeAndSize)
{
    QByteArray items = atom("tmpo", data(21, QByteArray("\0\x78", 2)))
                       + atom("one ", data(21, "\x02"))
                       + atom("bin8", data(13, QByteArray(8, '\1')))
                       + atom("trkn", data(0, QByteArray("\0\0\0\3\0\x0c\0\0", 8)))
                       + atom("none", {});
    auto l = loadBytes(fileWithItems(items));
    ASSERT_EQ(l.result, TMP4Tag::ResultRead);
    TMP4Tag& tag = *l.tag;
    EXPECT_EQ(tag.GetText(id("tmpo")), QStringLiteral("120"));
    EXPECT_EQ(tag.GetUInt16(id("one ")), 512);        // one byte read as 16 bits
    EXPECT_EQ(tag.GetInteger(id("one ")), 2);
    EXPECT_EQ(tag.GetText(id("bin8")), QString());     // not numeric: -1, no text
    EXPECT_EQ(tag.FindAtom(id("bin8"))->Datas[0]->GetAsByte(), 0);
    uint32_t low = 0;
    EXPECT_EQ(tag.GetPair(id("trkn"), low), 0x0003000C);
    EXPECT_EQ(low, 0x0003000Cu);
    EXPECT_EQ(tag.GetPair(id("none"), low), -1);       // no data item
    EXPECT_EQ(tag.GetText(id("none")), QString());
    EXPECT_EQ(tag.GetInteger(id("absn")), 0);

    EXPECT_TRUE(tag.DeleteAtomByName(u"tmpo"));
    EXPECT_FALSE(tag.DeleteAtomByName(u"tmpo"));
    ASSERT_EQ(tag.Count(), 4);
    for (int i = 0; i < tag.Count(); ++i)
        EXPECT_EQ(tag.Atoms[i].get()->Index, i);
    EXPECT_FALSE(tag.DeleteAtom(4));
}

}  // namespace mp4_reader_test
