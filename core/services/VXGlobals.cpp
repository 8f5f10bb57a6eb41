// Quavermint's identity values.
#include "core/services/VXGlobals.h"

#include "core/services/VXUtils.h"

// Defines the program-wide identity values, some of them built from others at start-up.
// Initialisation follows the order of definition here, so the name and version must stay above the
// title that joins them.
QString AppName = QStringLiteral("Quavermint");
QString AppVersion = GetAppVersion();
QString AppTitle = AppName + u' ' + AppVersion + (Is32BitBuild() ? QString() : QStringLiteral(" (64-bit)"));
// RegSectionKey appends section names directly, so the final backslash is what separates root and
// section.
QString RegistryRoot = QStringLiteral("\\Software\\Vellumox\\Quavermint\\");

QString ScrambleMarker = QStringLiteral("zovrk");
int32_t ScrambleKey1 = 166;
int32_t ScrambleKey2 = 57;

std::array<QString, 3> FolderListHints = {
    QStringLiteral("Exclude from \"Auto-check\"\rItems in this folder will not be marked\r"
                   "when \"Auto-check\" feature is used."),
    QStringLiteral("Disable \"Self-scan\"\rDo not compare the items inside this folder with each other.\r"
                   "Compare them only with those in other folders."),
    QStringLiteral("List of folders to be scanned."),
};

std::atomic<bool> NoGUI{false};
