// Computer's mounts from fixture mount tables: what the rules admit, marks
// for removable and network mounts, stacked mounts once, and snapshots that
// leave items made from an older one intact.
#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "platform/MountTable.h"
#include "platform/ShellFolder.h"
#include "platform/ShellItemIds.h"

#include <QSet>

using namespace shellids;

namespace {

// One line per shape: pseudo file systems, system folders, a bind-mounted
// file, a stacked mount, a removable stick, network mounts, an escaped blank.
const QByteArray kMountInfo =
    "21 1 0:20 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
    "22 21 0:21 / /proc rw - proc proc rw\n"
    "23 21 0:22 / /sys rw - sysfs sysfs rw\n"
    "24 23 0:23 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
    "25 21 0:5 / /dev rw - devtmpfs udev rw\n"
    "26 21 0:24 / /run rw - tmpfs tmpfs rw\n"
    "27 21 8:3 / /home rw shared:2 - ext4 /dev/sda3 rw\n"
    "28 21 8:17 / /run/media/u/STICK rw - vfat /dev/sdb1 rw\n"
    "29 21 0:40 / /mnt/nfs rw - nfs4 server:/export rw\n"
    "30 21 0:41 / /mnt/share rw - cifs //server/share rw\n"
    "31 21 8:3 /etc/hosts /srv/hosts-file rw - ext4 /dev/sda3 rw\n"
    "32 21 0:42 / /data rw - ext4 /dev/sdc1 rw\n"
    "33 32 0:43 / /data rw - xfs /dev/sdd1 rw\n"
    "34 21 0:44 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
    "35 21 0:45 / /mnt/my\\040disk rw - ext4 /dev/sde1 rw\n"
    "36 21 0:46 / /var/lib/docker/overlay rw - overlay overlay rw\n"
    "garbage line without fields\n"
    "37 21 x:y / /broken rw - ext4 /dev/sdf rw\n";

// Answers the two questions the snapshot builder asks about a mount from fixed rules, so the paths
// and devices in the table need not exist on the machine running the test. Only the bind-mounted
// /srv/hosts-file counts as no folder, and only device 8:17, the stick's, counts as removable.
MountProbe fixtureProbe()
{
    MountProbe p;
    p.isDirectory = [](const QByteArray& path) { return path != "/srv/hosts-file"; };
    p.isRemovable = [](unsigned major, unsigned minor) { return major == 8 && minor == 17; };
    return p;
}

// Installing a table changes state shared by the whole process. The reload sits in a destructor so
// that it also runs when a test returns early.
struct RestoreMounts {
    ~RestoreMounts() { MountTable::Reload(); }
};

} // namespace

TEST(MountTable, FixtureTableAdmitsRealFileSystemsOnFolders)
{
    const auto entries = ParseMountInfo(kMountInfo);
    EXPECT_EQ(entries.size(), 16u);  // the two malformed lines are skipped
    // Of the 16 parsed records nine are refused: the root, the pseudo and system mounts, the snap
    // and overlay ones, and the file mount. The two on /data count once, which leaves six.
    const auto snap = BuildMountSnapshot(entries, fixtureProbe());
    QList<QByteArray> points;
    for (const MountEntry& m : snap->mounts)
        points.append(m.mountPoint);
    // The order is that of the table, not of the alphabet, and the escape \040 has become a blank.
    const QList<QByteArray> expected = {"/home", "/run/media/u/STICK", "/mnt/nfs", "/mnt/share", "/data",
                                        "/mnt/my disk"};
    EXPECT_EQ(points, expected);

    EXPECT_TRUE(snap->find("/run/media/u/STICK")->removable);
    EXPECT_FALSE(snap->find("/home")->removable);
    EXPECT_TRUE(snap->find("/mnt/nfs")->remote);
    EXPECT_TRUE(snap->find("/mnt/share")->remote);
    EXPECT_FALSE(snap->find("/mnt/nfs")->removable);
    // Record 33 names 32 as its parent and has the same mount point, so it covers the ext4 one.
    EXPECT_EQ(snap->find("/data")->fsType, "xfs");  // the top of the stack
    EXPECT_EQ(snap->mountOf("/home/u/Music")->mountPoint, "/home");
    // A mount point matches whole path components only: "/home" is a prefix of the text
    // "/homework" but does not contain it.
    EXPECT_EQ(snap->mountOf("/homework"), nullptr);
    // This path lies on the root mount, which the snapshot does not hold.
    EXPECT_EQ(snap->mountOf("/etc"), nullptr);
}

TEST(MountTable, ComputerAndNetworkListTheSnapshotAndOldItemsStayValid)
{
    RestoreMounts restore;
    shelltest::ScratchSession session;
    MountTable::Install(BuildMountSnapshot(ParseMountInfo(kMountInfo), fixtureProbe()));

    // Binds the folder anew on each call, so the paths returned come from the table installed at
    // that moment.
    auto listOf = [](VirtualFolder id) {
        const auto folder = ShellFolder::BindList(MakeList({VirtualItem(id)}));
        QList<QByteArray> names;
        folder->enumObjects(SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN,
                            [&](const QByteArray& child) {
                                names.append(folder->getDisplayNameOf(child, SHGDN_FORPARSING).toUtf8());
                                return true;
                            });
        return names;
    };
    // Computer puts "/" first, although the snapshot itself leaves it out.
    const QList<QByteArray> computer = {"/", "/home", "/run/media/u/STICK", "/mnt/nfs", "/mnt/share", "/data",
                                        "/mnt/my disk"};
    EXPECT_EQ(listOf(vfComputer), computer);
    EXPECT_EQ(listOf(vfNetwork), (QList<QByteArray>{"/mnt/nfs", "/mnt/share"}));

    const auto comp = ShellFolder::BindList(MakeList({VirtualItem(vfComputer)}));
    const QByteArray stick = MakeList({AnchorItem("/run/media/u/STICK")});
    // The root has no last path component to show, so it gets a label; the stick is shown by its
    // last component.
    EXPECT_EQ(comp->getDisplayNameOf(MakeList({AnchorItem("/")}), SHGDN_NORMAL), QStringLiteral("File System"));
    EXPECT_EQ(comp->getDisplayNameOf(stick, SHGDN_NORMAL), QStringLiteral("STICK"));

    // A new table without the stick: the item made before still names its path.
    MountTable::Install(BuildMountSnapshot(ParseMountInfo(kMountInfo.left(kMountInfo.indexOf("28 21"))), fixtureProbe()));
    // The cut keeps records 21 to 27, so /home is the only mount left that the rules admit.
    EXPECT_FALSE(listOf(vfComputer).contains("/run/media/u/STICK"));
    EXPECT_EQ(IdListToPath(MakeList({VirtualItem(vfComputer), AnchorItem("/run/media/u/STICK")})),
              QStringLiteral("/run/media/u/STICK"));
}
