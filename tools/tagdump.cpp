// tagdump: loads one file with each tag reader and prints, per reader, its
// result code, `Loaded` and every frame or field it holds. Tests run it on
// fixtures; people run it to see what Quavermint reads from a file.
//
//   tagdump [--reader NAME[,NAME...]] FILE
//
// A reader that failed to read the file prints why on an "error:" line.
//
// Adding a reader: write one dump function below and add one line to
// kReaders. Output is UTF-8; texts are quoted with control characters escaped.
#include "tags/APEv2Reader.h"
#include "tags/FlacReader.h"
#include "tags/ID3v1Reader.h"
#include "tags/ID3v2Reader.h"
#include "tags/MP4Reader.h"
#include "tags/OggCommentReader.h"
#include "tags/Tags.h"
#include "tags/WAVReader.h"
#include "tags/WMAReader.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>


#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Prints "key: value" lines with an indent, escaping what a terminal or a
// test would not show plainly.
class Out {
public:
    void header(const char* reader) { std::printf("[%s]\n", reader); }
    void result(int code, bool loaded)
    {
        std::printf("  result: %d\n  Loaded: %s\n", code, loaded ? "true" : "false");
    }
    // A reader's result, then its failure reason when it has one.
    void load(qm::tags::TTagReader& reader, const QString& path)
    {
        // The code and Loaded are printed as two separate facts, so a reader can be seen to return
        // one without the other. The object stays filled for the dump function that passed it in,
        // which then prints its fields.
        const int code = reader.LoadFromFile(path);
        result(code, reader.Loaded);
        if (!reader.LastError.isEmpty())
            field(QStringLiteral("error"), reader.LastError);
    }
    void field(const QString& key, const QString& value, int depth = 1)
    {
        // An empty string padded to depth * 2 columns makes the indent: depth 1 gives two spaces,
        // depth 2 gives four. The key is written as it stands; only the value goes through
        // escape().
        std::printf("%*s%s: \"", depth * 2, "", key.toUtf8().constData());
        // In pieces: a value of megabytes is never held escaped whole.
        constexpr qsizetype kPiece = 1 << 16;
        // The step n is set inside the body. A value of 150000 UTF-16 units goes out as 65536,
        // 65536 and 18928; an empty value skips the loop and prints just the two quotes.
        for (qsizetype at = 0, n = 0; at < value.size(); at += n) {
            n = std::min(kPiece, value.size() - at);
            // The halves of a split pair would each be converted to UTF-8 alone and come out as
            // replacement characters. The bound check comes first, so value[at + n] exists
            // whenever n grows by one.
            if (at + n < value.size() && value[at + n - 1].isHighSurrogate())
                ++n;   // a surrogate pair stays in one piece
            const QByteArray piece = escape(QStringView(value).mid(at, n)).toUtf8();
            std::fwrite(piece.constData(), 1, size_t(piece.size()), stdout);
        }
        std::printf("\"\n");
    }
    void number(const QString& key, long double value, int depth = 1)
    {
        // One long double parameter serves counts as well as durations. Ten significant digits
        // show whole numbers up to ten digits exactly; 1234567890123 prints as 1.23456789e+12.
        std::printf("%*s%s: %.10Lg\n", depth * 2, "", key.toUtf8().constData(), value);
    }
    void flag(const QString& key, bool value, int depth = 1)
    {
        std::printf("%*s%s: %s\n", depth * 2, "", key.toUtf8().constData(),
                    value ? "true" : "false");
    }
    // Binary data: its size and the first bytes in hex.
    void bytes(const QString& key, const QByteArray& data, int depth = 1)
    {
        // left(16) returns everything when there is less, so three bytes print as "3 bytes [01 02
        // ff]" and empty data as "0 bytes []". The dots below appear from the 17th byte on.
        QByteArray head = data.left(16).toHex(' ');
        std::printf("%*s%s: %lld bytes [%s%s]\n", depth * 2, "", key.toUtf8().constData(),
                    static_cast<long long>(data.size()), head.constData(),
                    data.size() > 16 ? " ..." : "");
    }
    // Prints the text without quotes or escaping, so a caller that puts text from the file in it
    // must run escape() first, as dumpId3v2 does with the frame ID.
    void line(const QString& text, int depth = 1)
    {
        std::printf("%*s%s\n", depth * 2, "", text.toUtf8().constData());
    }

