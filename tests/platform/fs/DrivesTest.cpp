/*
 * Checks the list of drives built from a mount table, the block devices in sysfs and the udev
 * labels, and the list of roots that can replace the table. The fixture lays out made-up versions
 * of all three in a temporary folder and points the library there; a test then writes a table,
 * calls Drives and compares. Other tests cover the largest file a folder takes and the drive that
 * holds a path. Paths, roots and the file size override outlast a call, so tests put them back.
 * The last tests use the real machine, one of them with mounts in a forked child.
 */
#include "platform/fs/Drives.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/magic.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

using namespace platform::fs;
using testsupport::TempDir;
using testsupport::WriteFile;
namespace stdfs = std::filesystem;

namespace
{

// A made-up machine: its mount table, the block devices in sysfs and the labels udev would have made.
class FakeSystem : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const char* m : {"root", "mnt/SD Card", "mnt/stick", "mnt/cd", "mnt/share", "mnt/sdslot", "run"})
            stdfs::create_directories(Root(m));
        // The arguments are the device number, the folder in sysfs, the disk that carries the
        // removable flag, and that flag. sda1, sdb1 and mmcblk0p1 are partitions; sdc and sr0 are
        // whole disks.
        Device("8:1", "pci/block/sda/sda1", "sda", "0");
        Device("8:17", "usb/block/sdb/sdb1", "sdb", "1");
        Device("8:32", "usb/block/sdc", "sdc", "1");
        Device("11:0", "ata/block/sr0", "sr0", "1");
        Device("179:1", "mmc/block/mmcblk0/mmcblk0p1", "mmcblk0", "0");
        // The flag of this disk says 0, yet its volume is expected to be removable. The type "SD"
        // is what sets it apart from a fixed disk.
        WriteFile(m_dir / "sys/devices/mmc/block/mmcblk0/device/type", "SD\n");
        stdfs::create_directories(m_dir / "by-label");
        // udev writes a blank in a label as "\x20". Nothing is created at the link's target, so
        // the device can be found only by the name at its end.
        stdfs::create_symlink("../../sdb1", m_dir / "by-label/SD\\x20CARD");
        stdfs::create_symlink("../../sr0", m_dir / "by-label/GAME_DISC");
        // The table itself is not written here; each test does that, and one relies on its
        // absence.
        SetSystemPaths({m_dir / "mountinfo", m_dir / "sys/dev/block", m_dir / "by-label"});
    }

    void TearDown() override
    {
        // The type is spelled out because SetDriveRoots also takes a list of plain paths, and
        // empty braces would fit both.
        SetDriveRoots(std::vector<DriveRoot>{});
        SetSystemPaths({});
    }

    std::string Root(const std::string& name) const { return (m_dir / name).string(); }

    // A sysfs node reached from /sys/dev/block/MAJ:MIN; a partition lives inside its disk's folder.
    void Device(const std::string& majMin, const std::string& node, const std::string& disk,
                const char* removable)
    {
        // For "pci/block/sda/sda1" on disk "sda" the names differ, so the flag goes into the
        // parent folder sda and sda1 gets a partition file. For "usb/block/sdc" they are equal:
        // one folder, no partition file.
        const auto nodeDir = m_dir / "sys/devices" / node;
        stdfs::create_directories(nodeDir);
        const auto diskDir = nodeDir.filename() == disk ? nodeDir : nodeDir.parent_path();
        WriteFile(diskDir / "removable", std::string(removable) + "\n");
        if (diskDir != nodeDir)
            WriteFile(nodeDir / "partition", "1\n");
        stdfs::create_directories(m_dir / "sys/dev/block");
        // The target is relative to the link's own folder: two levels up from sys/dev/block is
        // sys, so it leads to sys/devices.
        stdfs::create_symlink("../../devices/" + node, m_dir / "sys/dev/block" / majMin);
    }

    void MountInfo(const std::string& text) { WriteFile(m_dir / "mountinfo", text); }

    // Labels that changed long ago: a scan may be kept while the table stays as it is.
    void SettleLabels()
    {
        // SetUp has just made the links, which set the folder's time to now. Adding or removing a
        // link later does so again, and the relabelling test builds on that.
        stdfs::last_write_time(m_dir / "by-label",
                               stdfs::file_time_type::clock::now() - std::chrono::hours(1));
    }

    // The mount table writes a blank in a mount point as "\040".
    std::string Escaped(const std::string& name) const
    {
        std::string s = Root(name);
        // Turns "mnt/SD Card" into "mnt/SD\040Card". Searching from the start again ends because
        // the replacement holds no blank. The kernel also escapes tabs, newlines and backslashes,
        // which are not handled, so names here must not contain them.
        for (std::size_t pos; (pos = s.find(' ')) != std::string::npos;)
            s.replace(pos, 1, "\\040");
        return s;
    }

    // Each line has the mount's id and its parent's, device number, path inside the volume, mount
    // point and options, then optional fields up to a lone "-", then type, source and further
    // options. The card has two optional fields and the stick none, so the type can only be found
    // by looking for the "-".
    std::string StandardTable() const
    {
        return "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
               "23 28 0:22 / /sys rw,relatime - sysfs sysfs rw\n"
               "28 1 8:1 / " +
               Root("root") +
               " rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
               "30 28 0:25 / " +
               Root("run") +
               " rw,nosuid shared:5 - tmpfs tmpfs rw,mode=755\n"
               "31 28 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
               "40 28 8:17 / " +
               Escaped("mnt/SD Card") +
               " rw,nosuid,nodev shared:40 master:2 - vfat /dev/sdb1 rw\n"
               "41 28 8:32 / " +
               Root("mnt/stick") +
               " rw - exfat /dev/sdc rw\n"
               "42 28 11:0 / " +
               Root("mnt/cd") +
               " ro - iso9660 /dev/sr0 ro\n"
               "43 28 0:50 / " +
               Root("mnt/share") +
               " rw - nfs4 server:/export rw\n"
               "44 28 179:1 / " +
               Root("mnt/sdslot") + " rw - ext4 /dev/mmcblk0p1 rw\n";
    }

    TempDir m_dir;
};

} // namespace

