// Test program entry: every test process gets its own HOME, XDG folders and
// settings file, and can never reach the machine's system bus (CI runs as
// root, and a real power call would switch the machine off).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

int main(int argc, char** argv)
{
    QTemporaryDir scratch(QDir::tempPath() + "/qmtest-home-XXXXXX");
    const QByteArray root = scratch.path().toLocal8Bit();
    const char* dirs[][2] = {
        {"HOME", "/home"},
        {"XDG_CONFIG_HOME", "/config"},
        {"XDG_DATA_HOME", "/data"},
        {"XDG_CACHE_HOME", "/cache"},
        {"XDG_STATE_HOME", "/state"},
        {"XDG_RUNTIME_DIR", "/runtime"},
        {"TMPDIR", "/tmp"},
    };
    for (auto& d : dirs) {
        QByteArray path = root + d[1];
        QDir().mkpath(QString::fromLocal8Bit(path));
        setenv(d[0], path.constData(), 1);
    }
    QFile::setPermissions(QString::fromLocal8Bit(root + "/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("QUAVERMINT_REGISTRY_FILE", (root + "/config/registry.reg").constData(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + root + "/no-system-bus").constData(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
