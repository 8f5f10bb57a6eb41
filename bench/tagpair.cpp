// Tag pair benchmarks: one "Similar ID3 Tags" pair whose texts are long
// random letters (150,000 and 8 Mi, as a 16 MB frame holds), on the title
// alone and on all four kinds at once, at threshold 50 and at threshold 1
// (where the most of the distance is needed); the same for a pair of copies
// of one long text that differ in a letter every 15,000 (a pair that costs
// about the most work there is to settle); and the time a Stop takes in a tag scan of three
// files whose titles are 150,000 letters, from Stop to the end of the scan.
#include "core/scan/Comparer.h"
#include "core/scan/DFinder.h"
#include "core/scan/DFinderThread.h"
#include "core/scan/DImage.h"
#include "core/scan/ScanGlobals.h"
#include "core/scan/ScanHost.h"
#include "platform/AudioLayer.h"

#include <QFile>

#include "AudioBenchMain.h"
#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <thread>

namespace {

QString RandomLetters(std::mt19937& random, qsizetype count)
{
    QString text(count, Qt::Uninitialized);
    for (QChar& c : text)
        c = QChar(char16_t(u'a' + random() % 26));
    return text;
}

std::unique_ptr<TDImage> TaggedFile(std::mt19937& random, qsizetype length)
{
    auto f = std::make_unique<TDImage>("/m/", "f.mp3", 1, FILETIME{}, FILETIME{}, FILETIME{});
    f->FTitle = RandomLetters(random, length);
    f->FArtist = RandomLetters(random, length);
    f->FAlbum = RandomLetters(random, length);
    f->FGenre = RandomLetters(random, length);
    f->FHasTitle = f->FHasArtist = f->FHasAlbum = f->FHasGenre = true;
    return f;
}

// One pair compared again and again; arguments: text length, threshold,
// kinds (1: title; 15: all four).
void ComparePairRepeatedly(benchmark::State& state, const TDImage& a, const TDImage& b)
{
    TTagCompareOptions options;
    options.TagTypes = static_cast<int>(state.range(2));
    options.TitleSimilarity = options.ArtistSimilarity = options.AlbumSimilarity = options.GenreSimilarity =
        static_cast<float>(state.range(1));
    int matched = 0;
    for (auto _ : state) {
        TTagSimilarities s;
        matched = CompareTags(a, b, options, s);
        benchmark::DoNotOptimize(s);
    }
    state.counters["matched"] = matched;
}

void BM_TagPairLongTexts(benchmark::State& state)
{
    std::mt19937 random(81);
    const auto a = TaggedFile(random, state.range(0));
    const auto b = TaggedFile(random, state.range(0));
    ComparePairRepeatedly(state, *a, *b);
}
BENCHMARK(BM_TagPairLongTexts)
    ->Args({150000, 50, 1})
    ->Args({150000, 1, 1})
    ->Args({150000, 1, 15})
    ->Args({8 << 20, 1, 15})
    ->Unit(benchmark::kMillisecond);

// The second file's texts are the first's with a letter changed every 15,000.
void BM_TagPairLongCopies(benchmark::State& state)
{
    std::mt19937 random(81);
    const auto a = TaggedFile(random, state.range(0));
    auto b = TaggedFile(random, 0);
    b->FTitle = a->FTitle;
    b->FArtist = a->FArtist;
    b->FAlbum = a->FAlbum;
    b->FGenre = a->FGenre;
    for (QString* text : {&b->FTitle, &b->FArtist, &b->FAlbum, &b->FGenre})
        for (qsizetype at = 3000; at < text->size(); at += 15000)
            (*text)[at] = QChar(char16_t(u'a' + ((*text)[at].unicode() - u'a' + 1) % 26));
    ComparePairRepeatedly(state, *a, *b);
}
BENCHMARK(BM_TagPairLongCopies)
    ->Args({150000, 50, 1})
    ->Args({150000, 1, 15})
    ->Args({8 << 20, 1, 15})
    ->Unit(benchmark::kMillisecond);

// A mono 8-bit WAV of one second at 8000 Hz: what the scan opens as audio.
void WriteWav(const QString& path)
{
    const quint32 samples = 8000;
    QByteArray bytes;
    const auto le32 = [&bytes](quint32 v) {
        for (int i = 0; i < 4; ++i)
            bytes.append(char((v >> (8 * i)) & 0xFF));
    };
    const auto le16 = [&bytes](quint16 v) {
        bytes.append(char(v & 0xFF));
        bytes.append(char(v >> 8));
    };
    bytes.append("RIFF");
    le32(36 + samples);
    bytes.append("WAVEfmt ");
    le32(16);
    le16(1);
    le16(1);
    le32(8000);
    le32(8000);
    le16(1);
    le16(8);
    bytes.append("data");
    le32(samples);
    for (quint32 i = 0; i < samples; ++i)
        bytes.append(char(128 + ((i / 8) % 2 ? 40 : -40)));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// Stop as soon as the scan compares, in a scan whose pairs of 150,000-letter
// titles each took most of a minute when compared whole.
void BM_TagScanStop(benchmark::State& state)
{
    BenchScratch scratch;
    const QString folder = scratch.dir.path() + "/tags";
    QDir().mkpath(folder);
    std::mt19937 random(150000);
    std::map<QString, QString> titles;
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
        WriteWav(folder + "/" + name);
        titles[name] = RandomLetters(random, 150000);
    }
    TScanOptions options;
    options.FindMode = fmSimilarTags;
    options.FileMasks = {QStringLiteral("*.wav")};
    options.Tags.TagTypes = tkTitle;
    options.Tags.TitleSimilarity = 50;
    options.ReadTags = [&titles](TDImage& f) {
        f.FTitle = titles.at(f.FFileName);
        f.FHasTitle = true;
    };
    TNullScanHost host;
    double stopToEndMs = 0;
    for (auto _ : state) {
        Finder = std::make_unique<TDFinder>();
        Finder->AddFolder(folder + u'/');
        TDFinderThread thread(host, options);
        thread.Start();
        while (!thread.Finished() && Finder->FPhase < spComparing)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        const auto stop = std::chrono::steady_clock::now();
        AbortScan = true;
        thread.WaitFor();
        stopToEndMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stop).count();
        Finder.reset();
    }
    state.counters["stop_to_end_ms"] = stopToEndMs;
}
BENCHMARK(BM_TagScanStop)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return qmbench::RunAudioBenchmarks(argc, argv);
}