TEST_F(FakeSystem, MountTableGivesTheDrivesInOrderWithKindAndLabel)
{
    MountInfo(StandardTable());
    const auto drives = Drives();

    struct Expected
    {
        std::string root;
        DriveKind kind;
        std::string label;
    };
    // Of the ten lines, proc, sysfs, tmpfs and cgroup2 drop out and six stay, in table order. The
    // share has no node in sysfs, so its kind can only come from its type, nfs4.
    const std::vector<Expected> expected = {
        {Root("root"), DriveKind::Fixed, ""},          {Root("mnt/SD Card"), DriveKind::Removable, "SD CARD"},
        {Root("mnt/stick"), DriveKind::Removable, ""}, {Root("mnt/cd"), DriveKind::CdRom, "GAME_DISC"},
        {Root("mnt/share"), DriveKind::Network, ""},   {Root("mnt/sdslot"), DriveKind::Removable, ""},
    };
    // Must stop the test on a mismatch, since the loop reads drives by the expected index.
    ASSERT_EQ(drives.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(expected[i].root);
        EXPECT_EQ(drives[i].root, expected[i].root);
        EXPECT_EQ(drives[i].kind, expected[i].kind);
        EXPECT_EQ(drives[i].label, expected[i].label);
        EXPECT_TRUE(drives[i].space.has_value()) << "every mount point here exists";
    }
}

TEST_F(FakeSystem, ALaterMountOnTheSamePointHidesTheEarlierAndKeepsItsPlace)
{
    MountInfo("28 1 8:1 / " + Root("root") +
              " rw - ext4 /dev/sda1 rw\n"
              "40 28 8:1 / " +
              Root("mnt/stick") +
              " rw - ext4 /dev/sda1 rw\n"
              "41 28 0:20 / " +
              Root("mnt/cd") +
              " rw - btrfs /dev/vdb rw\n"
              "42 40 8:32 / " +
              Root("mnt/stick") + " rw - exfat /dev/sdc rw\n");
    const auto drives = Drives();
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[1].root, Root("mnt/stick"));
    EXPECT_EQ(drives[1].kind, DriveKind::Removable);
    EXPECT_EQ(drives[2].kind, DriveKind::Fixed) << "a volume without a block device number is fixed";
}

TEST_F(FakeSystem, UnreadableOrMalformedTablesGiveNoDrives)
{
    EXPECT_TRUE(Drives().empty()) << "no mountinfo written yet";
    // The first line is far too short, the second has its fields but no "-" before the type, and
    // the last is empty. None may yield a drive.
    MountInfo("garbage\n28 1 8:1 / " + Root("root") + " rw no-separator ext4\n\n");
    EXPECT_TRUE(Drives().empty());
}

