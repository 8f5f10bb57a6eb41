// Tag reading as the scan does it: TTags loads 5,000 generated files across
// formats (one in twenty with a 200 KB cover, one in a hundred with three), warm cache,
// and reports files per second, bytes read per file and peak memory; and
// crafted files of 100,000 items, whose merge must stay linear, and whose
// open as audio must not stall in FFmpeg's own comment parser.
//
// Needs ffmpeg and python3 with mutagen (as the tests do). The files are
// made once per run in a temporary folder.
#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include "platform/AudioLayer.h"
#include "tags/Tags.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>


#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kFileCount = 5000;
constexpr int kCoverBytes = 200 * 1024;
constexpr int kCraftedItems = 100000;

// Writes one tagged template per format and cover count; the files of the
// run are copies of them.
const char* const kTemplateScript = R"(
import os, subprocess, sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TCON, TRCK, COMM, APIC, Encoding
from mutagen.apev2 import APEv2
from mutagen.mp4 import MP4, MP4Cover
from mutagen.asf import ASF, ASFByteArrayAttribute
from mutagen.flac import FLAC, Picture
from mutagen.oggvorbis import OggVorbis
from mutagen.oggopus import OggOpus
import base64, struct
out = sys.argv[1]
cover = b"\xff\xd8\xff\xe0" + os.urandom(200 * 1024 - 4)
codecs = {"mp3": "libmp3lame", "m4a": "aac", "wma": "wmav2", "flac": "flac", "ogg": "libvorbis", "opus": "libopus",
          "wav": "pcm_s16le"}
for ext, codec in codecs.items():
    base = os.path.join(out, "base." + ext)
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                    "-ar", "48000", "-c:a", codec, base], check=True)
    for covers in (0, 1, 3):
        path = os.path.join(out, "t%d.%s" % (covers, ext))
        open(path, "wb").write(open(base, "rb").read())
        title, artist, album, genre = "Title of %s %d" % (ext, covers), "Some Artist", "Some Album", "Rock"
        if ext == "mp3":
            t = ID3()
            t.add(TIT2(encoding=Encoding.UTF8, text=[title])); t.add(TPE1(encoding=Encoding.UTF8, text=[artist]))
            t.add(TALB(encoding=Encoding.UTF8, text=[album])); t.add(TCON(encoding=Encoding.UTF8, text=[genre]))
            t.add(TRCK(encoding=Encoding.UTF8, text=["3/12"]))
            t.add(COMM(encoding=Encoding.UTF8, lang="eng", desc="", text=["comment"]))
            for k in range(covers):
                t.add(APIC(encoding=Encoding.UTF8, mime="image/jpeg", type=3 + k, desc="c%d" % k, data=cover))
            t.save(path, v1=2)
            a = APEv2(); a["Title"] = title; a["Track"] = "3/12"; a.save(path)
        elif ext == "m4a":
            f = MP4(path)
            f["\xa9nam"] = [title]; f["\xa9ART"] = [artist]; f["\xa9alb"] = [album]; f["\xa9gen"] = [genre]
            f["trkn"] = [(3, 12)]
            if covers: f["covr"] = [MP4Cover(cover, MP4Cover.FORMAT_JPEG)] * covers
            f.save()
        elif ext == "wav":
            # RIFF INFO items; WAVE files carry no pictures here.
            subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", base, "-c", "copy", "-metadata", "title=" + title,
                            "-metadata", "artist=" + artist, "-metadata", "album=" + album,
                            "-metadata", "genre=" + genre, path], check=True)
        elif ext == "wma":
            f = ASF(path)
            f["Title"] = [title]; f["Author"] = [artist]; f["WM/AlbumTitle"] = [album]; f["WM/Genre"] = [genre]
            f["WM/TrackNumber"] = ["3"]
            if covers:
                pic = struct.pack("<bI", 3, len(cover)) + "image/jpeg\0".encode("utf-16-le") + "\0".encode("utf-16-le") + cover
                f["WM/Picture"] = [ASFByteArrayAttribute(pic)] * covers
            f.save()
        else:
            f = {"flac": FLAC, "ogg": OggVorbis, "opus": OggOpus}[ext](path)
            f["TITLE"] = title; f["ARTIST"] = artist; f["ALBUM"] = album; f["GENRE"] = genre; f["TRACKNUMBER"] = "3/12"
            pics = []
            for k in range(covers):
                p = Picture(); p.type = 3 + k; p.mime = "image/jpeg"; p.data = cover
                pics.append(p)
            if ext == "flac":
                for p in pics: f.add_picture(p)
            elif pics:
                f["METADATA_BLOCK_PICTURE"] = [base64.b64encode(p.write()).decode() for p in pics]
            f.save()
)";