    // Static, so that dump functions can use it for text that does not go through field().
    // Characters outside the cases below, including all other non-ASCII ones, pass unchanged.
    static QString escape(QStringView s)
    {
        QString out;
        // Room for the unescaped length only; the string still grows when escapes lengthen it.
        out.reserve(s.size());
        for (QChar c : s) {
            char16_t u = c.unicode();
            // The backslash has to be escaped along with the quote: otherwise a backslash followed
            // by the letter n in the text would print just like a real line feed.
            if (u == '\\' || u == '"') {
                out += '\\';
                out += c;
            } else if (u == '\r') {
                out += QStringLiteral("\\r");
            } else if (u == '\n') {
                out += QStringLiteral("\\n");
            } else if (u < 0x20 || u == 0x7F || u == 0xFEFF) {
                // By hand: a value of millions of control characters is
                // printed in a moment, not one formatted text each.
                static const char kHex[] = "0123456789abcdef";
                const char16_t escaped[] = {u'\\', u'u', char16_t(kHex[(u >> 12) & 15]), char16_t(kHex[(u >> 8) & 15]),
                                            char16_t(kHex[(u >> 4) & 15]), char16_t(kHex[u & 15])};
                // QChar is a single 16-bit unit like char16_t, which is what the cast relies on.
                // The array has no terminator, so the length 6 must be given.
                out.append(reinterpret_cast<const QChar*>(escaped), 6);
            } else {
                out += c;
            }
        }
        return out;
    }
};

using namespace qm::tags;

// ---- one dump function per reader ----

void dumpId3v1(const QString& path, Out& out)
{
    TID3v1Tag tag;
    out.load(tag, path);
    // Without this check a file with no such tag would print a row of empty fields under its
    // result.
    if (tag.Loaded) {
        out.field("Title", tag.Title);
        out.field("Artist", tag.Artist);
        out.field("Album", tag.Album);
        out.field("Year", tag.Year);
        out.field("Comment", tag.Comment);
        out.flag("Version11", tag.Version11);
        out.field("TrackText", tag.TrackText);
        out.field("Genre", tag.Genre);
    }
    // Tested apart from Loaded, so Lyrics3 frames are printed whenever the reader holds some, even
    // if the block above was skipped.
    if (!tag.LyricsFrames.empty()) {
        out.number("LyricsSize", tag.LyricsSize);
        out.flag("LyricsTimeStamps", tag.LyricsTimeStamps);
        out.flag("LyricsInhibitRandom", tag.LyricsInhibitRandom);
        for (const auto& f : tag.LyricsFrames)
            out.field("Lyrics3 " + f.ID, f.Data);
    }
}

