// Recordings of the decode-job and batch tests, made by
// tests/fixtures/make_batch_audio.sh once per build tree (every test runs in
// a process of its own) and again only when the script changes.
#pragma once

#include "core/scan/DFinder.h"
#include "core/scan/ScanGlobals.h"
#include "core/services/Log.h"
#include "core/fingerprint/QMMemPools.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

namespace batchtest {

// Recording A in every format (the WAV first), its silent-lead and quiet copies.
extern const QStringList kRecordingA;

// The folder of the recordings, made on first use.
QString FixtureDir();
// The path of one recording.
QString Fixture(const QString& name);

// A test that runs engine jobs in this process, as the program does: the
// recordings made, the global pools and finder in place, and a log in a
// scratch folder ("run.log", line mode as in a batch run).
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // The log's text so far.
    QString LogText() const;
    // Starts the log anew.
    void RestartLog();

    qmtest::ScratchDir m_dir;
    TLog m_log;
    TGlobalPools m_pools{2};
};

} // namespace batchtest
