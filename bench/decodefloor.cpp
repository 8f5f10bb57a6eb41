// The decode floor of the batch benchmark: a plain FFmpeg decode of the
// first seconds of every listed file, in this process, on a number of
// threads, with nothing else done to the samples. The batch mode's cold run
// is measured against it.
//   bench_decodefloor LIST [THREADS] [SECONDS]   (defaults: processors, 32)
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Decodes the first `seconds` of the file's best audio stream; false when it
// cannot be opened or decoded at all.
bool DecodeHead(const std::string& path, double seconds)
{
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return false;
    bool ok = false;
    AVCodecContext* dec = nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const AVCodec* codec = nullptr;
    int stream = -1;
    if (avformat_find_stream_info(fmt, nullptr) >= 0
        && (stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)) >= 0
        && (dec = avcodec_alloc_context3(codec)) != nullptr
        && avcodec_parameters_to_context(dec, fmt->streams[stream]->codecpar) >= 0) {
        dec->thread_count = 1;
        if (avcodec_open2(dec, codec, nullptr) >= 0 && dec->sample_rate > 0) {
            const int64_t wanted = static_cast<int64_t>(seconds * dec->sample_rate);
            int64_t decoded = 0;
            while (decoded < wanted && av_read_frame(fmt, pkt) >= 0) {
                if (pkt->stream_index == stream && avcodec_send_packet(dec, pkt) >= 0)
                    while (avcodec_receive_frame(dec, frame) == 0)
                        decoded += frame->nb_samples;
                av_packet_unref(pkt);
            }
            ok = decoded > 0;
        }
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_decodefloor LIST [THREADS] [SECONDS]\n");
        return 2;
    }
    std::vector<std::string> files;
    std::ifstream list(argv[1]);
    for (std::string line; std::getline(list, line);)
        if (!line.empty())
            files.push_back(line);
    const unsigned processors = std::thread::hardware_concurrency();
    const int threads = argc > 2 ? std::stoi(argv[2]) : static_cast<int>(processors ? processors : 1);
    const double seconds = argc > 3 ? std::stod(argv[3]) : 32.0;
    av_log_set_level(AV_LOG_FATAL);

    std::atomic<std::size_t> next{0};
    std::atomic<int> failed{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (std::size_t i; (i = next++) < files.size();)
                if (!DecodeHead(files[i], seconds))
                    ++failed;
        });
    for (std::thread& t : pool)
        t.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu files, %d threads, first %.0f s: %.2f s, %.1f files/s, %d failed\n", files.size(), threads,
                seconds, elapsed, files.size() / elapsed, failed.load());
    return failed == 0 ? 0 : 1;
}