// The poll keeps the last scan; each change to the table must still show at the next call.
TEST_F(FakeSystem, EachChangeToTheTableIsSeenAtTheNextCall)
{
    // With freshly changed labels a new scan could happen for that reason alone, and the steps
    // would no longer show that the table's change was noticed.
    SettleLabels();
    const std::string root = "28 1 8:1 / " + Root("root") + " rw - ext4 /dev/sda1 rw\n";
    const std::string stick = "41 28 8:32 / " + Root("mnt/stick") + " rw - exfat /dev/sdc rw\n";
    const std::string card = "45 28 8:17 / " + Root("mnt/stick") + " rw - vfat /dev/sdb1 rw\n";
    const std::string fixedStick = "46 28 8:1 / " + Root("mnt/stick") + " rw - ext4 /dev/sda1 rw\n";
    const std::string stickReadOnly = "47 28 8:32 / " + Root("mnt/stick") + " ro - exfat /dev/sdc rw\n";

    // One state of the machine and what the next call must report. No kind in stick means that
    // only the root drive is left.
    struct Step
    {
        const char* name;
        std::string table;
        const char* stickRemovable; // what sysfs says of sdc from this step on
        std::optional<DriveKind> stick;
        std::string stickLabel;
    };
    // The same text, root + stick, comes back in the third and sixth steps, but in the sixth sysfs
    // calls sdc fixed. A result remembered for an equal, older table would be wrong there.
    const Step steps[] = {
        {"first scan", root + stick, "1", DriveKind::Removable, ""},
        {"the stick taken out", root, "1", std::nullopt, ""},
        {"put in again", root + stick, "1", DriveKind::Removable, ""},
        {"another card on the same point", root + card, "1", DriveKind::Removable, "SD CARD"},
        {"a fixed volume on the same point", root + fixedStick, "1", DriveKind::Fixed, ""},
        {"the stick, now fixed in sysfs", root + stick, "0", DriveKind::Fixed, ""},
        {"remounted read-only, removable again", root + stickReadOnly, "1", DriveKind::Removable, ""},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        // Written before the table, so the scan set off by the new table already finds the new
        // flag.
        WriteFile(m_dir / "sys/devices/usb/block/sdc/removable", std::string(step.stickRemovable) + "\n");
        MountInfo(step.table);
        const auto drives = Drives();
        ASSERT_EQ(drives.size(), step.stick ? 2u : 1u);
        EXPECT_EQ(drives[0].root, Root("root"));
        if (step.stick)
        {
            EXPECT_EQ(drives[1].root, Root("mnt/stick"));
            EXPECT_EQ(drives[1].kind, *step.stick);
            EXPECT_EQ(drives[1].label, step.stickLabel);
            EXPECT_TRUE(drives[1].space.has_value());
        }
    }
}

TEST_F(FakeSystem, ALabelChangedOnAMountedVolumeIsSeenWithTheSameTable)
{
    SettleLabels();
    MountInfo(StandardTable());
    // This call leaves a scan that could be kept, since the table is not written again. Only the
    // label folder's new time shows that something changed.
    ASSERT_EQ(Drives()[1].label, "SD CARD");

    // udev replaces the link when the volume is relabelled.
    stdfs::remove(m_dir / "by-label/SD\\x20CARD");
    stdfs::create_symlink("../../sdb1", m_dir / "by-label/GAMES");
    EXPECT_EQ(Drives()[1].label, "GAMES");
}

TEST_F(FakeSystem, NewSystemPathsAndRootsAreReadAtOnce)
{
    SettleLabels();
    MountInfo(StandardTable());
    // Makes a first scan with the old settings, which the calls below must not return.
    ASSERT_EQ(Drives()[1].kind, DriveKind::Removable);

    // The same table and labels; without the block devices every volume is fixed.
    SetSystemPaths({m_dir / "mountinfo", m_dir / "no-sysfs", m_dir / "by-label"});
    EXPECT_EQ(Drives()[1].kind, DriveKind::Fixed);

    SetSystemPaths({m_dir / "mountinfo", m_dir / "sys/dev/block", m_dir / "by-label"});
    // Only the folder is given, so the kind must still be looked up in the volume mounted there,
    // while the other drives of the table disappear.
    SetDriveRoots({{Root("mnt/cd"), std::nullopt}});
    const auto drives = Drives();
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].kind, DriveKind::CdRom);
}

