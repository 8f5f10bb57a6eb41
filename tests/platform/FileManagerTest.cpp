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
    // The D-Bus signature "ass" is an array of strings, the URIs, followed by one string; the
    // empty last argument means the method returns nothing.
    ASSERT_TRUE(bus.addMethod(fm, "/org/freedesktop/FileManager1", fm, "ShowItemProperties", "ass", ""));
    ASSERT_TRUE(bus.addMethod(fm, "/org/freedesktop/FileManager1", fm, "ShowItems", "ass", ""));

    EXPECT_TRUE(qm::filemanager::showItemProperties("/music/A b#1.mp3"));
    QByteArray log = bus.callLog();
    EXPECT_TRUE(log.contains("ShowItemProperties")) << log.constData();
    // The space and the # must arrive percent-encoded: a bare # would start a URI fragment and cut
    // the path to "/music/A b".
    EXPECT_TRUE(log.contains("file:///music/A%20b%231.mp3")) << log.constData();

    // Locating a file: the same address, the other method.
    EXPECT_TRUE(qm::filemanager::showItems("/music/c d.mp3"));
    // The path differs from the first call's, so an entry left from that call cannot satisfy the
    // URI check.
    log = bus.callLog();
    EXPECT_TRUE(log.contains("ShowItems ")) << log.constData();
    EXPECT_TRUE(log.contains("file:///music/c%20d.mp3")) << log.constData();
}

TEST(FileManager, SilentlyOffWithoutAFileManager)
{
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_FALSE(qm::filemanager::showItemProperties("/music/a.mp3"));
    // A plain return, not a skip: the case without a bus address needs no mock and has already
    // been checked.
    if (!MockBus::available())
        return;
    MockBus bus;   // a session bus with nobody on it
    ASSERT_TRUE(bus.ready());
    EXPECT_FALSE(qm::filemanager::showItemProperties("/music/a.mp3"));
}
