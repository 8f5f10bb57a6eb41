// Shell items as data: the data object's format store, the IDList array and
// file list built from items, and the uri-list and copy-mark texts with the
// foreign blocks they must refuse.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "platform/ShellItemIds.h"
#include "shell/DODevizOzevuzuzu.h"
#include "shell/ShDataObject.h"

#include <QDir>
#include <QFile>

#include <limits>

using namespace shellids;

using shelltest::ShellStarted;

TEST(DataObject, FormatStoreAnswersAsTheShellCallersExpect)
{
    TCommonDataObject d;
    QByteArray out;
    const FORMATETC text = FormatEtcOf(kMimeText);
    // With nothing stored, both calls answer E_UNEXPECTED. Once the store holds an entry, a query
    // for a format it lacks gets DV_E_FORMATETC instead, as the uri-list query further down shows.
    EXPECT_EQ(d.QueryGetData(text), E_UNEXPECTED);
    EXPECT_EQ(d.GetData(text, out), E_UNEXPECTED);
    QByteArray block("abc");
    EXPECT_EQ(d.SetData(text, block, false), S_OK);
    block[0] = 'X';  // the stored copy is independent
    EXPECT_EQ(d.SetData(text, "second", true), S_OK);  // same format: one entry, replaced
    std::vector<FORMATETC> formats;
    EXPECT_EQ(d.EnumFormatEtc(DATADIR_GET, formats), S_OK);
    EXPECT_EQ(formats.size(), 1u);
    EXPECT_EQ(d.EnumFormatEtc(DATADIR_SET, formats), E_NOTIMPL);
    EXPECT_EQ(d.GetData(text, out), S_OK);
    EXPECT_EQ(out, "second");
    EXPECT_EQ(d.text(), "second");  // other programs see it through QMimeData

    // Each query below changes a single field of the stored format, so the code that comes back
    // tells which field failed to match: the aspect here, the medium next.
    FORMATETC aspect = text;
    aspect.dwAspect = 4;
    EXPECT_EQ(d.QueryGetData(aspect), DV_E_DVASPECT);
    FORMATETC stream = text;
    stream.tymed = TYMED_ISTREAM;
    EXPECT_EQ(d.QueryGetData(stream), DV_E_TYMED);
    FORMATETC several = text;
    // QueryGetData takes a set of media and is content when one of them fits the stored entry,
    // here TYMED_HGLOBAL. GetData compares the whole medium field, so the same request finds
    // nothing.
    several.tymed = TYMED_HGLOBAL | TYMED_ISTREAM;
    EXPECT_EQ(d.QueryGetData(several), S_OK);
    EXPECT_EQ(d.GetData(several, out), E_UNEXPECTED);  // needs the exact entry
    EXPECT_EQ(d.QueryGetData(FormatEtcOf(kMimeUriList)), DV_E_FORMATETC);
    EXPECT_EQ(d.SetData(stream, "x", true), DV_E_TYMED);

    // With two entries, Next(1) leaves the index at 1. Skip(1) would make it 2, which is the
    // count, and Skip(-2) would make it -1; both are refused and the index stays.
    TCommonEnumFormatEtc e({text, FormatEtcOf(kMimeUriList)});
    std::vector<FORMATETC> got;
    int fetched = 0;
    EXPECT_EQ(e.Next(1, got, &fetched), S_OK);
    EXPECT_EQ(e.Skip(1), S_FALSE);  // at the last entry: stays
    EXPECT_EQ(e.CurrentIndex, 1);
    EXPECT_EQ(e.Skip(-2), S_FALSE);  // never before the first entry
    EXPECT_EQ(e.CurrentIndex, 1);
    // 1 plus the largest int overflows, so the range check can't rest on that plain sum.
    EXPECT_EQ(e.Skip(std::numeric_limits<int>::max()), S_FALSE);  // nor round past the end of the numbers
    EXPECT_EQ(e.CurrentIndex, 1);
    // Asking for more than is left hands over the rest: one entry, with S_FALSE because five were
    // wanted.
    EXPECT_EQ(e.Next(5, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1);
    EXPECT_EQ(TCommonEnumFormatEtc({}).Next(1, got, nullptr), E_UNEXPECTED);
}

TEST(DataObject, ShellItemsTravelAsIdListArrayAndFileList)
{
    // Declared before ShellStarted and the namespaces, so it is destroyed after them; its folders
    // outlast everything that refers to them.
    shelltest::ScratchSession session;
    const QString a = session.mkdir("x/A");
    const QString ab = session.mkdir("x/A/B");
    ShellStarted started;
    auto nsA = TNamespace::CreateFromFileName(a);
    auto nsAB = TNamespace::CreateFromFileName(ab);
    auto nsA2 = TNamespace::CreateFromFileName(a);
    TNamespace desktop;
    TCommonDataObject* data = nullptr;
    // Four items go in and two come out: the desktop itself is left out, and the second x/A counts
    // as a duplicate. x/A/B comes before x/A in both the IDList array and the file list, although
    // it was passed after it.
    CreateShellDataObject({nsA.get(), nsAB.get(), &desktop, nsA2.get()}, false, data);
    // The object comes back through a raw pointer that the caller must delete; data stays usable
    // as long as owner lives.
    std::unique_ptr<TCommonDataObject> owner(data);
    EXPECT_TRUE(data->FromShellItems);
    EXPECT_TRUE(data->ItemsPrepared);

    TCommonShellIDList ids;
    ASSERT_TRUE(ids.LoadFromDataObject(data));
    ASSERT_EQ(ids.ChildCount(), 2);
    EXPECT_TRUE(TCommonPIDLManager().IsDesktopFolder(ids.ParentPIDL()));
    // The absolute list is the parent joined with the child, in a new allocation that the caller
    // releases with free.
    PItemIDList first = ids.ChildAbsolutePIDL(0);
    EXPECT_TRUE(ILIsEqual(first, nsAB->AbsolutePIDL()));
    std::free(first);
    // Valid indexes are 0 and 1; an index equal to the count gives null.
    EXPECT_EQ(ids.ChildPIDL(2), nullptr);

    TCommonHDrop drop;
    ASSERT_TRUE(drop.LoadFromDataObject(data));
    EXPECT_EQ(drop.FileNames(), (QStringList{ab, a}));
    QList<QByteArray> raw;
    // Compared as raw bytes, since a file name need not be valid text in any encoding.
    ASSERT_TRUE(ReadUriList(data->data(kMimeUriList), raw));
    EXPECT_EQ(raw, (QList<QByteArray>{QFile::encodeName(ab), QFile::encodeName(a)}));

    // Virtual items only: an IDList array, and an empty file list.
    TNamespace computer(TCommonPIDLManager().CopyPIDL(SpecialFolderComputer->AbsolutePIDL()));
    TCommonDataObject* virt = nullptr;
    CreateShellDataObject({&computer}, true, virt);
    std::unique_ptr<TCommonDataObject> owner2(virt);
    TCommonHDrop none;
    none.AssignFiles({});
    EXPECT_TRUE(none.FileNames().isEmpty());
    EXPECT_TRUE(virt->data(kMimeUriList).isEmpty());
    TCommonInShellDragLoop loop;
    // Loading succeeds although the value is 0, so a true result says nothing about the value
    // itself.
    EXPECT_TRUE(loop.LoadFromDataObject(virt));
    EXPECT_EQ(loop.Value, 0u);
}

TEST(DataObject, UriListsAndCopyMarksFromRawNames)
{
    // Names that break careless escaping: a blank, bytes that are not UTF-8, a percent sign and a
    // backslash. The percent sign has to be escaped itself, because the reader refuses a list with
    // an incomplete escape.
    const QList<QByteArray> paths = {"/tmp/a b", "/tmp/odd\xff\xfe", "/tmp/100%", "/tmp/back\\slash"};
    const QByteArray list = WriteUriList(paths);
    EXPECT_TRUE(list.startsWith("file:///tmp/a%20b\r\n"));
    QList<QByteArray> back;
    ASSERT_TRUE(ReadUriList(list, back));
    EXPECT_EQ(back, paths);
    // Comment lines are skipped, localhost counts as this machine, and a line may end in CR LF or
    // in LF alone.
    ASSERT_TRUE(ReadUriList("# a comment\r\nfile://localhost/etc/x\r\nfile:///y\n", back));
    EXPECT_EQ(back, (QList<QByteArray>{"/etc/x", "/y"}));
    // A scheme and a host name are the same in any letter case (RFC 3986);
    // the path is not.
    for (const QByteArray& line : {QByteArray("FILE:///Music/A"), QByteArray("File://LocalHost/Music/A"),
                                   QByteArray("file://LOCALHOST/Music/A")}) {
        ASSERT_TRUE(ReadUriList(line + "\r\n", back)) << line.toStdString();
        EXPECT_EQ(back, QList<QByteArray>{"/Music/A"}) << line.toStdString();
        bool cut = true;
        ASSERT_TRUE(ReadCopiedFiles("copy\n" + line, cut, back)) << line.toStdString();
        EXPECT_EQ(back, QList<QByteArray>{"/Music/A"}) << line.toStdString();
    }
    // One bad line fails the whole list in this form of the call. The explicit length 11 keeps the
    // zero byte and the b behind it, where a plain literal would stop at the zero.
    for (const QByteArray& bad : {QByteArray("http://example.org/x\r\n"), QByteArray("file://host/x\r\n"),
                                  QByteArray("/plain/path\r\n"), QByteArray("file:///a\0b", 11),
                                  QByteArray("file:///a%00b\r\n"), QByteArray("file:///a%zz\r\n"),
                                  QByteArray("file:///a%4\r\n"), QByteArray("file:///a%\r\n")})
        EXPECT_FALSE(ReadUriList(bad, back)) << bad.toStdString();
    // Line by line, the lines it takes and the ones it does not, in order.
    QList<QByteArray> refused;
    // With a third argument the good lines are kept and the bad ones are handed back unchanged,
    // without their line ends. The comment line lands in neither list. The length 79 covers the
    // whole literal, including the zero byte inside it; change it along with the text.
    ReadUriList(QByteArray("file:///a\r\n# note\r\nfile://host/x\r\n/plain\nfile:///b%00c\r\nfile:///d\0e\nfile:///f\r\n", 79),
                back, refused);
    EXPECT_EQ(back, (QList<QByteArray>{"/a", "/f"}));
    EXPECT_EQ(refused, (QList<QByteArray>{"file://host/x", "/plain", "file:///b%00c", QByteArray("file:///d\0e", 11)}));

    bool cut = false;
    const QByteArray marks = WriteCopiedFiles(true, paths);
    EXPECT_TRUE(marks.startsWith("cut\nfile:///tmp/a%20b\n"));
    ASSERT_TRUE(ReadCopiedFiles(marks, cut, back));
    EXPECT_TRUE(cut);
    EXPECT_EQ(back, paths);
    // The first line has to be a known verb; a valid file line after it doesn't help.
    EXPECT_FALSE(ReadCopiedFiles("move\nfile:///x", cut, back));
}

TEST(DataObject, ForeignFileListAndIdListBlocksAreBounded)
{
    TCommonHDrop drop;
    drop.AssignFiles({"/a", "/bc"});
    const QByteArray good = drop.DropFiles;
    TCommonHDrop back;
    // The list ends at its own final zero, so bytes behind it are ignored.
    ASSERT_TRUE(back.AssignDropFiles(good + "trailing"));
    EXPECT_EQ(back.FileNames(), (QStringList{"/a", "/bc"}));
    struct Case { const char* what; QByteArray block; };
    QByteArray badOffset = good;
    // The DROPFILES header opens with the offset of the names, low byte first; 200 lies well past
    // the end of a block with two such short names.
    badOffset[0] = char(200);
    const Case cases[] = {
        {"short header", good.left(10)},
        {"no final zero", good.left(good.size() - 2)},
        {"name runs past the end", good.left(26)},
        {"offset past the end", badOffset},
    };
    for (const Case& c : cases) {
        // back still holds two names when the first case runs, so a refused block must also clear
        // what was loaded before.
        EXPECT_FALSE(back.AssignDropFiles(c.block)) << c.what;
        EXPECT_TRUE(back.DropFiles.isEmpty()) << c.what;
    }
    TCommonShellIDList ids;
    // The count 2 calls for three offsets, the parent's and two children's: 4 + 3 * 4 = 16 bytes
    // before any list. The block has 6, so it is refused and the object stays empty.
    EXPECT_FALSE(ids.AssignCIDA(QByteArray("\x02\x00\x00\x00\x08\x00", 6)));
    EXPECT_EQ(ids.ChildCount(), 0);
    EXPECT_EQ(ids.ParentPIDL(), nullptr);
}