TEST_F(FakeSystem, DriveRootsReplaceTheMountTable)
{
    MountInfo(StandardTable());
    TempDir card;
    TempDir fixed;
    // Neither temporary folder is a mount point in the table. The drives must come in the order
    // given here.
    SetDriveRoots(
        {{fixed.Path(), std::nullopt}, {card.Path(), DriveKind::Removable}, {Root("mnt/cd"), std::nullopt}});

    const auto drives = Drives();
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(drives[0].root, fixed.Path());
    EXPECT_EQ(drives[1].root, card.Path());
    EXPECT_EQ(drives[1].kind, DriveKind::Removable);
    EXPECT_EQ(drives[2].kind, DriveKind::CdRom) << "without a kind a root takes its volume's";

    SetDriveRoots(std::vector<stdfs::path>{});
    EXPECT_EQ(Drives().size(), 6u) << "an empty list goes back to the mount table";
}

TEST_F(FakeSystem, TheMountHoldingAFolderSaysTheLargestFileItTakes)
{
    // A folder of this machine's own disk, named as a card: the table's entry for its device decides.
    TempDir card;
    SetDriveRoots({{card.Path(), DriveKind::Removable}});
    struct stat st
    {
    };
    // The folder is matched to the table by device number, so the entries need the real number of
    // the disk that holds it.
    ASSERT_EQ(::stat(card.Path().c_str(), &st), 0);
    const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    // A major number 1000 higher stands for a device the folder is not on.
    const std::string otherDevice = std::to_string(major(st.st_dev) + 1000) + ":0";
    const auto entry = [&](const std::string& majMin, const std::string& type)
    { return "50 28 " + majMin + " / " + card.Path().string() + " rw - " + type + " /dev/sdz1 rw\n"; };
    // 4,294,967,295 bytes, one less than 4 GiB, because FAT keeps a file's size in 32 bits.
    constexpr std::uint64_t FAT_LARGEST = 0xFFFFFFFFull;
    // An empty table means no file at all, an empty type that no entry matches, and an empty
    // largest that no limit is known.
    struct Case
    {
        const char* name;
        std::optional<std::string> table;
        std::optional<std::string> type;
        std::optional<std::uint64_t> largest;
    };
    const Case cases[] = {
        {"vfat", entry(device, "vfat"), "vfat", FAT_LARGEST},
        {"msdos", entry(device, "msdos"), "msdos", FAT_LARGEST},
        {"FAT in user space, which reports no limit", entry(device, "fuse.fusefat"), "fuse.fusefat",
         FAT_LARGEST},
        {"exFAT", entry(device, "exfat"), "exfat", std::nullopt},
        {"NTFS in user space", entry(device, "fuseblk"), "fuseblk", std::nullopt},
        {"ext4", entry(device, "ext4"), "ext4", std::nullopt},
        {"a later mount of the device stands over an earlier one",
         entry(device, "ext4") + entry(device, "vfat"), "vfat", FAT_LARGEST},
        {"only another device is FAT", entry(otherDevice, "vfat"), std::nullopt, std::nullopt},
        {"no table to read", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clears the table of the case before, so the case without one really finds none. Removing
        // a file that is not there is no error.
        stdfs::remove(m_dir / "mountinfo");
        if (c.table)
            MountInfo(*c.table);
        EXPECT_EQ(FileSystemTypeOf(card.Path()), c.type);
        EXPECT_EQ(LargestFileIn(card.Path()), c.largest);
        // Holds for the FAT cases too: a missing folder gives no limit, even where its parent has
        // one.
        EXPECT_EQ(LargestFileIn(card / "sub"), std::nullopt) << "a folder that is not there";
    }
}

TEST_F(FakeSystem, TheSystemsFileSizeBitsAreALimitUnlessTheyAreTheCLibrarysGuess)
{
    TempDir card;
    struct stat st
    {
    };
    ASSERT_EQ(::stat(card.Path().c_str(), &st), 0);
    const std::string device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    // Drops the override when the test leaves. The last lambda refers to the loop's c, which no
    // longer exists after the loop, so it must not stay set.
    struct Restore
    {
        ~Restore() { SetFileSizeBitsForTesting(nullptr); }
    } const restore;
    constexpr std::uint64_t FAT_LARGEST = 0xFFFFFFFFull;
    // 1,099,511,627,775 bytes: forty bits are read as the width of an unsigned size.
    constexpr std::uint64_t FORTY_BITS = (std::uint64_t{1} << 40) - 1;
    struct Case
    {
        const char* type;
        long bits; // what pathconf answers; -1 when it gives none
        // The FAT types keep their own limit whatever the bits say, so vfat with 64 still gives
        // FAT_LARGEST. For the others 32, 64 and -1 give no limit, and 40 gives 2^40 - 1.
        std::optional<std::uint64_t> largest;
    };
    // The C library answers 32 for types it has no entry for: exFAT, and every file system in user space.
    const Case cases[] = {
        {"exfat", 32, std::nullopt},       {"fuseblk", 32, std::nullopt},
        {"fuse.sshfs", 32, std::nullopt},  {"ext4", 32, std::nullopt},
        {"ext4", 40, FORTY_BITS},          {"exfat", 40, FORTY_BITS},
        {"ext4", 64, std::nullopt},        {"ext4", -1, std::nullopt},
        {"vfat", 32, FAT_LARGEST},         {"vfat", 64, FAT_LARGEST},
        {"msdos", 40, FAT_LARGEST},        {"msdos", -1, FAT_LARGEST},
        {"fuse.fusefat", 32, FAT_LARGEST}, {"fuse.fusefat", 64, FAT_LARGEST},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.type) + " answered with " + std::to_string(c.bits) + " bits");
        MountInfo("50 28 " + device + " / " + card.Path().string() + " rw - " + c.type + " /dev/sdz1 rw\n");
        SetFileSizeBitsForTesting([&](const stdfs::path&) { return c.bits; });
        EXPECT_EQ(LargestFileIn(card.Path()), c.largest);
    }
}

