/*
 * Checks that protected data comes back unchanged, that altered or foreign blobs are turned away,
 * and that the key file is created and guarded as expected. The fixture points XDG_CONFIG_HOME
 * into a fresh temporary folder, so a test starts without a key and its first Protect makes one;
 * Unprotect makes none. Tests then change the blob, the key file or the folder and compare the
 * Status that comes back.
 */
#include "platform/dataprotect/DataProtect.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

using namespace platform::dataprotect;

namespace
{

std::vector<uint8_t> Bytes(std::string_view text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type, so
// the result compares directly with a value such as 0600.
mode_t ModeOf(const std::filesystem::path& path)
{
    struct stat st
    {
    };
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Each test protects under its own user folder.
class DataProtect : public ::testing::Test
{
protected:
    // Moves to another configuration folder in mid-test, and so to another key, which lets one
    // test play two users.
    void UseConfig(const std::filesystem::path& folder) { m_config.Set(folder.string()); }

    // ASSERT_EQ needs a void function, so a failure is only recorded here and the caller goes on
    // with whatever the blob holds.
    std::vector<uint8_t> ProtectOrFail(const std::vector<uint8_t>& data)
    {
        std::vector<uint8_t> blob;
        EXPECT_EQ(Protect(data, blob), Status::Ok);
        return blob;
    }

    testsupport::TempDir m_dir;
    // Declared after m_dir because its value is built from it; it is also destroyed first, while
    // the folder object still exists.
    const testsupport::ScopedEnv m_config{"XDG_CONFIG_HOME", (m_dir / "config").string()};
};

} // namespace

TEST_F(DataProtect, RoundTrips)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> data;
    };
    const std::vector<uint8_t> utf16 = {'p', 0, 0xE4, 0, 's', 0, 's', 0}; // "päss" as UTF-16LE
    const Case cases[] = {
        {"empty", {}},
        {"one byte", {0x00}},
        {"UTF-16 text", utf16},
        {"large", std::vector<uint8_t>(1 << 20, 0xA5)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> blob = ProtectOrFail(c.data);
        // The 29 extra bytes are 1 for the version, 12 for the nonce and 16 for the tag. Empty
        // data therefore gives 29 bytes, and the 1048576 bytes of the large case give 1048605.
        EXPECT_EQ(blob.size(), c.data.size() + 29);
        EXPECT_EQ(blob[0], 1);
        // Starts with a byte in it to show that the output is replaced and not appended to; in the
        // empty case it must end up empty.
        std::vector<uint8_t> back{0xFF};
        ASSERT_EQ(Unprotect(blob, back), Status::Ok);
        EXPECT_EQ(back, c.data);
    }
}

TEST_F(DataProtect, SameDataProtectsDifferentlyEachTime)
{
    const std::vector<uint8_t> secret = Bytes("secret password");
    const std::vector<uint8_t> a = ProtectOrFail(secret);
    const std::vector<uint8_t> b = ProtectOrFail(secret);
    EXPECT_NE(a, b) << "a fresh nonce each time";
    EXPECT_EQ(std::search(a.begin(), a.end(), secret.begin(), secret.end()), a.end()) << "no clear text";
}

TEST_F(DataProtect, AnyChangedByteIsRejected)
{
    const std::vector<uint8_t> secret = Bytes("hunter2hunter2");
    const std::vector<uint8_t> blob = ProtectOrFail(secret);
    struct Case
    {
        const char* name;
        size_t offset;
        Status expected;
    };
    // The offsets take the first and last byte of each part. With 14 bytes of data the blob has
    // 43: version at 0, nonce at 1 to 12, ciphertext at 13 to 26, tag at 27 to 42.
    const Case cases[] = {
        {"version", 0, Status::BlobMalformed},
        {"first nonce byte", 1, Status::BlobRejected},
        {"last nonce byte", 12, Status::BlobRejected},
        {"first ciphertext byte", 13, Status::BlobRejected},
        {"last ciphertext byte", 13 + secret.size() - 1, Status::BlobRejected},
        {"first tag byte", 13 + secret.size(), Status::BlobRejected},
        {"last tag byte", blob.size() - 1, Status::BlobRejected},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> changed = blob;
        // Flips a single bit. The version goes from 1 to 0, which is an unknown format and so
        // malformed; a change elsewhere leaves the format valid and fails authentication.
        changed[c.offset] ^= 0x01;
        // Filled beforehand to show that a failed Unprotect leaves the caller's buffer as it was.
        std::vector<uint8_t> out = Bytes("untouched");
        EXPECT_EQ(Unprotect(changed, out), c.expected);
        EXPECT_EQ(out, Bytes("untouched"));
    }

    std::vector<uint8_t> out;
    // 28 is one byte less than the smallest possible blob, the 29 bytes made from empty data, so
    // these sizes fail on length alone.
    for (size_t size : {size_t{0}, size_t{1}, size_t{28}})
    {
        SCOPED_TRACE(size);
        EXPECT_EQ(Unprotect(std::span(blob.data(), size), out), Status::BlobMalformed);
    }
    // Cut short by one byte still has room for nonce and tag, but no longer authenticates.
    EXPECT_EQ(Unprotect(std::span(blob.data(), blob.size() - 1), out), Status::BlobRejected);
}

TEST_F(DataProtect, BlobOfAnotherKeyIsRejected)
{
    const std::vector<uint8_t> blob = ProtectOrFail(Bytes("mine"));
    // No key exists in this folder yet, so the Protect below makes a second one, independent of
    // the first.
    UseConfig(m_dir / "other-user");
    const std::vector<uint8_t> theirs = ProtectOrFail(Bytes("theirs"));
    std::vector<uint8_t> out;
    EXPECT_EQ(Unprotect(blob, out), Status::BlobRejected);
    UseConfig(m_dir / "config");
    EXPECT_EQ(Unprotect(theirs, out), Status::BlobRejected);
    // Opening the first blob again shows that its rejection above came from the other key and that
    // the first key was left alone.
    ASSERT_EQ(Unprotect(blob, out), Status::Ok);
    EXPECT_EQ(out, Bytes("mine"));
}

TEST_F(DataProtect, KeyIsMadePrivateOnFirstProtectOnly)
{
    std::vector<uint8_t> out;
    // The blob begins with version 1 and is longer than 29 bytes, so its form is accepted and the
    // missing key is what gets reported.
    EXPECT_EQ(Unprotect(std::vector<uint8_t>(40, 1), out), Status::KeyUnavailable);
    EXPECT_FALSE(std::filesystem::exists(KeyFilePath())) << "unprotecting makes no key";

    ProtectOrFail(Bytes("x"));
    EXPECT_EQ(KeyFilePath(), m_dir / "config" / "Galdric" / "dataprotect.key");
    EXPECT_EQ(ModeOf(KeyFilePath()), 0600u);
    EXPECT_EQ(ModeOf(KeyFilePath().parent_path()), 0700u);
    EXPECT_EQ(std::filesystem::file_size(KeyFilePath()), 32u);
    // Nothing else is left in the folder (no temporary files).
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(KeyFilePath().parent_path()), {}), 1);
}

