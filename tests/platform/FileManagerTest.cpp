// File properties through a mock FileManager1 on a private session bus.
#include "platform/FileManager.h"
#include "support/MockBus.h"

#include <gtest/gtest.h>

using qmtest::MockBus;

TEST(FileManager, AsksTheFileManagerForTheFileUri)
{
    if (!MockBus::available())
        GTEST_SKIP() << "dbus-daemon or python3-dbusmock missing";
    MockBus bus;
    ASSERT_TRUE(bus.ready());
    const QString fm = "org.freedesktop.FileManager1";
    ASSERT_TRUE(bus.startMock({"--session", fm, "/org/freedesktop/FileManager1", fm}, fm));
    ASSERT_TRUE(bus.addMethod(fm, "/org/freedesktop/FileManager1", fm, "ShowItemProperties", "ass", ""));

    EXPECT_TRUE(qm::filemanager::showItemProperties("/music/A b#1.mp3"));
    const QByteArray log = bus.callLog();
    EXPECT_TRUE(log.contains("ShowItemProperties")) << log.constData();
    EXPECT_TRUE(log.contains("file:///music/A%20b%231.mp3")) << log.constData();
}

TEST(FileManager, SilentlyOffWithoutAFileManager)
{
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_FALSE(qm::filemanager::showItemProperties("/music/a.mp3"));
    if (!MockBus::available())
        return;
    MockBus bus;   // a session bus with nobody on it
    ASSERT_TRUE(bus.ready());
    EXPECT_FALSE(qm::filemanager::showItemProperties("/music/a.mp3"));
}