TEST(Drives, DriveRootsReportTheirVolumesSpace)
{
    TempDir card;
    SetDriveRoots({card.Path()});
    const auto drives = Drives();
    // Reset before the first assertion, because a failed ASSERT leaves the test at once and there
    // is no fixture here to clean up.
    SetDriveRoots(std::vector<stdfs::path>{});
    ASSERT_EQ(drives.size(), 1u);
    ASSERT_TRUE(drives[0].space.has_value());

    struct statvfs vfs
    {
    };
    ASSERT_EQ(::statvfs(card.Path().c_str(), &vfs), 0);
    // statvfs counts blocks in units of f_frsize, so 1000 blocks of 4096 make 4,096,000 bytes.
    // f_bavail leaves out what is reserved for privileged users, hence available <= free <= total
    // below.
    const std::uint64_t total = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    const std::uint64_t available = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    const std::uint64_t free = static_cast<std::uint64_t>(vfs.f_bfree) * vfs.f_frsize;
    EXPECT_EQ(drives[0].space->total, total);
    // Other programs write to the same disk meanwhile; the counts must still agree to the megabyte scale.
    const auto near = [](std::uint64_t a, std::uint64_t b) { return (a > b ? a - b : b - a) < (256u << 20); };
    EXPECT_TRUE(near(drives[0].space->available, available));
    EXPECT_TRUE(near(drives[0].space->free, free));
    EXPECT_LE(drives[0].space->available, drives[0].space->free);
    EXPECT_LE(drives[0].space->free, drives[0].space->total);

    EXPECT_FALSE(GetDiskSpace(card / "missing").has_value());
}

TEST(Drives, AMissingRootIsListedWithoutSpace)
{
    TempDir dir;
    // Nothing creates this folder. A root set by hand is listed all the same, and only the empty
    // space tells that it cannot be read.
    SetDriveRoots({dir / "unplugged"});
    const auto drives = Drives();
    SetDriveRoots(std::vector<stdfs::path>{});
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_FALSE(drives[0].space.has_value());
}

TEST(Drives, DriveOfTakesTheLongestRootThatHoldsThePath)
{
    TempDir dir;
    stdfs::create_directories(dir / "x/y/WiiGaldric");
    stdfs::create_directories(dir / "x/yz");
    // The outer root stands before the inner one, so taking the first match would fail. The folder
    // yz starts with the inner root's name, so comparing plain text would fail too.
    SetDriveRoots({dir / "x", dir / "x/y/", dir / "other"});

    struct Case
    {
        const char* name;
        stdfs::path path;
        std::optional<stdfs::path> drive;
    };
    // The paths need not exist. "x/y/../yz" comes down to "x/yz", which only x holds. The expected
    // roots keep their closing slash because path comparison tells "x/y/" from "x/y".
    const Case cases[] = {
        {"inside the inner root", dir / "x/y/WiiGaldric/MUSIC/a.mp3", dir / "x/y/"},
        {"the inner root itself", dir / "x/y", dir / "x/y/"},
        {"a sibling with a longer name", dir / "x/yz/file", dir / "x"},
        {"dot-dot leaves the inner root", dir / "x/y/../yz", dir / "x"},
        {"outside every root", dir / "elsewhere", std::nullopt},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto drive = DriveOf(c.path);
        // Once both agree on having a value, c.drive can be read below.
        ASSERT_EQ(drive.has_value(), c.drive.has_value());
        if (drive)
        {
            EXPECT_EQ(drive->root, *c.drive);
        }
    }
    SetDriveRoots(std::vector<stdfs::path>{});
}