void dumpId3v2(const QString& path, Out& out)
{
    TID3v2Tag tag;
    out.load(tag, path);
    if (tag.Loaded) {
        // Printed ahead of RemoveUnsynchronisation, so the line shows the flags, size and frame
        // count as loading left them. Flags are padded to two hex digits: 0 prints as 0x00.
        out.line(QStringLiteral("version: 2.%1.%2 flags: 0x%3 size: %4 frames: %5")
                     .arg(tag.MajorVersion).arg(tag.Revision).arg(tag.Flags, 2, 16, QChar('0'))
                     .arg(tag.Size).arg(tag.FrameCount()));
        // Has to come before the frame loop, so that the sizes and contents printed there are all
        // taken from the tag in the same state.
        tag.RemoveUnsynchronisation();
    }
    // k serves both as the index into Frames and as the frame number the Read methods take, so the
    // two must stay in step.
    for (int k = 0; k < tag.FrameCount(); ++k) {
        const TID3v2Frame& f = tag.Frames[static_cast<size_t>(k)];
        QString id = Out::escape(FrameIDToString(f.ID));
        out.line(QStringLiteral("frame %1 size %2").arg(id).arg(f.Size));
        // Declared inside the loop, so neither a description nor lines can carry over from the
        // frame before.
        QString description;
        QStringList lines;
        // The frame's kind decides which Read method interprets it. A new kind needs its own case
        // here: there is no default, so it would print only its ID and size.
        switch (FrameKindOf(f.ID)) {
        case fkText:
            tag.ReadTextLines(k, lines);
            for (const QString& l : lines)
                out.field("text", l, 2);
            break;
        // Unlike fkText, this is read as one text and gives a single line, not one per entry.
        case fkPeopleList:
            out.field("text", tag.ReadText(k), 2);
            break;
        case fkUserText:
            tag.ReadUserTextLines(k, description, lines);
            out.field("description", description, 2);
            for (const QString& l : lines)
                out.field("value", l, 2);
            break;
        case fkComment: {
            std::array<uint8_t, 3> language;
            QString text = tag.ReadComment(k, language, description);
            out.field("language", LanguageToString(language), 2);
            out.field("description", description, 2);
            out.field("text", text, 2);
            break;
        }
        case fkURL:
            out.field("url", tag.ReadURL(k), 2);
            break;
        // The braces keep url local to this case; without them the later case labels would jump
        // over its initialisation, which C++ does not allow.
        case fkUserURL: {
            QString url = tag.ReadUserURL(k, description);
            out.field("description", description, 2);
            out.field("url", url, 2);
            break;
        }
        case fkPlayCounter:
            out.number("count", tag.ReadPlayCounter(k), 2);
            break;
        case fkBinary:
            // Of the binary frames only APIC is taken apart into its fields; the others show their
            // size and first bytes.
            if (FrameIDIs(f.ID, "APIC")) {
                QByteArray picture;
                QString mime;
                uint32_t type = 0;
                tag.ReadPicture(k, picture, mime, description, type);
                out.field("mime", mime, 2);
                out.number("type", type, 2);
                out.field("description", description, 2);
                out.bytes("picture", picture, 2);
            } else {
                out.bytes("data", f.Data, 2);
            }
            break;
        }
    }
    // Depends on the file type and not on Loaded, so the audio facts can appear for a file whose
    // tag was not loaded.
    if (tag.FileType != ftNone) {
        // Indexed by FileType, so the names must keep the order of the ft constants, and a new
        // constant needs an entry here or the lookup runs past the end.
        static const char* const kTypes[] = {"none", "MPEG", "WAV", "RF64", "AIFF", "DSF"};
        out.line(QStringLiteral("audio: %1 duration %2 s, %3 kbit/s, %4 samples")
                     .arg(kTypes[tag.FileType]).arg(tag.Duration).arg(tag.Bitrate).arg(tag.SampleCount));
        if (tag.FileType == ftMPEG)
            out.line(QStringLiteral("mpeg: version %1 layer %2, %3 Hz, channel mode %4, vbr %5")
                         .arg(tag.MPEGInfo.MPEGVersion).arg(tag.MPEGInfo.Layer).arg(tag.MPEGInfo.SampleRate)
                         .arg(tag.MPEGInfo.ChannelMode).arg(tag.MPEGInfo.VBR ? "yes" : "no"));
    }
}

// ---- MP4, WAVE and WMA readers ----

