// The real main window for tests of its Preview page: answered dialogs, a
// fresh settings store, one results group of given files, and a row
// selected the way a click selects it.
#pragma once

#include "MainWindowFixture.h"

#include "core/scan/DFinder.h"
#include "core/scan/DImage.h"
#include "core/services/SettingsUnit.h"
#include "platform/AudioLayer.h"
#include "support/TestSupport.h"
#include "ui/GridSeam.h"
#include "ui/MainUnit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>

#include <memory>

namespace uitest {

struct PreviewWindow : MainWindowTest {
    TGridSeam* grid = nullptr;
    TGridSeam* tags = nullptr;

    void Prepare() override { form->resize(1200, 800); }
    void SetUp() override
    {
        MainWindowTest::SetUp();
        grid = form->DupGrid();
        tags = form->TagsGrid();
        AppSettings->RemoveSingleFileGroups = false;
        form->findChild<QCheckBox*>("ContPlayback")->setChecked(false);
    }
    // One group of the given files, in this order.
    void Show(const QStringList& paths)
    {
        auto g = std::make_unique<TDGroup>();
        g->FGroupNumber = 1;
        for (const QString& path : paths) {
            const QFileInfo info(path);
            Finder->FFiles.push_back(
                std::make_unique<TDImage>(info.path(), info.fileName(), info.size(), FILETIME{}, FILETIME{}, FILETIME{}));
            Finder->FFiles.back()->FGroup = g.get();
            g->Add(Finder->FFiles.back().get());
        }
        Finder->FGroups.push_back(std::move(g));
        form->DoAutoSelect2();
    }
    // Selects a row as a click does and lets the probe and tag load run.
    void Select(int row)
    {
        grid->SetFocusedRow(row);
        grid->SelectRows({row});
        form->LoadSelectedFile();
    }
    // The first tag row of that name (and value, when one is given); -1 when none.
    int RowOf(const QString& name, const QString& value = QString()) const
    {
        for (int r = 0; r < tags->RowCount(); ++r)
            if (tags->Cell(0, r).toString() == name && (value.isNull() || tags->Cell(1, r).toString() == value))
                return r;
        return -1;
    }
};

} // namespace uitest
