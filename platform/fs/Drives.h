#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Drives are the mounted volumes, each named by its mount point.
namespace platform::fs
{

enum class DriveKind
{
    Removable,
    Fixed,
    Network,
    CdRom,
};

struct DiskSpace
{
    std::uint64_t available = 0; // free bytes this user may use
    std::uint64_t total = 0;
    std::uint64_t free = 0; // free bytes including those reserved for the superuser
};

struct Drive
{
    std::filesystem::path root;
    DriveKind kind = DriveKind::Fixed;
    std::string label; // empty when the volume has none or it is not known
    std::optional<DiskSpace> space;
};

// A folder to use as a drive in place of the mount table. Without a kind it takes the kind of the
// mounted volume that holds it.
struct DriveRoot
{
    std::filesystem::path root;
    std::optional<DriveKind> kind;
};

// Replaces the mount table by these folders, in this order; an empty list goes back to the mount table.
void SetDriveRoots(std::vector<DriveRoot> roots);
void SetDriveRoots(const std::vector<std::filesystem::path>& roots);

// Where the mount table, the block devices and the volume labels are read from.
struct SystemPaths
{
    std::filesystem::path mountInfo = "/proc/self/mountinfo";
    std::filesystem::path sysDevBlock = "/sys/dev/block";
    std::filesystem::path byLabel = "/dev/disk/by-label";
};
void SetSystemPaths(SystemPaths paths);

// The drives in mount-table order (or the configured roots), pseudo file systems left out.
std::vector<Drive> Drives();

// The drive whose root holds `path` (the longest one that does).
std::optional<Drive> DriveOf(const std::filesystem::path& path);

std::optional<DiskSpace> GetDiskSpace(const std::filesystem::path& path);

// The type of the mounted file system that holds `path` ("vfat", "ext4", "fuse.fusefat"): that of the
// mount-table entry whose device is the path's, also for a path inside a configured root; none when the
// path or the table cannot be read.
std::optional<std::string> FileSystemTypeOf(const std::filesystem::path& path);

// The largest file, in bytes, that the file system holding `folder` takes: 2^32 - 1 on a FAT mount
// (vfat, msdos, fuse.fusefat) whatever the system says, else 2^bits - 1 when the system gives fewer than 64
// bits of file size other than the C library's guess of 32; none when neither sets a limit.
std::optional<std::uint64_t> LargestFileIn(const std::filesystem::path& folder);

// The bits of file size the system gives for a folder (pathconf's _PC_FILESIZEBITS, -1 when it gives
// none), in place of the system's answer; an empty step goes back to the system.
using FileSizeBitsStep = std::function<long(const std::filesystem::path& folder)>;
void SetFileSizeBitsForTesting(FileSizeBitsStep step);

} // namespace platform::fs