void dumpMp4(const QString& path, Out& out)
{
    qm::tags::TMP4Tag tag;
    out.load(tag, path);
    // The atoms are listed before Loaded is looked at, so whatever the reader collected is shown
    // even when loading failed.
    for (int i = 0; i < tag.Count(); ++i) {
        const qm::tags::TMP4Atom* atom = tag.Atoms[i].get();
        out.field(QStringLiteral("atom"), qm::tags::MP4AtomIDToText(atom->ID));
        if (!atom->Mean.isEmpty())
            out.bytes(QStringLiteral("mean"), atom->Mean, 2);
        if (!atom->Name.isEmpty())
            out.bytes(QStringLiteral("name"), atom->Name, 2);
        // The interpreted text comes first and the raw data parts follow, so a wrong
        // interpretation can be checked against the bytes. An atom may hold several parts, each
        // with its own type.
        out.field(QStringLiteral("text"), atom->GetAsText(), 2);
        for (const auto& data : atom->Datas)
            out.bytes(QStringLiteral("data type %1").arg(data->DataType), data->Data, 2);
    }
    // The values below are worked out by the tag's own accessors, not listed from atoms, and are
    // left out when nothing was loaded.
    if (!tag.Loaded)
        return;
    out.number(QStringLiteral("TrackNumber"), tag.TrackNumber());
    out.number(QStringLiteral("TrackTotal"), tag.TrackTotal());
    out.number(QStringLiteral("DiscNumber"), tag.DiscNumber());
    out.number(QStringLiteral("DiscTotal"), tag.DiscTotal());
    out.field(QStringLiteral("Genre"), tag.Genre());
    out.field(QStringLiteral("MediaKind"), tag.MediaKind());
    out.field(QStringLiteral("StoreCountry"), tag.StoreCountry());
}

void dumpWav(const QString& path, Out& out)
{
    using qm::tags::TBEXT;
    using qm::tags::TCART;
    qm::tags::TWAVTag tag;
    out.load(tag, path);
    for (int i = 0; i < tag.FrameCount(); ++i)
        out.field(tag.Frames[i]->Name, tag.Frames[i]->GetAsText());
    const TBEXT& bext = tag.BEXT;
    out.flag(QStringLiteral("BEXT"), bext.Present);
    // Present is part of the loop condition, so a file without the chunk prints "BEXT: false" and
    // no fields. The cast needs the Field values to run from 0 to kFieldCount - 1. The CART loop
    // works the same way.
    for (int f = 0; bext.Present && f < TBEXT::kFieldCount; ++f)
        out.field(QLatin1String(TBEXT::FieldName(TBEXT::Field(f))), bext.Text(TBEXT::Field(f)), 2);
    const TCART& cart = tag.CART;
    out.flag(QStringLiteral("CART"), cart.Present);
    for (int f = 0; cart.Present && f < TCART::kFieldCount; ++f)
        out.field(QLatin1String(TCART::FieldName(TCART::Field(f))), cart.Text(TCART::Field(f)), 2);
    qm::tags::TCART_TIMER timer;
    // GetPostTimer both fills timer and ends the loop by returning false, so the number of timers
    // need not be known here.
    for (int n = 0; cart.Present && cart.GetPostTimer(n, timer); ++n)
        out.field(QStringLiteral("PostTimer%1").arg(n), timer.Usage + ' ' + QString::number(timer.Value), 2);
    out.number(QStringLiteral("FormatTag"), tag.FormatChunk.FormatTag);
    out.number(QStringLiteral("SampleCount"), tag.SampleCount);
    out.number(QStringLiteral("Duration"), tag.Duration);
    out.number(QStringLiteral("Bitrate"), tag.Bitrate);
}

void dumpWma(const QString& path, Out& out)
{
    qm::tags::TWMATag tag;
    out.load(tag, path);
    for (int i = 0; i < tag.Count(); ++i) {
        const qm::tags::TWMATagFrame* frame = tag.Frames[i].get();
        out.field(QStringLiteral("%1 (type %2)").arg(frame->Name).arg(frame->DataType), frame->GetAsText());
        QByteArray picture;
        QString mime, description;
        // number() takes a long double, so this byte prints as digits and not as a character.
        uint8_t type = 0;
        // The name is compared first, so GetPicture runs only for picture frames. If it returns
        // false, the frame still has its text line above and just the picture details are missing.
        if (frame->Name == QLatin1String("WM/Picture")
            && tag.GetPicture(i, picture, mime, type, description)) {
            out.field(QStringLiteral("MIME"), mime, 2);
            out.number(QStringLiteral("picture type"), type, 2);
            out.field(QStringLiteral("description"), description, 2);
            out.bytes(QStringLiteral("picture"), picture, 2);
        }
    }
}

