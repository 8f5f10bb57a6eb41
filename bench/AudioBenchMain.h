// The body of a benchmark program that decodes audio: the audio layer is
// started before the benchmarks run and stopped after them, and an argument
// Google Benchmark does not know fails the run instead of being ignored.
#pragma once

#include "platform/AudioLayer.h"

#include <benchmark/benchmark.h>

namespace qmbench {

inline int RunAudioBenchmarks(int argc, char** argv)
{
    audio::init();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    audio::free();
    return 0;
}

} // namespace qmbench
