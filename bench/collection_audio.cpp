// Writes the distinct recordings of the collection benchmark (bench/
// collection.sh): each a WAVE file of 8 kHz mono 8-bit sound whose chord of
// three tones changes every second, the tones and their levels drawn from a
// generator seeded with the file's number, so that no two files sound alike.
//
//   bench_collection_audio OUTDIR FIRST COUNT [SECONDS]
//
// Files are named r000123.wav after their number. Nothing here is a test.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 8000;

std::uint64_t splitmix(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double uniform(std::uint64_t& state)
{
    return double(splitmix(state) >> 11) / double(std::uint64_t(1) << 53);
}

void put32(std::string& s, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s += char((v >> (8 * i)) & 0xFF);
}

void put16(std::string& s, std::uint16_t v)
{
    s += char(v & 0xFF);
    s += char(v >> 8);
}

bool writeRecording(const std::string& path, std::uint64_t number, int seconds)
{
    const std::uint32_t samples = std::uint32_t(kRate * seconds);
    std::string file;
    file.reserve(44 + samples);
    file += "RIFF";
    put32(file, 36 + samples);
    file += "WAVEfmt ";
    put32(file, 16);
    put16(file, 1);       // PCM
    put16(file, 1);       // mono
    put32(file, kRate);
    put32(file, kRate);   // bytes per second
    put16(file, 1);       // block align
    put16(file, 8);       // unsigned 8-bit
    file += "data";
    put32(file, samples);

    std::uint64_t rng = number * 0x2545F4914F6CDD1Dull + 1;
    double phase[3] = {0, 0, 0};
    double step[3] = {0, 0, 0};
    double level[3] = {0, 0, 0};
    for (std::uint32_t i = 0; i < samples; ++i) {
        if (i % kRate == 0) {
            for (int k = 0; k < 3; ++k) {
                step[k] = 2 * M_PI * (80.0 + 3700.0 * uniform(rng)) / kRate;
                level[k] = 0.05 + 0.25 * uniform(rng);
            }
        }
        double v = 0;
        for (int k = 0; k < 3; ++k) {
            phase[k] += step[k];
            v += level[k] * std::sin(phase[k]);
        }
        v += 0.02 * (uniform(rng) - 0.5);
        const long q = std::lround(128.0 + 127.0 * std::fmax(-1.0, std::fmin(1.0, v)));
        file += char(std::uint8_t(q));
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_collection_audio OUTDIR FIRST COUNT [SECONDS]\n");
        return 1;
    }
    const std::string dir = argv[1];
    const long first = std::atol(argv[2]);
    const long count = std::atol(argv[3]);
    const int seconds = argc > 4 ? std::atoi(argv[4]) : 32;
    char name[32];
    for (long n = first; n < first + count; ++n) {
        std::snprintf(name, sizeof name, "/r%06ld.wav", n);
        if (!writeRecording(dir + name, std::uint64_t(n), seconds)) {
            std::fprintf(stderr, "cannot write %s%s\n", dir.c_str(), name);
            return 1;
        }
    }
    return 0;
}