uint64_t bytesReadByProcess()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

struct GeneratedFiles {
    std::unique_ptr<QTemporaryDir> dir = std::make_unique<QTemporaryDir>();
    std::vector<QString> paths;
    QString error;
};

const GeneratedFiles& generatedFiles()
{
    static const GeneratedFiles files = [] {
        GeneratedFiles g;
        const QString root = g.dir->path();
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kTemplateScript), root});
        if (!python.waitForFinished(600000) || python.exitCode() != 0) {
            g.error = QStringLiteral("template script failed: ") + QString::fromUtf8(python.readAllStandardError());
            return g;
        }
        const QStringList exts = {"mp3", "m4a", "wma", "flac", "ogg", "opus", "wav"};
        for (int k = 0; k < kFileCount; ++k) {
            // One file in twenty has a cover, one in a hundred three.
            const int covers = k % 20 == 3 ? 1 : (k % 100 == 7 ? 3 : 0);
            const QString ext = exts[k % exts.size()];
            const QString path = QStringLiteral("%1/f%2.%3").arg(root).arg(k, 5, 10, QChar('0')).arg(ext);
            QFile::copy(QStringLiteral("%1/t%2.%3").arg(root).arg(covers).arg(ext), path);
            g.paths.push_back(path);
        }
        return g;
    }();
    return files;
}

