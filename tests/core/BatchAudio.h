// Recordings of the decode-job and batch tests, made by
// tests/fixtures/make_batch_audio.sh once per build tree (every test runs in
// a process of its own) and again only when the script changes.
#pragma once

#include <QString>
#include <QStringList>

namespace batchtest {

// Recording A in every format (the WAV first), its silent-lead and quiet copies.
extern const QStringList kRecordingA;

// The folder of the recordings, made on first use.
QString FixtureDir();
// The path of one recording.
QString Fixture(const QString& name);

} // namespace batchtest
