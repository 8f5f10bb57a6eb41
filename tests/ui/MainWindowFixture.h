// The fixture most window tests start from: the main window over a fresh
// settings store, error and confirm boxes answered by `host`, a scratch
// folder, and the window shown.
#pragma once

#include "UiTestSupport.h"

#include "platform/AudioLayer.h"
#include "support/TestSupport.h"
#include "ui/MainUnit.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

namespace uitest {

struct MainWindowTest : ::testing::Test {
    AnsweringHost host;
    qmtest::ScratchDir dir;
    std::unique_ptr<TMainForm> form;

    void SetUp() override
    {
        ClearStore();
        SetDialogHost(&host);
        audio::init();
        form = std::make_unique<TMainForm>();
        Prepare();
        form->show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        form.reset();
        SetDialogHost(nullptr);
    }
    // Runs before the window shows: how its dialogs are answered, its size.
    virtual void Prepare() {}
};

} // namespace uitest