void BM_LoadGeneratedFiles(benchmark::State& state)
{
    const GeneratedFiles& files = generatedFiles();
    if (!files.error.isEmpty()) {
        state.SkipWithError(files.error.toStdString().c_str());
        return;
    }
    qm::tags::TTags tags;
    for (const QString& p : files.paths)   // warm the page cache
        tags.LoadFromFile(p);
    int64_t loaded = 0, tagCount = 0;
    const uint64_t before = bytesReadByProcess();
    for (auto _ : state) {
        for (const QString& p : files.paths) {
            tags.LoadFromFile(p);
            loaded += tags.Loaded;
            tagCount += tags.Count();
            benchmark::DoNotOptimize(tags.GetTag(u"TITLE"));
        }
    }
    const double fileLoads = static_cast<double>(state.iterations()) * static_cast<double>(files.paths.size());
    state.counters["files_per_s"] = benchmark::Counter(fileLoads, benchmark::Counter::kIsRate);
    state.counters["KiB_read_per_file"] = static_cast<double>(bytesReadByProcess() - before) / fileLoads / 1024.0;
    state.counters["loaded_share"] = static_cast<double>(loaded) / fileLoads;
    state.counters["tags_per_file"] = static_cast<double>(tagCount) / fileLoads;
    state.counters["peak_RSS_MiB"] = peakRssMiB();
}
BENCHMARK(BM_LoadGeneratedFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// An ID3v2.3 frame of the given identifier.
QByteArray frame(const char* id, const QByteArray& data)
{
    QByteArray out(id, 4);
    const auto size = static_cast<uint32_t>(data.size());
    out += char(size >> 24);
    out += char(size >> 16);
    out += char(size >> 8);
    out += char(size);
    out += QByteArray(2, '\0');
    return out + data;
}

QByteArray le32(uint32_t v)
{
    QByteArray out;
    for (int k = 0; k < 4; ++k)
        out += char((v >> (8 * k)) & 0xFF);
    return out;
}

QByteArray id3v2Tag(const QByteArray& body)
{
    const auto size = static_cast<uint32_t>(body.size());
    QByteArray out("ID3\x03\x00\x00", 6);
    out += char((size >> 21) & 0x7F);
    out += char((size >> 14) & 0x7F);
    out += char((size >> 7) & 0x7F);
    out += char(size & 0x7F);
    return out + body;
}

// Worst cases for the merge: 100,000 ID3v2 frames, user texts under 1,000
// names (so every name recurs), text frames, and track numbers that split
// and delete the previous total each time; the same user texts with
// 100,000 APEv2 items behind the audio.
QString craftedFile(QTemporaryDir& dir, const char* kind)
{
    QByteArray body;
    for (int k = 0; k < kCraftedItems; ++k) {
        if (std::string(kind) == "splits")
            body += frame("TRCK", QByteArray("\0", 1) + QByteArray::number(k) + "/12");
        else if (k % 2)
            body += frame("TXXX", QByteArray("\0", 1) + "NAME" + QByteArray::number(k % 1000) + '\0' + "value");
        else
            body += frame("TIT2", QByteArray("\0", 1) + "title " + QByteArray::number(k));
    }
    QByteArray ape;
    if (std::string(kind) == "ape") {
        // Then as many APEv2 items under the same names and track numbers
        // that split, imported before the ID3v2 frames drop them.
        QByteArray items;
        for (int k = 0; k < kCraftedItems; ++k) {
            // Even items take the names of the user texts (odd numbers).
            const QByteArray key = k % 2 ? "TRACK" : "NAME" + QByteArray::number((k + 1) % 1000);
            const QByteArray value = k % 2 ? QByteArray::number(k) + "/12" : QByteArray("value");
            items += le32(uint32_t(value.size())) + le32(0) + key + '\0' + value;
        }
        ape = items + "APETAGEX" + le32(2000) + le32(uint32_t(items.size() + 32)) + le32(kCraftedItems) + le32(0)
              + QByteArray(8, '\0');
    }
    const QString path = dir.filePath(QString::fromLatin1(kind) + ".mp3");
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(id3v2Tag(body) + QByteArray(4096, '\0') + ape);
    return path;
}

void BM_LoadCraftedFile(benchmark::State& state, const char* kind)
{
    QTemporaryDir dir;
    const QString path = craftedFile(dir, kind);
    qm::tags::TTags tags;
    for (auto _ : state) {
        tags.LoadFromFile(path);
        benchmark::DoNotOptimize(tags.Count());
    }
    state.counters["tags"] = tags.Count();
}
BENCHMARK_CAPTURE(BM_LoadCraftedFile, UserTextsAndTitles, "mixed")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadCraftedFile, TrackSplits, "splits")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadCraftedFile, ApeItemsUnderID3v2, "ape")->Unit(benchmark::kMillisecond);

// The shape that made every split renumber the whole list and every held-back
// reader delete walk every item: half the items are totals ("TOTALTRACKS=k"),
// then as many track numbers that split ("TRACK=1/2"), each split deleting the
// first total left. APEv2 items are written here; FLAC and Ogg Vorbis comments
// by mutagen into a file made by ffmpeg, in the order given.
const char* const kSplitsScript = R"(
import subprocess, sys
from mutagen.flac import FLAC
from mutagen.oggvorbis import OggVorbis
kind, items, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.2",
                "-c:a", "flac" if kind == "flac" else "libvorbis", path], check=True)