void dumpApev2(const QString& path, Out& out)
{
    TAPEv2Tag tag;
    out.load(tag, path);
    // Printed whether or not a tag was loaded, so this line is part of the output for every file.
    out.number("Version", tag.Version);
    for (const auto& f : tag.Frames) {
        out.field(f->Name, f->GetAsText());
        if (f->IsCoverArt()) {
            QByteArray picture;
            uint8_t format = 0;
            QString description;
            // The frame is addressed by its own Index, since this loop has no counter. The
            // variables start out empty or zero for each frame, so nothing of an earlier picture
            // can show.
            tag.GetCoverArt(f->Index, picture, format, description);
            out.number("PictureFormat", format, 2);
            out.field("Description", description, 2);
            out.bytes("Picture", picture, 2);
        }
    }
}

// The fields of a FLAC picture block, from FLAC or from an Ogg comment.
void dumpPictureBlock(const TFlacTagCoverArtInfo& info, const QByteArray& picture, Out& out)
{
    // The depth is fixed at 2 because both callers have just printed a line at depth 1 that these
    // fields belong under: "Picture N:" in dumpFlac, the comment itself in dumpOgg.
    out.number("PictureType", info.PictureType, 2);
    out.field("MIMEType", info.MIMEType, 2);
    out.field("Description", info.Description, 2);
    out.number("Width", info.Width, 2);
    out.number("Height", info.Height, 2);
    out.bytes("Data", picture, 2);
}

void dumpFlac(const QString& path, Out& out)
{
    TFlacTag tag;
    out.load(tag, path);
    out.number("Container", tag.Container);
    out.number("SampleRate", tag.SampleRate);
    out.number("Channels", tag.Channels);
    out.number("BitsPerSample", tag.BitsPerSample);
    out.number("TotalSamples", tag.TotalSamples);
    out.number("Bitrate", tag.Bitrate);
    out.field("Vendor", tag.Vendor);
    for (const auto& c : tag.Comments)
        out.field(c->Name, c->GetAsText());
    for (int i = 0; i < tag.PictureCount(); ++i) {
        QByteArray picture;
        TFlacTagCoverArtInfo info;
        tag.GetCoverArt(i, picture, info);
        // Pictures are numbered from 1 in the output but from 0 in GetCoverArt, so index 0 prints
        // as "Picture 1:".
        out.line(QStringLiteral("Picture %1:").arg(i + 1));
        dumpPictureBlock(info, picture, out);
    }
    // Blocks kept without interpretation are shown by type number, size and first bytes, so that
    // their presence can still be checked.
    for (const auto& block : tag.OtherBlocks)
        out.bytes(QStringLiteral("Block %1").arg(block.BlockType), block.Data);
}

void dumpOgg(const QString& path, Out& out)
{
    TOpusTag tag;
    out.load(tag, path);
    out.number("StreamKind", tag.StreamKind);
    out.field("Vendor", tag.Vendor);
    for (int i = 0; i < tag.FrameCount(); ++i) {
        const auto& f = tag.Frames[static_cast<size_t>(i)];
        out.field(f->Name, f->GetAsText());
        QByteArray picture;
        TOpusVorbisCoverArtInfo info;
        // Both conditions must hold: a cover art comment that GetCoverArt cannot turn into a
        // picture shows only its text line.
        if (f->IsCoverArt() && tag.GetCoverArt(i, picture, info))
            dumpPictureBlock(info, picture, out);
    }
}

// ---- the merged result of the front end ----