TEST_F(DataProtect, KeyFileOthersMayReachIsRefusedAndKept)
{
    const std::vector<uint8_t> blob = ProtectOrFail(Bytes("x"));
    const std::string key = testsupport::ReadFile(KeyFilePath());
    struct Case
    {
        const char* name;
        mode_t fileMode;
        mode_t folderMode;
    };
    // Each case loosens one mode and keeps the other private, so one check cannot hide behind
    // another. Folder mode 0703 gives others write and search rights, enough to swap the file
    // whatever its own mode says.
    const Case cases[] = {
        {"readable by group", 0640, 0700},
        {"readable by others", 0604, 0700},
        {"writable by group", 0620, 0700},
        {"folder writable by others", 0600, 0703},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(chmod(KeyFilePath().c_str(), c.fileMode), 0);
        ASSERT_EQ(chmod(KeyFilePath().parent_path().c_str(), c.folderMode), 0);
        std::vector<uint8_t> out, again;
        EXPECT_EQ(Unprotect(blob, out), Status::KeyRefused);
        EXPECT_EQ(Protect(Bytes("y"), again), Status::KeyRefused);
        EXPECT_TRUE(again.empty());
        EXPECT_EQ(testsupport::ReadFile(KeyFilePath()), key) << "never replaced";
        // Restores the private modes so that the next case starts clean and the last Unprotect can
        // show that the key still works.
        chmod(KeyFilePath().c_str(), 0600);
        chmod(KeyFilePath().parent_path().c_str(), 0700);
    }
    std::vector<uint8_t> out;
    EXPECT_EQ(Unprotect(blob, out), Status::Ok);
}

