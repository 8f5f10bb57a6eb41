// Short audio fixtures for the audio layer's tests, made at test time by the
// Debian encoders from one sox-made source (3 s, 44100 Hz, stereo, 16 bits).
#pragma once

#include "support/TestSupport.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace audiotest {

// Writes the 3-second stereo source "src.wav" into dir (once) and returns its path.
QString sourceWav(const qmtest::ScratchDir& dir);

// Runs one program; a failure is reported through the returned text (empty when fine).
QString make(const QString& program, const QStringList& args);

// Decodes a whole file through the 8000 Hz mono float mixer, as the
// fingerprint feed does. Fails the current test when the file does not open
// or a read fails; `readSizes` gets the byte count of every read.
std::vector<float> mixerSamples(const QString& path, std::vector<long long>* readSizes = nullptr);

} // namespace audiotest