f = FLAC(path) if kind == "flac" else OggVorbis(path)
f.clear()
f.tags.extend([("TOTALTRACKS", str(k)) for k in range(items // 2)])
f.tags.extend([("TRACK", "1/2")] * (items - items // 2))
f.save()
)";

QString totalsThenSplitsFile(QTemporaryDir& dir, const char* kind, int items, QString* error)
{
    if (std::string(kind) == "ape") {
        QByteArray body;
        for (int k = 0; k < items; ++k) {
            const bool total = k < items / 2;
            const QByteArray key = total ? "TOTALTRACKS" : "TRACK";
            const QByteArray value = total ? QByteArray::number(k) : QByteArray("1/2");
            body += le32(uint32_t(value.size())) + le32(0) + key + '\0' + value;
        }
        const QString path = dir.filePath(QStringLiteral("splits.mp3"));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray(4096, '\0') + body + "APETAGEX" + le32(2000) + le32(uint32_t(body.size() + 32))
                    + le32(uint32_t(items)) + le32(0) + QByteArray(8, '\0'));
        return path;
    }
    if (std::string(kind) == "wav") {
        // RIFF INFO has no total of its own: every "ITRK" item that splits
        // deletes the total the one before it added.
        QByteArray info = "INFO";
        for (int k = 0; k < items; ++k)
            info += "ITRK" + le32(4) + QByteArray("1/2\0", 4);
        const auto chunk = [](const QByteArray& id, const QByteArray& body) {
            return id + le32(uint32_t(body.size())) + body;
        };
        const QByteArray body = "WAVE" + chunk("fmt ", QByteArray::fromHex("01000100401f0000401f000001000800"))
                                + chunk("LIST", info) + chunk("data", QByteArray(8000, '\x80'));
        const QString path = dir.filePath(QStringLiteral("splits.wav"));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write("RIFF" + le32(uint32_t(body.size())) + body);
        return path;
    }
    const QString path = dir.filePath(QStringLiteral("splits.") + QString::fromLatin1(kind));
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kSplitsScript),
                                                      QString::fromLatin1(kind), QString::number(items), path});
    if (!python.waitForFinished(600000) || python.exitCode() != 0)
        *error = QStringLiteral("splits script failed: ") + QString::fromUtf8(python.readAllStandardError());
    return path;
}

// The benchmark's file of state.range(0) items; empty (and the benchmark
// skipped) when it could not be made.
QString totalsThenSplitsFile(benchmark::State& state, QTemporaryDir& dir, const char* kind)
{
    QString error;
    const QString path = totalsThenSplitsFile(dir, kind, static_cast<int>(state.range(0)), &error);
    if (error.isEmpty())
        return path;
    state.SkipWithError(error.toStdString().c_str());
    return {};
}

void BM_LoadTotalsThenSplits(benchmark::State& state, const char* kind)
{
    QTemporaryDir dir;
    const QString path = totalsThenSplitsFile(state, dir, kind);
    if (path.isEmpty())
        return;
    qm::tags::TTags tags;
    for (auto _ : state) {
        tags.LoadFromFile(path);
        benchmark::DoNotOptimize(tags.Count());
    }
    state.counters["tags"] = tags.Count();
    state.counters["file_MB"] = static_cast<double>(QFileInfo(path).size()) / 1e6;
}
BENCHMARK_CAPTURE(BM_LoadTotalsThenSplits, Ape, "ape")->Arg(16000)->Arg(kCraftedItems)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadTotalsThenSplits, Flac, "flac")->Arg(16000)->Arg(kCraftedItems)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadTotalsThenSplits, OggVorbis, "ogg")->Arg(16000)->Arg(kCraftedItems)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadTotalsThenSplits, WavInfo, "wav")->Arg(16000)->Arg(kCraftedItems)->Unit(benchmark::kMillisecond);

// The same files opened as audio, as the scan's attribute read, a decode job
// and the preview do: FFmpeg's own comment parser must not see the items.
void BM_OpenTotalsThenSplitsAsAudio(benchmark::State& state, const char* kind)
{
    QTemporaryDir dir;
    const QString path = totalsThenSplitsFile(state, dir, kind);
    if (path.isEmpty())
        return;
    for (auto _ : state) {
        auto stream = audio::AudioStream::open(path, audio::kUnicode | audio::kStreamDecode);
        if (!stream) {
            state.SkipWithError("open failed");
            return;
        }
        benchmark::DoNotOptimize(stream->lengthBytes());
    }
    state.counters["file_MB"] = static_cast<double>(QFileInfo(path).size()) / 1e6;
}
BENCHMARK_CAPTURE(BM_OpenTotalsThenSplitsAsAudio, Flac, "flac")->Arg(kCraftedItems)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OpenTotalsThenSplitsAsAudio, OggVorbis, "ogg")->Arg(kCraftedItems)->Unit(benchmark::kMillisecond);