TEST_F(DataProtect, KeyFileOfAnotherUserIsRefused)
{
    ProtectOrFail(Bytes("x"));
    // The owner must differ from the user running the test: root picks 65534 and anyone else picks
    // 0. Passing -1 keeps the group. Ordinary users may normally not give files away, hence the
    // skip.
    const uid_t other = geteuid() == 0 ? 65534 : 0;
    if (chown(KeyFilePath().c_str(), other, static_cast<gid_t>(-1)) != 0)
        GTEST_SKIP() << "cannot give a file to another user here";
    std::vector<uint8_t> out;
    EXPECT_EQ(Protect(Bytes("y"), out), Status::KeyRefused);
}

TEST_F(DataProtect, KeyFileThatIsNotAPlainKeyIsNeverReplaced)
{
    const std::filesystem::path folder = m_dir / "config" / "Galdric";
    std::filesystem::create_directories(folder);
    // The folder is made private by hand, so that a refusal below comes from the key file and not
    // from its folder.
    chmod(folder.c_str(), 0700);
    // The link's target has the length of a real key and private modes, which leaves being a link
    // as the reason to refuse it.
    testsupport::WriteFile(m_dir / "elsewhere", std::string(32, 'k'));
    chmod((m_dir / "elsewhere").c_str(), 0600);

    struct Case
    {
        const char* name;
        std::function<void()> make;
        Status expected;
    };
    const Case cases[] = {
        {"too short", [&] { testsupport::WriteFile(KeyFilePath(), "short"); }, Status::KeyUnavailable},
        {"symbolic link", [&] { std::filesystem::create_symlink(m_dir / "elsewhere", KeyFilePath()); },
         Status::KeyRefused},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Removes a link itself and not its target, and does nothing harmful on the first pass,
        // when there is no file yet.
        std::filesystem::remove(KeyFilePath());
        c.make();
        // chmod follows links, so in the second case this sets the mode of the target.
        chmod(KeyFilePath().c_str(), 0600);
        std::vector<uint8_t> blob;
        EXPECT_EQ(Protect(Bytes("x"), blob), c.expected);
        EXPECT_TRUE(blob.empty());
    }
    // The last case left a link here, and Protect must not have put a new key in its place.
    EXPECT_TRUE(std::filesystem::is_symlink(KeyFilePath()));
}

TEST_F(DataProtect, ConcurrentFirstUseAgreesOnOneKey)
{
    constexpr int THREADS = 8;
    std::vector<std::vector<uint8_t>> blobs(THREADS);
    // Filled with a failure so that a slot no thread wrote to cannot pass. Each thread writes its
    // own elements, so no lock is needed.
    std::vector<Status> results(THREADS, Status::CryptoFailure);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] { results[t] = Protect(Bytes("shared"), blobs[t]); });
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < THREADS; ++t)
    {
        SCOPED_TRACE(t);
        ASSERT_EQ(results[t], Status::Ok);
        std::vector<uint8_t> out;
        // Opens each blob with the key that ended up on disk. A thread that had used a key of its
        // own, later lost to another thread's, would give a rejected blob here.
        EXPECT_EQ(Unprotect(blobs[t], out), Status::Ok);
    }
}
