// The start of every window benchmark: a scratch settings store and XDG
// folders (never the user's), a QApplication, and a dialog host that answers
// every confirmation the same way so that nothing waits for a user.
#pragma once

#include "core/services/DialogHost.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

namespace qmbench {

class FixedAnswerBoxes : public TDialogHost {
public:
    explicit FixedAnswerBoxes(bool answer) : answer_(answer) {}
    void ShowErrorBox(const QString&) override {}
    bool ConfirmBox(const QString&) override { return answer_; }

private:
    bool answer_;
};

inline int RunWindowBenchmarks(int argc, char** argv, bool confirmAnswer)
{
    QTemporaryDir home;
    qputenv("QUAVERMINT_REGISTRY_FILE", (home.path() + QStringLiteral("/registry.reg")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    qputenv("XDG_CACHE_HOME", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    FixedAnswerBoxes boxes(confirmAnswer);
    SetDialogHost(&boxes);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    SetDialogHost(nullptr);
    return 0;
}

} // namespace qmbench