// In a chroot or some containers "/" is a plain folder, not a mount point of this process.
static bool RootIsAMountPoint()
{
    // The mount point is the fifth field; the fourth, often "/" as well, is the path inside the
    // volume. If the file cannot be opened the loop does not run and the answer is false.
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line))
    {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        if (fields >> id >> parent >> device >> root >> mountPoint && mountPoint == "/")
        {
            return true;
        }
    }
    return false;
}

TEST(Drives, TheRealMountTableHoldsTheRootAndNoPseudoFileSystems)
{
    if (!RootIsAMountPoint())
    {
        GTEST_SKIP() << "\"/\" is not a mount point here (chroot or container)";
    }
    // No paths are set here, so this reads the system's own table.
    const auto drives = Drives();
    bool root = false;
    for (const Drive& d : drives)
    {
        SCOPED_TRACE(d.root.string());
        root = root || d.root == "/";
        EXPECT_NE(d.root, "/proc");
        EXPECT_NE(d.root, "/sys");
        EXPECT_NE(d.root, "/dev/pts");
        EXPECT_NE(d.root, "/sys/fs/cgroup");
    }
    EXPECT_TRUE(root);
    // The file is not a mount point itself and need not exist; the root drive holds it if no
    // longer root does.
    const auto drive = DriveOf("/etc/hostname");
    ASSERT_TRUE(drive.has_value());
}

// A mount, remount and unmount in a mount namespace of a child of its own, seen through the kernel's table.
TEST(Drives, TheKernelTableShowsAMountAndAnUnmountAtTheNextCall)
{
    TempDir dir;
    stdfs::create_directories(dir / "source");
    stdfs::create_directories(dir / "card");
    const std::string card = (dir / "card").string();
    const std::string source = (dir / "source").string();
    // The child's exit status. Its failed expectations would not reach the parent's test, so each
    // failing step gets a number of its own.
    enum Result
    {
        Passed = 0,
        NotSeenMounted = 1,
        NotSeenRemounted = 2,
        StillSeenUnmounted = 3,
        CannotMount = 77,
    };
    // Asks Drives anew at each call, since the test is about what the next call shows.
    const auto listed = [&card]
    {
        for (const Drive& d : Drives())
            if (d.root == card)
                return true;
        return false;
    };
    // A child, because unshare would move the whole test program into the new namespaces. It also
    // has a single thread, which a new user namespace requires.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves only through _exit. Returning would run TempDir's destructor on the
    // parent's folder and go on with the test program a second time.
    if (child == 0)
    {
        struct statfs fs
        {
        };
        // A bind mount shows the type of its source, and tmpfs is left out of the drives, so such
        // a folder could never be listed. The new user namespace permits mounting without root,
        // and making "/" private keeps the mounts from spreading to the parent's namespace.
        if (::statfs(source.c_str(), &fs) != 0 || fs.f_type == TMPFS_MAGIC ||
            ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(CannotMount);
        SetSystemPaths({}); // the table of this namespace
        // Besides checking the start, this makes the first scan, so the next call has an older
        // result it must not repeat.
        if (listed())
            ::_exit(StillSeenUnmounted);
        if (::mount(source.c_str(), card.c_str(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(CannotMount);
        if (!listed())
            ::_exit(NotSeenMounted);
        // The kernel may refuse the remount; then this check is passed over and the test goes on
        // to the unmount.
        if (::mount(nullptr, card.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0 &&
            !listed())
            ::_exit(NotSeenRemounted);
        if (::umount(card.c_str()) != 0 || listed())
            ::_exit(StillSeenUnmounted);
        ::_exit(Passed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit status to read, so it fails here.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == CannotMount)
    {
        GTEST_SKIP() << "no mount namespace of its own here, or the folder is on tmpfs";
    }
    EXPECT_EQ(WEXITSTATUS(status), Passed) << "1: mount not seen, 2: lost after remount, 3: unmount not seen";
}