void dumpMerged(const QString& path, Out& out)
{
    qm::tags::TTags tags;
    // The front end loads through several readers, so Out::load, which reports one reader and one
    // error, does not fit; the errors are printed per reader below.
    int result = tags.LoadFromFile(path);
    out.result(result, tags.Loaded);
    // Indexed by Format(), with two empty entries holding places 0 and 1, so format 5 gives
    // "id3v2". A format beyond 9 needs a new entry, or the lookup runs past the end.
    static const char* const kFormatNames[] = {"", "", "apev2", "flac", "id3v1", "id3v2", "mp4", "ogg", "wav", "wma"};
    for (const qm::tags::TTagReader* reader : tags.Readers())
        if (!reader->LastError.isEmpty())
            out.field(QStringLiteral("error %1").arg(QLatin1String(kFormatNames[reader->Format()])), reader->LastError);
    for (const auto& tag : tags.Tags) {
        out.field(QStringLiteral("tag ") + tag->Name, tag->Value);
        if (!tag->Language.isEmpty())
            out.field(QStringLiteral("language"), tag->Language, 2);
        if (!tag->Description.isEmpty())
            out.field(QStringLiteral("description"), tag->Description, 2);
        // Zero is treated as nothing to report, like the empty texts above, which keeps plain tags
        // to one line.
        if (tag->ExtTagType != 0)
            out.number(QStringLiteral("ext type"), tag->ExtTagType, 2);
    }
    for (const auto& picture : tags.CoverArts) {
        out.field(QStringLiteral("picture"), picture->Name);
        out.field(QStringLiteral("MIME"), picture->MIMEType, 2);
        out.number(QStringLiteral("type"), picture->CoverType, 2);
        out.number(QStringLiteral("format"), picture->PictureFormat, 2);
        out.field(QStringLiteral("description"), picture->Description, 2);
        // One known dimension is enough to print the line. When both are zero, the depth and
        // colour count are left out with them.
        if (picture->Width || picture->Height)
            out.line(QStringLiteral("size: %1 x %2, depth %3, colours %4")
                         .arg(picture->Width).arg(picture->Height).arg(picture->ColorDepth).arg(picture->ColorCount), 2);
        out.bytes(QStringLiteral("data"), picture->Stream, 2);
    }
}

// ---- the table ----

struct ReaderEntry {
    // Serves as the name accepted by --reader, the section header in the output and the entry in
    // the usage text, so renaming it changes all three.
    const char* name;
    std::function<void(const QString& path, Out& out)> dump;
};

// One line per reader, in the order the front end loads them.
const std::vector<ReaderEntry>& readers()
{
    // Built on the first call and then kept, so the returned reference stays valid. The order here
    // is also the order of the output.
    static const std::vector<ReaderEntry> table = {
        {"apev2", dumpApev2},
        {"flac", dumpFlac},
        {"id3v1", dumpId3v1},
        {"id3v2", dumpId3v2},
        {"mp4", dumpMp4},
        {"ogg", dumpOgg},
        {"wav", dumpWav},
        {"wma", dumpWma},
        // Last: what the program shows, all readers merged by priority.
        {"merged", dumpMerged},
    };
    return table;
}

int usage()
{
    QStringList names;
    // Taken from the table, so a new reader appears in the usage text without a change here.
    for (const auto& r : readers())
        names << r.name;
    std::fprintf(stderr, "usage: tagdump [--reader NAME[,NAME...]] FILE\nreaders: %s\n",
                 names.join(", ").toUtf8().constData());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QStringList only;
    // The option is recognised only in first place. The size check comes before args[0] and also
    // ensures that args[1] exists.
    if (args.size() >= 2 && args[0] == QLatin1String("--reader")) {
        // Empty parts are dropped, so "id3v1,,wav" gives two names. A list that ends up empty
        // selects every reader.
        only = args[1].split(',', Qt::SkipEmptyParts);
        args = args.mid(2);
    }
    if (args.size() != 1)
        return usage();
    // All names are checked before any reader runs, so a misspelt one leads to the usage text with
    // nothing on standard output.
    for (const QString& name : only) {
        bool known = false;
        for (const auto& r : readers())
            known = known || name == QLatin1String(r.name);
        if (!known)
            return usage();
    }
    Out out;
    // Walks the table and not the request, so "--reader wav,id3v1" still prints id3v1 first, and a
    // name given twice runs once.
    for (const auto& r : readers()) {
        if (!only.isEmpty() && !only.contains(QLatin1String(r.name)))
            continue;
        out.header(r.name);
        // Each dump function makes its own tag object and loads the file afresh, so no reader
        // depends on what an earlier one did.
        r.dump(args[0], out);
    }
    // A reader that fails does not change the exit code; its result and error lines tell. Only
    // wrong arguments return 1, through usage().
    return 0;
}
