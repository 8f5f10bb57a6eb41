// A test that runs another test of the same program in a child process (in
// a private mount namespace, or as the user nobody) and takes the child's
// outcome as its own.
#pragma once

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace qmtest {

// Runs `testName` in a child (see runTestInChild): skips where the machine
// allows no such child, and fails with the child's output unless it passed.
inline void expectChildTestPasses(ChildPlace place, const QString& testName, const QStringList& environment)
{
    const ChildRun child = runTestInChild(place, testName, environment);
    if (!child.Ran)
        GTEST_SKIP() << child.SkipReason.toStdString();
    EXPECT_TRUE(child.Passed()) << child.Result.out.constData() << child.Result.err.constData();
}

// The common case: `testName` mounts what it needs on a scratch folder,
// which it finds in the environment `variable`, in a private mount
// namespace. The calling test skips itself where it is that child.
inline void expectChildTestPassesOnAScratchMount(const char* variable, const QString& testName)
{
    if (!qEnvironmentVariableIsEmpty(variable))
        GTEST_SKIP() << "inside the child";
    const ScratchDir mount;
    expectChildTestPasses(ChildPlace::MountNamespace, testName, {QString::fromLatin1(variable) + '=' + mount.path()});
}

} // namespace qmtest