// A FLAC file whose comment block holds state.range(0) comments of distinct
// names ("AAAAA=v", "AAAAB=v", ...): 1.3 million of them make a 14 MB tag.
// Before each name had a list of its own in the merge's index this took half
// a minute and 1.5 GB; the reader now refuses more items than one load keeps,
// so the larger count costs almost nothing and the smaller shows what a
// tag of as many items as are read costs. Peak RSS is the process's, so run
// this case alone (--benchmark_filter=BM_LoadDistinctNames).
QString distinctNamesFlac(QTemporaryDir& dir, int64_t count)
{
    QByteArray comments = le32(6) + "vendor" + le32(uint32_t(count));
    comments.reserve(qsizetype(count) * 11 + 20);
    char name[8] = {'A', 'A', 'A', 'A', 'A', '=', 'v', '\0'};
    for (int64_t k = 0; k < count; ++k) {
        int64_t n = k;
        for (int c = 4; c >= 0; --c, n /= 26)
            name[c] = char('A' + n % 26);
        comments += le32(7);
        comments.append(name, 7);
    }
    const auto header = [](uint8_t type, qsizetype length) {
        QByteArray h(4, '\0');
        h[0] = char(type);
        h[1] = char((length >> 16) & 0xFF);
        h[2] = char((length >> 8) & 0xFF);
        h[3] = char(length & 0xFF);
        return h;
    };
    // 4096-sample blocks, 44100 Hz, two channels of 16 bits.
    const QByteArray streamInfo = QByteArray::fromHex("10001000000000000000" "0ac442f000000000") + QByteArray(16, '\0');
    const QString path = dir.filePath(QStringLiteral("names.flac"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("fLaC" + header(0, streamInfo.size()) + streamInfo + header(0x84, comments.size()) + comments
                + QByteArray(4096, '\0'));
    return path;
}

// Loads a crafted file over and over; reports its tags, whether the reader
// of `format` took it, its size and how far the peak RSS grew.
void loadCraftedFile(benchmark::State& state, const QString& path, qm::tags::TTagFormat format,
                     const char* loadedCounter)
{
    const double before = peakRssMiB();
    qm::tags::TTags tags;
    for (auto _ : state) {
        tags.LoadFromFile(path);
        benchmark::DoNotOptimize(tags.Count());
    }
    state.counters["tags"] = tags.Count();
    state.counters[loadedCounter] = tags.Reader(format)->Loaded;
    state.counters["file_MB"] = static_cast<double>(QFileInfo(path).size()) / 1e6;
    state.counters["peak_RSS_growth_MiB"] = peakRssMiB() - before;
}

void BM_LoadDistinctNames(benchmark::State& state)
{
    QTemporaryDir dir;
    loadCraftedFile(state, distinctNamesFlac(dir, state.range(0)), qm::tags::tfFlac, "flac_loaded");
}
BENCHMARK(BM_LoadDistinctNames)->Arg(1300000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A WMA header of state.range(0) string attributes of distinct names
// ("A0000000", ...), in Extended Content Description objects of at most
// 65,535 each (their count is 16-bit): a million of them make a 28 MB
// header. The attributes were once all built before any limit applied, a
// quarter of a gigabyte for a million; a load now stops past the items one
// load keeps. Peak RSS is the process's, so run this case alone
// (--benchmark_filter=BM_LoadManyAsfAttributes).
QString manyAsfAttributesFile(QTemporaryDir& dir, int64_t count)
{
    const auto le16 = [](uint32_t v) { return QByteArray(1, char(v & 0xFF)) + char((v >> 8) & 0xFF); };
    const auto le64 = [](uint64_t v) {
        QByteArray out;
        for (int k = 0; k < 8; ++k)
            out += char((v >> (8 * k)) & 0xFF);
        return out;
    };
    const QByteArray headerGuid = QByteArray::fromHex("3026b2758e66cf11a6d900aa0062ce6c");
    const QByteArray extendedGuid = QByteArray::fromHex("40a4d0d207e3d21197f000a0c95ea850");
    QByteArray objects;
    uint32_t objectCount = 0;
    for (int64_t first = 0; first < count; first += 65535) {
        const int64_t n = std::min<int64_t>(65535, count - first);
        QByteArray body = le16(uint32_t(n));
        body.reserve(qsizetype(n) * 26 + 2);
        for (int64_t k = first; k < first + n; ++k) {
            const QByteArray name = QStringLiteral("A%1").arg(k, 7, 10, QChar('0')).toUtf8();
            QByteArray utf16;
            for (char c : name)
                utf16 += QByteArray(1, c) + '\0';
            utf16 += QByteArray(2, '\0');
            body += le16(uint32_t(utf16.size())) + utf16 + le16(0) + le16(4) + QByteArray("v\0\0\0", 4);
        }
        objects += extendedGuid + le64(uint64_t(body.size()) + 24) + body;
        ++objectCount;
    }
    const QString path = dir.filePath(QStringLiteral("many.wma"));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(headerGuid + le64(uint64_t(objects.size()) + 30) + le32(objectCount) + QByteArray("\x01\x02", 2)
                + objects + QByteArray(4096, '\0'));
    return path;
}

void BM_LoadManyAsfAttributes(benchmark::State& state)
{
    QTemporaryDir dir;
    loadCraftedFile(state, manyAsfAttributesFile(dir, state.range(0)), qm::tags::tfWMA, "wma_loaded");
}
BENCHMARK(BM_LoadManyAsfAttributes)->Arg(1000000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// How long a load of as many distinct names as are read takes to end once
// the scan's Stop sets the flag state.range(0) ms after it began: the worst
// of the runs, 0 when every load ended first.
// Texts of millions of zero bytes: an ID3v2 title frame (4 MB) and user
// text (16.9 MB), whose zero bytes are a million empty values each, and an
// APEv2 text of 16 MiB of zero bytes, one value of U+0000 characters. The
// ID3v2 frames took 48 s and 700 MB, and 35 to 66 s and 2.8 GB, before
// their lines were counted against the limit on items. Run each case alone
// for its peak RSS (--benchmark_filter=BM_LoadZeroByteTexts/0).
QString zeroByteTextFile(QTemporaryDir& dir, int64_t kind)
{
    QByteArray bytes;
    if (kind == 0)
        bytes = id3v2Tag(frame("TIT2", QByteArray(4 << 20, '\0')));
    else if (kind == 1)
        bytes = id3v2Tag(frame("TXXX", QByteArray("\0Desc\0", 6) + QByteArray(16900000, '\0')));
    bytes += QByteArray(4096, '\0');
    if (kind == 2) {
        const QByteArray item = le32(16u << 20) + le32(0) + "Title" + '\0' + QByteArray(16 << 20, '\0');
        bytes += item + "APETAGEX" + le32(2000) + le32(uint32_t(item.size() + 32)) + le32(1) + le32(0)
                 + QByteArray(8, '\0');
    }
    const QString path = dir.filePath(QStringLiteral("zeros%1.mp3").arg(kind));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

void BM_LoadZeroByteTexts(benchmark::State& state)
{
    QTemporaryDir dir;
    loadCraftedFile(state, zeroByteTextFile(dir, state.range(0)),
                    state.range(0) == 2 ? qm::tags::tfAPEv2 : qm::tags::tfID3v2, "loaded");
}
BENCHMARK(BM_LoadZeroByteTexts)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StopWhileLoading(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = distinctNamesFlac(dir, qm::tags::TTagReader::kMaxLoadedItems);
    std::atomic<bool> stop{false};
    qm::tags::TTags tags;
    tags.StopFlag = &stop;
    double worstMs = 0;
    for (auto _ : state) {
        stop = false;
        std::chrono::steady_clock::time_point setAt;
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(state.range(0)));
            setAt = std::chrono::steady_clock::now();
            stop = true;
        });
        tags.LoadFromFile(path);
        const auto returned = std::chrono::steady_clock::now();
        stopper.join();
        if (returned > setAt)
            worstMs = std::max(worstMs, std::chrono::duration<double, std::milli>(returned - setAt).count());
    }
    state.counters["worst_stop_latency_ms"] = worstMs;
}
BENCHMARK(BM_StopWhileLoading)->Arg(10)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
