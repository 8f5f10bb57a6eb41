// The desktop's file manager over the session D-Bus (the freedesktop
// FileManager1 interface): shows a file's properties sheet, or the file
// selected in its folder. Without a file manager on the bus the request is
// simply dropped.
#pragma once

#include <QString>
#include <QStringList>

namespace qm::filemanager {

// Asks the file manager to show the properties of the file or folder at an
// absolute path. True when a file manager accepted the request.
bool showItemProperties(const QString& path);
// Asks the file manager to show the folder of a file with the file selected.
bool showItems(const QString& path);
// One request for several items.
bool showItemsProperties(const QStringList& paths);
// Whether a file manager is running on the session bus.
bool fileManagerAvailable();

// $DBUS_SESSION_BUS_ADDRESS, read on every call; "" when there is no session bus.
QString sessionBusAddress();

} // namespace qm::filemanager
