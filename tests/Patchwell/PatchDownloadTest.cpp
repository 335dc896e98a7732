/*
 * Runs DownloadAndInstall from request to started program, with local HTTP servers, real files and
 * a shell script as the apply command. The fixture prepares request, settings and host callbacks;
 * a test serves a patch and its signature, calls Download and then checks the result code, the
 * messages, the release folder and what the script recorded. The script is a separate process, so
 * its record has to be waited for, while tests that expect no start check a counter. Some tests
 * step in midway, through a server callback, a replaced start function or per-thread write and
 * flush hooks. A last test covers parsing of the host setting.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Patchwell/PatchDownload.h"
#include "Patchwell/PatchStore.h"
#include "platform/fs/Files.h"
#include "platform/fs/UniqueFd.h"
#include "tests/Patchwell/UpdateSigner.h"
#include "tests/fakes/http/HttpServer.h"
#include "tests/support/TempDir.h"

using namespace std::chrono_literals;
using namespace std::string_literals;

namespace
{

// Its parts are the provider, product, version and file name that SetUp puts into the request, so
// the two must change together.
constexpr const char* PATCH_PATH = "/liveupdate/7/7406/1.2/upgrade.msp";
// Bytes a text conversion would change: a zero, CR LF, bytes above 0x7F.
const std::string PATCH = "MSP\0\r\n\x81\x8d\xe9\xff patch body"s;

// One call of the host's showMessage, kept so that tests can count the messages and compare their
// wording.
struct Message
{
    std::string text;
    std::string caption;
};

// What an apply command run by the updater was given: its arguments, one a line, then its folder; the bytes
// it read from its last argument are beside the record, in "apply.sh.bytes".
std::vector<std::string> WaitForRecord(const std::filesystem::path& record)
{
    // Waits at most 500 times 10 ms, about 5 s, because the apply command runs on its own after
    // Download has returned.
    for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i)
        std::this_thread::sleep_for(10ms);
    std::vector<std::string> lines;
    // A record that never came gives no lines, so the caller's size check fails instead of a read
    // throwing.
    std::string text = std::filesystem::exists(record) ? testsupport::ReadFile(record) : std::string();
    size_t start = 0;
    // Keeps only lines that end in a newline, which holds for all the script writes.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// A fresh folder, server and signing key for each test. Members are changed freely by the tests,
// so a test with several cases must clear the messages and restore the settings between them.
class PatchDownload : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The application folder is named but not created, so a test can tell whether a failed
        // download left anything behind.
        m_request = {0x1234, (m_dir / "app").string(), "7406", "upgrade.msp", "1.2", "7"};
        m_settings.host = "http://127.0.0.1:" + std::to_string(m_server.Port());
        m_settings.publicKey = m_signer.PublicKeyHex();
        const std::filesystem::path script = m_dir / "apply.sh";
        // The empty loop leaves the last argument in $last, whose contents are copied to the
        // .bytes file. Arguments and physical folder go to a .part file that is renamed only when
        // complete, so once the record exists, both it and the bytes can be read whole.
        testsupport::WriteFile(script, "#!/bin/sh\nfor last; do :; done\ncat \"$last\" > \"$0.bytes\"\n"
                                       "{ printf '%s\\n' \"$@\"; pwd -P; } > \"$0.part\"\n"
                                       "mv \"$0.part\" \"$0.record\"\n");
        chmod(script.c_str(), 0700);
        m_record = m_dir / "apply.sh.record";
        m_applied = m_dir / "apply.sh.bytes";
        // The updater adds its own argument after these two items, so a record has "--quiet", the
        // patch argument and the folder: three lines.
        m_settings.applyCommand = {script.string(), "--quiet"};
        m_host.showMessage = [this](const std::string& text, const std::string& caption) {
            m_messages.push_back({text, caption});
        };
        // Counted, so that a test can tell nothing was started without waiting for a record that never comes.
        m_host.start = [this](const std::vector<std::string>& argv, int folderFd, int patchFd)
        {
            ++m_starts;
            return StartProgram(argv, folderFd, patchFd);
        };
    }

    // Serves the patch and, under the same path with ".sig" added, its signature. Some tests call
    // it repeatedly and count on a later route taking the place of the earlier one.
    void ServePatch(const std::string& body, const std::string& signature,
                    std::string type = "application/octet-stream")
    {
        m_server.Route("GET", PATCH_PATH, fakes::Reply{200, {{"Content-Type", type}}, body});
        m_server.Route("GET", std::string(PATCH_PATH) + ".sig",
                       fakes::Reply{200, {{"Content-Type", "application/octet-stream"}}, signature});
    }

    // Where a verified patch ends up: by product and release below the application folder, without
    // the provider that the URL contains.
    std::filesystem::path Stored() const { return m_dir / "app/liveupdate/7406/1.2/upgrade.msp"; }

    int32_t Download() { return DownloadAndInstall(m_request, m_settings, m_host); }

    testsupport::TempDir m_dir;
    fakes::HttpServer m_server;
    UpdateSigner m_signer;
    UpdateRequest m_request;
    UpdaterSettings m_settings;
    UpdaterHost m_host;
    std::vector<Message> m_messages;
    std::filesystem::path m_record;
    std::filesystem::path m_applied;
    int m_starts = 0;
};

} // namespace

TEST_F(PatchDownload, VerifiedPatchIsStoredByteForByteAndHandedToTheApplyCommand)
{
    // Served as text, which must not change a byte; an earlier, longer file of the name goes entirely.
    ServePatch(PATCH, m_signer.SignPatch(PATCH), "text/plain; charset=windows-1252");
    std::filesystem::create_directories(Stored().parent_path());
    // At 4096 bytes this is far longer than the patch, so leftovers would show if the file were
    // overwritten in place.
    testsupport::WriteFile(Stored(), std::string(4096, 'x'));

    ASSERT_EQ(Download(), UPDATE_DONE);
    EXPECT_TRUE(m_messages.empty()) << m_messages[0].text;

    const std::vector<fakes::RecordedRequest> requests = m_server.Requests();
    // The patch is asked for first and the signature second; there is no third request.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, PATCH_PATH);
    EXPECT_EQ(requests[0].Header("User-Agent").value_or(""), "Galdric Updater");
    EXPECT_TRUE(requests[0].body.empty());
    EXPECT_EQ(requests[1].path, std::string(PATCH_PATH) + ".sig");

    EXPECT_EQ(testsupport::ReadFile(Stored()), PATCH);
    const std::vector<std::string> record = WaitForRecord(m_record);
    ASSERT_EQ(record.size(), 3u);
    EXPECT_EQ(record[0], "--quiet");
    // The script is given a fixed argument and not the stored path, so the bytes it read from
    // there are compared separately below.
    EXPECT_EQ(record[1], PATCH_ARGUMENT);
    EXPECT_EQ(testsupport::ReadFile(m_applied), PATCH);
    EXPECT_EQ(record[2], Stored().parent_path().string()) << "run in the download folder";
    EXPECT_NE(std::filesystem::current_path(), Stored().parent_path()) << "our own folder stays";
}

TEST_F(PatchDownload, PatchThatCannotBeVerifiedIsDeletedAndNothingRuns)
{
    struct Case
    {
        const char* name;
        std::string signature; // empty: none served
        std::string key;
    };
    // Has a key pair of its own, so its signature is well formed but does not fit the configured
    // key.
    UpdateSigner stranger;
    const std::string goodKey = m_signer.PublicKeyHex();
    // Each case breaks one thing: the signature is cut to 63 of its 64 bytes, for example, or the
    // hexadecimal key loses its first two digits, which is one byte.
    const Case cases[] = {
        {"signature of other bytes", m_signer.SignPatch(PATCH + "x"), goodKey},
        {"signed by another key", stranger.SignPatch(PATCH), goodKey},
        {"signature cut short", m_signer.SignPatch(PATCH).substr(0, 63), goodKey},
        {"no signature served", "", goodKey},
        {"no key configured", m_signer.SignPatch(PATCH), ""},
        {"key that is no key", m_signer.SignPatch(PATCH), goodKey.substr(2)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_messages.clear();
        // A new server for each case, so that the case without a signature cannot be answered by
        // an earlier case's route.
        fakes::HttpServer server;
        m_settings.host = server.Url("");
        m_settings.publicKey = c.key;
        server.Route("GET", PATCH_PATH, fakes::Reply{200, {}, PATCH});
        if (!c.signature.empty())
            server.Route("GET", std::string(PATCH_PATH) + ".sig", fakes::Reply{200, {}, c.signature});

        EXPECT_EQ(Download(), UPDATE_NOT_VERIFIED);
        EXPECT_FALSE(std::filesystem::exists(Stored()));
        ASSERT_EQ(m_messages.size(), 1u);
        EXPECT_EQ(m_messages[0].caption, "Download Failure");
        EXPECT_TRUE(m_messages[0].text.starts_with("Failed to download upgrade\r\n")) << m_messages[0].text;
    }
    // The counter runs over all cases, so one check at the end covers them all.
    EXPECT_EQ(m_starts, 0) << "nothing was applied";
}

TEST_F(PatchDownload, FailedDownloadsWriteAndRunNothing)
{
    struct Case
    {
        const char* name;
        fakes::Reply reply;
        int32_t result;
        std::string message; // empty: only its beginning is checked
    };
    // Promises the whole patch but ends after 5 bytes, which must count as a failure and not as a
    // short patch.
    fakes::Reply cut{200, {}, PATCH};
    cut.shape = fakes::BodyShape::CutShort;
    cut.cutAfter = 5;
    const Case cases[] = {
        {"not found", fakes::Reply{404, {}, "gone"}, 16,
         "Failed to download upgrade\r\nHTTP status code: 404, reason: Not Found \r\n"},
        {"server error", fakes::Reply{500, {}, ""}, 16,
         "Failed to download upgrade\r\nHTTP status code: 500, reason: Internal Server Error \r\n"},
        {"body cut short", cut, 12030, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_messages.clear();
        fakes::HttpServer server;
        m_settings.host = server.Url("");
        server.Route("GET", PATCH_PATH, c.reply);
        server.Route("GET", std::string(PATCH_PATH) + ".sig",
                     fakes::Reply{200, {}, m_signer.SignPatch(PATCH)});

        EXPECT_EQ(Download(), c.result);
        // This also covers the case where five bytes of the body did arrive.
        EXPECT_FALSE(std::filesystem::exists(m_dir / "app")) << "not even the folders";
        ASSERT_EQ(m_messages.size(), 1u);
        EXPECT_EQ(m_messages[0].caption, "Download Failure");
        if (!c.message.empty())
            EXPECT_EQ(m_messages[0].text, c.message);
        else
            EXPECT_TRUE(m_messages[0].text.starts_with("Failed to download upgrade\r\n"));
        // The signature route is there and would answer, so a single request shows that the
        // updater stops at the failed patch.
        EXPECT_EQ(server.Requests().size(), 1u) << "no signature asked for";
    }

    // Nobody listening.
    m_messages.clear();
    // Nothing is expected to listen on port 1 of the local machine, so the connection is refused
    // at once.
    m_settings.host = "http://127.0.0.1:1";
    EXPECT_EQ(Download(), 2);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].text, "Failed to download upgrade\r\nFailed to open connection.\r\n");
    EXPECT_EQ(m_starts, 0) << "nothing was applied";
}

TEST_F(PatchDownload, ReplyWithoutContentLengthIsReadToItsEnd)
{
    fakes::RawHttpServer server;
    m_settings.host = server.Url("");
    // With no Content-Length and "Connection: close", the end of the connection is the end of the
    // body. The updater must not take the unknown length for a cut download, neither for the patch
    // nor for the signature.
    server.Route(
        "GET", PATCH_PATH,
        {"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n" + PATCH});
    server.Route("GET", std::string(PATCH_PATH) + ".sig",
                 {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + m_signer.SignPatch(PATCH)});

    ASSERT_EQ(Download(), UPDATE_DONE);
    EXPECT_EQ(testsupport::ReadFile(Stored()), PATCH);
    EXPECT_EQ(WaitForRecord(m_record).size(), 3u);
}

TEST_F(PatchDownload, NamesThatAreNotPlainAreRefusedBeforeAnyRequest)
{
    struct Case
    {
        const char* name;
        // A pointer to member lets each case spoil one field of an otherwise good request.
        std::string UpdateRequest::*field;
        std::string value;
    };
    // These fields become parts of both the URL and the folder path, so separators, "..", empty
    // names and control characters are refused. The last file name has the form of the updater's
    // own temporaries, which a later download would clear away as stale.
    const Case cases[] = {
        {"provider climbing up", &UpdateRequest::provider, "../7"},
        {"product with a separator", &UpdateRequest::productId, "74/06"},
        {"version that is ..", &UpdateRequest::appVersion, ".."},
        {"file name with a backslash", &UpdateRequest::filename, "x\\upgrade.msp"},
        {"empty file name", &UpdateRequest::filename, ""},
        {"file name with a control character", &UpdateRequest::filename, "up\ngrade.msp"},
        {"file name of a download's temporary", &UpdateRequest::filename, ".upgrade.msp.0123456789ab.tmp"},
        {"relative application folder", &UpdateRequest::appPath, "app"},
    };
    ServePatch(PATCH, m_signer.SignPatch(PATCH));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_messages.clear();
        // Saved and put back after the case, so that only one field is wrong at a time.
        UpdateRequest good = m_request;
        m_request.*c.field = c.value;
        EXPECT_EQ(Download(), UPDATE_UNSAFE_NAMES);
        ASSERT_EQ(m_messages.size(), 1u);
        EXPECT_EQ(m_messages[0].caption, "Download Failure");
        m_request = good;
    }
    // The server has a good patch ready, so an empty request list shows that the names were
    // checked before anything was sent.
    EXPECT_TRUE(m_server.Requests().empty());
    EXPECT_FALSE(std::filesystem::exists(m_dir / "app"));
}

TEST_F(PatchDownload, VerifiedPatchWithoutApplyCommandIsKeptAndNothingRuns)
{
    ServePatch(PATCH, m_signer.SignPatch(PATCH));
    // The message ends with the stored path, so that the user can find the patch that was kept.
    const std::string none =
        "The update was verified, but no apply command is configured.\r\n" + Stored().string();
    struct Case
    {
        const char* name;
        std::vector<std::string> command;
        int32_t result;
        std::string message;
    };
    // A list with one empty item counts as no command. A relative program is refused before the
    // host's start function is called, which the counter at the end confirms.
    const Case cases[] = {
        {"none", {}, UPDATE_NO_APPLY_COMMAND, none},
        {"one empty item", {""}, UPDATE_NO_APPLY_COMMAND, none},
        {"relative program",
         {"apply.sh", "--quiet"},
         UPDATE_APPLY_FAILED,
         "App Updater Failed\r\nThe apply command could not be started: apply.sh"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_messages.clear();
        m_settings.applyCommand = c.command;
        EXPECT_EQ(Download(), c.result);
        // The patch was verified, so it stays in place although nothing could apply it.
        EXPECT_EQ(testsupport::ReadFile(Stored()), PATCH);
        ASSERT_EQ(m_messages.size(), 1u);
        EXPECT_EQ(m_messages[0].caption, "Failure");
        EXPECT_EQ(m_messages[0].text, c.message);
    }
    EXPECT_EQ(m_starts, 0) << "nothing was applied";
}

namespace
{

// The names in a folder, sorted: what a download left there.
std::vector<std::string> Entries(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    // With an error code, a missing folder gives an empty list instead of an exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so names are sorted before tests compare them.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST_F(PatchDownload, NothingIsWrittenThroughALinkBelowTheDataFolder)
{
    struct Case
    {
        const char* name;
        std::string link;   // the data folder or below, made a link to the outside
        bool outsideFolder; // the link leads to a folder (else to a program)
        bool goodSignature;
        int32_t result;
    };
    // A link in place of the patch file is harmless, because storing replaces the name: the link
    // gives way to a real file. A link in place of a folder would redirect everything below it, so
    // it is refused at each level, from the data folder down to the release folder.
    const Case cases[] = {
        {"patch name links to a program, bad signature", "app/liveupdate/7406/1.2/upgrade.msp", false, false,
         UPDATE_NOT_VERIFIED},
        {"patch name links to a program, good signature", "app/liveupdate/7406/1.2/upgrade.msp", false, true,
         UPDATE_DONE},
        {"product folder links outside", "app/liveupdate/7406", true, true, UPDATE_NOT_STORED},
        {"release folder links outside", "app/liveupdate/7406/1.2", true, true, UPDATE_NOT_STORED},
        {"liveupdate links outside", "app/liveupdate", true, true, UPDATE_NOT_STORED},
        {"data folder links outside", "app", true, true, UPDATE_NOT_STORED},
    };
    const std::string program = "#!/bin/sh\necho the user's own program\n";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_messages.clear();
        // An earlier case may have left "app" or a folder below it as a link. remove_all deletes
        // the link itself and does not follow it to the outside folder.
        std::filesystem::remove_all(m_dir / "app");
        std::filesystem::remove_all(m_dir / "outside");
        std::filesystem::create_directories(m_dir / "outside");
        const std::filesystem::path victim = m_dir / "outside/program";
        testsupport::WriteFile(victim, program);
        const std::filesystem::path link = m_dir / c.link;
        std::filesystem::create_directories(link.parent_path());
        std::filesystem::create_symlink(c.outsideFolder ? m_dir / "outside" : victim, link);
        // The bad signature is a real one over one byte more, so it fails in verification and not
        // because of its form.
        ServePatch(PATCH, c.goodSignature ? m_signer.SignPatch(PATCH) : m_signer.SignPatch(PATCH + "x"));

        EXPECT_EQ(Download(), c.result);
        EXPECT_EQ(testsupport::ReadFile(victim), program);
        // Besides the untouched program, no patch or temporary may have appeared on the far side
        // of the link.
        EXPECT_EQ(Entries(m_dir / "outside"), std::vector<std::string>{"program"});
        if (c.result == UPDATE_DONE)
        {
            EXPECT_FALSE(std::filesystem::is_symlink(Stored())) << "the link is replaced, not followed";
            EXPECT_EQ(testsupport::ReadFile(Stored()), PATCH);
            EXPECT_EQ(Entries(Stored().parent_path()), std::vector<std::string>{"upgrade.msp"});
            EXPECT_EQ(WaitForRecord(m_record).size(), 3u);
            // Removed so that a later wait cannot take this run's record for its own.
            std::filesystem::remove(m_record);
        }
        else
        {
            ASSERT_EQ(m_messages.size(), 1u);
            EXPECT_EQ(m_messages[0].caption, "Download Failure");
            if (c.result == UPDATE_NOT_STORED)
            {
                // The message names the very folder that is a link, not the release folder at the
                // end of the path.
                EXPECT_EQ(m_messages[0].text, "Failed to download upgrade\r\nThe update folder " +
                                                  link.string() + " is a link.\r\n");
            }
        }
    }

    // A long name still gives a message of at most 256 bytes that begins as the others do.
    m_messages.clear();
    std::filesystem::remove_all(m_dir / "app");
    // The 200 letters make the full message longer than the limit, so it has to be cut to exactly
    // 256 bytes.
    m_request.appPath = (m_dir / std::string(200, 'a') / "app").string();
    std::filesystem::create_directories(m_dir / std::string(200, 'a'));
    std::filesystem::create_directory_symlink(m_dir / "outside", m_request.appPath);
    EXPECT_EQ(Download(), UPDATE_NOT_STORED);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].text.size(), 256u);
    EXPECT_TRUE(m_messages[0].text.starts_with("Failed to download upgrade\r\nThe update folder " +
                                               m_dir.Path().string()));
}

TEST_F(PatchDownload, EarlierPatchStaysUntilANewOneIsVerifiedAndItsReaderKeepsItsBytes)
{
    ServePatch(PATCH, m_signer.SignPatch(PATCH));
    ASSERT_EQ(Download(), UPDATE_DONE);
    ASSERT_EQ(WaitForRecord(m_record).size(), 3u);
    // Without this the wait at the end would return at once with the first run's record.
    std::filesystem::remove(m_record);
    // The first apply command, still reading.
    std::ifstream reader(Stored(), std::ios::binary);
    // Reads the first four bytes and keeps the file open across all the downloads that follow.
    char head[4] = {};
    ASSERT_TRUE(reader.read(head, sizeof head));

    const std::string newer = "MSP newer patch of the same release, and longer";
    fakes::Reply cut{200, {}, newer};
    cut.shape = fakes::BodyShape::CutShort;
    cut.cutAfter = 7;
    struct Case
    {
        const char* name;
        fakes::Reply patch;
        std::string signature;
    };
    // Three ways for a new download to fail after a good one: at the signature check, for lack of
    // a signature and in the body. In each, the earlier patch must stay whole.
    const Case failing[] = {
        {"bad signature", fakes::Reply{200, {}, newer}, m_signer.SignPatch(PATCH)},
        {"no signature", fakes::Reply{200, {}, newer}, ""},
        {"body cut short", cut, m_signer.SignPatch(newer)},
    };
    for (const Case& c : failing)
    {
        SCOPED_TRACE(c.name);
        m_server.Route("GET", PATCH_PATH, c.patch);
        // The server is shared here and still has the earlier signature, so a missing one must be
        // set up as an explicit 404.
        m_server.Route("GET", std::string(PATCH_PATH) + ".sig",
                       c.signature.empty() ? fakes::Reply{404, {}, ""} : fakes::Reply{200, {}, c.signature});
        EXPECT_NE(Download(), UPDATE_DONE);
        EXPECT_EQ(testsupport::ReadFile(Stored()), PATCH);
        EXPECT_EQ(Entries(Stored().parent_path()), std::vector<std::string>{"upgrade.msp"}) << "no temporary";
    }

    ServePatch(newer, m_signer.SignPatch(newer));
    // The new patch takes over the name by a rename, so the open stream still refers to the old
    // file and can read on to its end.
    ASSERT_EQ(Download(), UPDATE_DONE);
    EXPECT_EQ(testsupport::ReadFile(Stored()), newer);
    std::string rest((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
    EXPECT_EQ(std::string(head, sizeof head) + rest, PATCH) << "the reader's file was replaced by name only";
    EXPECT_EQ(WaitForRecord(m_record).size(), 3u);
}

TEST_F(PatchDownload, SignatureStandsForOneProductReleaseAndFileName)
{
    struct Case
    {
        const char* name;
        std::string signature;
    };
    // Each a good signature of these very bytes, made for something else.
    const Case cases[] = {
        {"an older release's", m_signer.SignPatch(PATCH, "7406", "1.1")},
        {"another product's", m_signer.SignPatch(PATCH, "7407", "1.2")},
        {"another file name's", m_signer.SignPatch(PATCH, "7406", "1.2", "other.msp")},
        {"fields run together", m_signer.SignPatch(PATCH, "7406\nrelease 1.2", "")},
        {"the old form, over the bytes alone", m_signer.Sign(PATCH)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_messages.clear();
        ServePatch(PATCH, c.signature);
        EXPECT_EQ(Download(), UPDATE_NOT_VERIFIED);
        EXPECT_FALSE(std::filesystem::exists(Stored()));
        ASSERT_EQ(m_messages.size(), 1u);
        EXPECT_EQ(m_messages[0].text,
                  "Failed to download upgrade\r\nThe update's signature does not match.\r\n");
    }
    EXPECT_EQ(m_starts, 0) << "nothing was applied";
}

// The publisher's script and the updater agree on what is signed.
TEST_F(PatchDownload, PatchSignedByTheScriptIsAccepted)
{
    const std::filesystem::path key = m_dir / "key.pem";
    ASSERT_TRUE(m_signer.WritePrivateKey(key.string()));
    // The local name differs from the published one on purpose: the signature must cover the name
    // the updater asks for, which is passed to the script as its last argument.
    const std::filesystem::path patch = m_dir / "build-1.2.msp";
    testsupport::WriteFile(patch, PATCH);
    auto sign = [&](const std::string& product, const std::string& release)
    {
        // Single quotes carry an empty release and one with a line break to the script unchanged.
        const std::string command = "'" + std::string(SIGN_PATCH_PATH) + "' '" + key.string() + "' '" +
                                    product + "' '" + release + "' '" + patch.string() +
                                    "' upgrade.msp >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        // A script that did not exit normally gives -1, which cannot pass for success.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    ASSERT_EQ(sign("7406", "1.2"), 0);
    // The script leaves its signature beside the patch, with ".sig" added to the local name.
    const std::string signature = testsupport::ReadFile(m_dir / "build-1.2.msp.sig");
    EXPECT_EQ(signature.size(), 64u);
    ServePatch(PATCH, signature);
    ASSERT_EQ(Download(), UPDATE_DONE);
    EXPECT_EQ(testsupport::ReadFile(Stored()), PATCH);
    EXPECT_EQ(WaitForRecord(m_record).size(), 3u);

    // Names the updater would refuse are not signed.
    for (const char* release : {"", "..", "1/2", "1\n2"})
    {
        SCOPED_TRACE(release);
        EXPECT_NE(sign("7406", release), 0);
    }
}

TEST_F(PatchDownload, SignatureIsReadNoFurtherThanOneByteBeyondItsSize)
{
    const std::string good = m_signer.SignPatch(PATCH);
    struct Case
    {
        const char* name;
        std::string extra;  // served after the good signature
        size_t endless = 0; // and then this many more bytes, streamed
    };
    // The first case is 65 bytes, just one too many; the second goes on for another 64 MiB.
    const Case cases[] = {
        {"one byte too many", "x"},
        {"a reply without end in sight", "", size_t{64} << 20},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_messages.clear();
        fakes::HttpServer server;
        m_settings.host = server.Url("");
        server.Route("GET", PATCH_PATH, fakes::Reply{200, {}, PATCH});
        const std::string head = good + c.extra;
        // Shared and atomic, because the provider runs on the server's side and its callbacks hold
        // copies that may outlive this pass of the loop.
        auto sent = std::make_shared<std::atomic<size_t>>(0);
        auto finished = std::make_shared<std::atomic<bool>>(false);
        const size_t total = head.size() + c.endless;
        server.Route("GET", std::string(PATCH_PATH) + ".sig",
                     [=](const httplib::Request&, httplib::Response& response)
                     {
                         response.set_chunked_content_provider(
                             "application/octet-stream",
                             [=](size_t, httplib::DataSink& sink)
                             {
                                 // The first piece is the good signature plus the case's extra
                                 // byte, if there is one; after it come pieces of at most 65536
                                 // bytes until the total is reached.
                                 const std::string piece =
                                     sent->load() == 0
                                         ? head
                                         : std::string(std::min<size_t>(65536, total - sent->load()), 'y');
                                 // A failed write means that the client hung up, which is what the
                                 // endless case hopes for.
                                 if (!sink.write(piece.data(), piece.size()))
                                 {
                                     *finished = true;
                                     return false;
                                 }
                                 *sent += piece.size();
                                 // The short case ends here as a complete reply; the endless one
                                 // gets here only if the client reads everything.
                                 if (*sent >= total)
                                 {
                                     sink.done();
                                     *finished = true;
                                 }
                                 return true;
                             },
                             [=](bool) { *finished = true; });
                     });

        EXPECT_EQ(Download(), UPDATE_NOT_VERIFIED);
        EXPECT_FALSE(std::filesystem::exists(Stored()));
        ASSERT_EQ(m_messages.size(), 1u);
        EXPECT_EQ(m_messages[0].text,
                  "Failed to download upgrade\r\nThe update's signature is not 64 bytes long.\r\n");
        if (c.endless > 0)
        {
            // Gives the server up to 10 s to notice the closed connection, so that the count below
            // is final.
            for (int i = 0; i < 1000 && !*finished; ++i)
                std::this_thread::sleep_for(10ms);
            // Half of the total leaves ample room for bytes that were sent into socket buffers but
            // not read by the updater.
            EXPECT_LT(sent->load(), total / 2) << "the reply was read on after the 65th byte";
        }
    }
}

namespace
{

// The temporary of a download in the release folder, by the name the updater gave it; empty when none.
std::filesystem::path FindTemporary(const std::filesystem::path& release)
{
    // Matches the updater's pattern, a dot, the patch's name, a varying part and ".tmp", so the
    // finished patch is never returned.
    for (const std::string& name : Entries(release))
        if (name.starts_with(".upgrade.msp.") && name.ends_with(".tmp"))
            return release / name;
    return {};
}

} // namespace

// Another writer puts its own file at the temporary's name while the patch comes: its bytes are not the ones
// that were checked, so they are neither kept nor handed on.
TEST_F(PatchDownload, ATemporaryReplacedDuringTheDownloadIsNeitherKeptNorApplied)
{
    const std::filesystem::path release = Stored().parent_path();
    std::filesystem::create_directories(release);
    testsupport::WriteFile(Stored(), "earlier patch");
    // The patch is sent in two pieces, so that its temporary file exists while the server still
    // holds back the rest.
    const std::string head = PATCH.substr(0, 8);
    const std::string tail = PATCH.substr(8);
    m_server.Route("GET", PATCH_PATH,
                   [&](const httplib::Request&, httplib::Response& response)
                   {
                       response.set_chunked_content_provider(
                           "application/octet-stream",
                           [&, step = 0](size_t, httplib::DataSink& sink) mutable
                           {
                               // The provider is called once per piece and the counter lives in
                               // the lambda. The first call sends the head; the second waits for
                               // the temporary, swaps it and then sends the tail.
                               if (step++ == 0)
                                   return sink.write(head.data(), head.size());
                               // Once the first piece is being kept, the other writer strikes.
                               std::filesystem::path temporary;
                               // Waits up to 10 s, because the updater creates the file in its own
                               // time after the first bytes arrive.
                               for (int i = 0; i < 1000 && (temporary = FindTemporary(release)).empty(); ++i)
                                   std::this_thread::sleep_for(10ms);
                               testsupport::WriteFile(release / "other", "another program's bytes");
                               // A rename puts the other file at the name in one step, while the
                               // updater still has its own file open. The bytes it writes from
                               // then on no longer belong to that name.
                               std::filesystem::rename(release / "other", temporary);
                               sink.write(tail.data(), tail.size());
                               sink.done();
                               return true;
                           });
                   });
    // The signature fits the bytes sent, so the download can fail only because the file at the
    // name is a different one.
    m_server.Route("GET", std::string(PATCH_PATH) + ".sig", fakes::Reply{200, {}, m_signer.SignPatch(PATCH)});

    EXPECT_EQ(Download(), UPDATE_NOT_STORED);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].caption, "Download Failure");
    EXPECT_EQ(
        m_messages[0].text,
        "Failed to download upgrade\r\nThe update's temporary file was replaced by another program.\r\n");
    EXPECT_EQ(testsupport::ReadFile(Stored()), "earlier patch");
    // The foreign file at the temporary's name is gone too, and the earlier patch remains.
    EXPECT_EQ(Entries(release), std::vector<std::string>{"upgrade.msp"});
    EXPECT_EQ(m_starts, 0) << "nothing was applied";
}

// The release folder is swapped for a link to other bytes once the patch is checked: the apply command still
// reads the checked bytes, in the checked folder.
TEST_F(PatchDownload, TheApplyCommandGetsTheCheckedFileAndFolderWhateverTheirNamesLeadToLater)
{
    ServePatch(PATCH, m_signer.SignPatch(PATCH));
    const std::filesystem::path release = Stored().parent_path();
    const std::filesystem::path moved = release.parent_path() / "checked";
    // Stands in for the fixture's start function, so these starts are not counted. It runs once
    // the patch is checked and is given open descriptors of the folder and the file.
    m_host.start = [&](const std::vector<std::string>& argv, int folderFd, int patchFd)
    {
        // The checked folder moves away and a link to other bytes takes its name, so anything
        // looked up by path from here on would reach the wrong file.
        std::filesystem::rename(release, moved);
        testsupport::WriteFile(m_dir / "outside/upgrade.msp", "bytes nobody checked");
        std::filesystem::create_directory_symlink(m_dir / "outside", release);
        // The descriptors still refer to the checked file and folder, whatever their names now
        // lead to.
        return StartProgram(argv, folderFd, patchFd);
    };

    ASSERT_EQ(Download(), UPDATE_DONE);
    const std::vector<std::string> record = WaitForRecord(m_record);
    ASSERT_EQ(record.size(), 3u);
    EXPECT_EQ(testsupport::ReadFile(m_applied), PATCH);
    EXPECT_EQ(record[2], moved.string()) << "the working folder is the checked one";
    EXPECT_EQ(testsupport::ReadFile(m_dir / "outside/upgrade.msp"), "bytes nobody checked");
}

// Each failure says what happened after the line every download failure begins with.
TEST_F(PatchDownload, FailureMessagesSayWhatHappened)
{
    // The ways in which a server lets the updater down; the switch below sets up one of them for
    // each case.
    enum class Server
    {
        CutShort,
        Stalls,
        NeverAnswers,
        UntrustedCertificate,
    };
    struct Case
    {
        const char* name;
        Server server;
        int32_t result;
        std::string says;
    };
    const std::string size = std::to_string(PATCH.size());
    // The last two share result code 3, so only the text tells the user which of them happened.
    const Case cases[] = {
        {"body cut short", Server::CutShort, 12030,
         "The download was cut short (5 of " + size + " bytes).\r\n"},
        {"body stalls", Server::Stalls, 12002, "No data came for 1 s.\r\n"},
        {"server never answers", Server::NeverAnswers, 3, "No data came for 1 s.\r\n"},
        {"untrusted certificate", Server::UntrustedCertificate, 3,
         "The server's certificate is not trusted.\r\n"},
    };
    // The transport's receive time-out, shortened from its 30 s for the test.
    m_settings.receiveTimeout = 1s;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_messages.clear();
        // All three servers exist in each pass and the case points the host setting at one of
        // them. They end with the pass, so nothing carries over.
        fakes::HttpServer plain;
        fakes::HttpServer secure(fakes::HttpServer::Tls::SelfSigned);
        fakes::RawHttpServer raw;
        switch (c.server)
        {
        case Server::CutShort:
        {
            fakes::Reply cut{200, {}, PATCH};
            cut.shape = fakes::BodyShape::CutShort;
            cut.cutAfter = 5;
            plain.Route("GET", PATCH_PATH, cut);
            m_settings.host = plain.Url("");
            break;
        }
        case Server::Stalls:
            // The header promises the full size, but after five bytes the connection stays open
            // and silent, so only the receive time-out can end the wait.
            raw.Route("GET", PATCH_PATH,
                      {"HTTP/1.1 200 OK\r\nContent-Length: " + size + "\r\n\r\n" + PATCH.substr(0, 5), true});
            m_settings.host = raw.Url("");
            break;
        case Server::NeverAnswers:
            // Accepts the request and sends nothing, not even a status line.
            raw.Route("GET", PATCH_PATH, {"", true});
            m_settings.host = raw.Url("");
            break;
        case Server::UntrustedCertificate:
            // The patch itself is fine; the self-signed certificate has to stop the download
            // before it is fetched.
            secure.Route("GET", PATCH_PATH, fakes::Reply{200, {}, PATCH});
            m_settings.host = secure.Url("");
            break;
        }

        EXPECT_EQ(Download(), c.result);
        ASSERT_EQ(m_messages.size(), 1u);
        EXPECT_EQ(m_messages[0].caption, "Download Failure");
        EXPECT_EQ(m_messages[0].text, "Failed to download upgrade\r\n" + c.says);
        EXPECT_FALSE(std::filesystem::exists(m_dir / "app")) << "nothing kept";
    }
}

namespace
{

// A small file system of its own at `folder` for the life of the object, in a mount namespace of the test's
// thread, so that none outlives the test.
class SmallFileSystem final
{
public:
    // The folder must exist already, as it becomes the mount point. Failure is not an error here:
    // the object then holds nothing and Mounted returns false.
    SmallFileSystem(const std::filesystem::path& folder, size_t bytes) : m_folder(folder)
    {
        // Runs once for the process and moves the calling thread into its own mount namespace.
        // Making the whole tree private keeps later mounts from spreading to the rest of the
        // system. If either step is denied, no object mounts anything. Further objects must be
        // created on the same thread.
        static const bool s_private =
            ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        const std::string options = "size=" + std::to_string(bytes);
        m_mounted = s_private && ::mount("galdric-small", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                                         options.c_str()) == 0;
    }
    ~SmallFileSystem()
    {
        // Only a mount made here is undone. Detaching succeeds even while something still has a
        // file open on it.
        if (m_mounted)
            ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    // A copy would unmount the folder a second time.
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool Mounted() const { return m_mounted; }

private:
    std::filesystem::path m_folder;
    bool m_mounted = false;
};

} // namespace

// The disk fills up where the body is written or where it is flushed before its rename; an earlier patch,
// when there is one, stays as it was.
TEST_F(PatchDownload, AFullDiskIsSaidSoAndLeavesNothing)
{
    enum class Full
    {
        // A write of the body fails, with some bytes already in the temporary.
        Write,
        // The writes succeed and the sync of the file before its rename fails.
        Flush,
    };
    struct Case
    {
        const char* name;
        Full where;
        int error;
        bool earlierPatch;
    };
    // Running out of quota is reported to the user in the same words as a full disk.
    const Case cases[] = {
        {"the body's write", Full::Write, ENOSPC, false},
        {"the body's write, with an earlier patch", Full::Write, ENOSPC, true},
        {"the body's write, over the quota", Full::Write, EDQUOT, false},
        {"the flush", Full::Flush, ENOSPC, false},
        {"the flush, with an earlier patch", Full::Flush, ENOSPC, true},
    };
    // Large enough to come in several pieces, so that some bytes are in the temporary when the disk fills.
    const std::string patch(1 << 20, 'p');
    ServePatch(patch, m_signer.SignPatch(patch));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_dir / "app");
        m_messages.clear();
        if (c.earlierPatch)
        {
            std::filesystem::create_directories(Stored().parent_path());
            testsupport::WriteFile(Stored(), PATCH);
        }
        int writes = 0, flushes = 0;
        // The real write is kept so that the first piece can go through it.
        const PatchStore::BodyWrite system = PatchStore::SystemBodyWrite();
        const PatchStore::BodyWrite previousWrite = PatchStore::SetBodyWriteForThread(
            [&](platform::fs::AtomicFile& temporary, const void* bytes, std::size_t count)
            {
                // In the write cases the first call succeeds and each later one fails with the
                // case's error. In the flush cases the first condition holds, so all writes go
                // through and nothing is counted.
                if (c.where != Full::Write || writes++ == 0)
                    return system(temporary, bytes, count);
                return std::error_code(c.error, std::generic_category());
            });
        // Starts from the system's steps and replaces only the file sync, which reports failure as
        // fsync does: -1, with the reason in errno.
        platform::fs::DurableSteps steps = platform::fs::SystemDurableSteps();
        if (c.where == Full::Flush)
            steps.syncFile = [&](int)
            {
                ++flushes;
                errno = c.error;
                return -1;
            };
        const platform::fs::DurableSteps previousSteps = platform::fs::SetDurableStepsForThread(steps);

        // The result is kept and both hooks are put back before any check. An ASSERT leaves the
        // function early, and the hooks refer to locals of this pass.
        const int32_t result = Download();
        PatchStore::SetBodyWriteForThread(previousWrite);
        platform::fs::SetDurableStepsForThread(previousSteps);

        EXPECT_EQ(result, UPDATE_NOT_STORED);
        if (c.where == Full::Write)
        {
            EXPECT_GE(writes, 2) << "the disk filled after the first piece";
        }
        else
        {
            // One flush means that the updater does not try again after the failure.
            EXPECT_EQ(flushes, 1);
        }
        ASSERT_EQ(m_messages.size(), 1u);
        EXPECT_EQ(m_messages[0].text, "Failed to download upgrade\r\nThe disk is full.\r\n");
        if (c.earlierPatch)
        {
            EXPECT_EQ(testsupport::ReadFile(Stored()), PATCH);
            EXPECT_EQ(Entries(Stored().parent_path()), std::vector<std::string>{"upgrade.msp"})
                << "no temporary";
        }
        else
        {
            // The folders made for this download are removed again along with the temporary.
            EXPECT_FALSE(std::filesystem::exists(m_dir / "app")) << "nothing kept";
        }
        EXPECT_EQ(m_starts, 0);
    }
    EXPECT_FALSE(std::filesystem::exists(m_record));
}

// The same on a small file system that fills up for real; it needs the right to mount one.
TEST_F(PatchDownload, AFullSmallFileSystemIsSaidSoAndLeavesNothing)
{
    // The folder is needed as a mount point, so unlike in the other tests it exists before the
    // download.
    std::filesystem::create_directories(m_dir / "app");
    // Holds 64 KiB, while the patch is 1 MiB, so the body cannot fit. The object goes before the
    // fixture's temporary folder does, so the mount is undone before that folder is deleted.
    SmallFileSystem disk(m_dir / "app", 64 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << "no right to mount a small file system here";
    const std::string patch(1 << 20, 'p');
    ServePatch(patch, m_signer.SignPatch(patch));

    EXPECT_EQ(Download(), UPDATE_NOT_STORED);
    ASSERT_EQ(m_messages.size(), 1u);
    EXPECT_EQ(m_messages[0].text, "Failed to download upgrade\r\nThe disk is full.\r\n");
    // The application folder stays, being the mount point, but no update folder or temporary is
    // left in it.
    EXPECT_EQ(Entries(m_dir / "app"), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(m_record));
}

// A download first clears what a killed updater left in its release folder, but never a temporary that a
// running download holds.
TEST_F(PatchDownload, StaleTemporariesGoButOneAnotherDownloadHoldsStays)
{
    const std::filesystem::path release = Stored().parent_path();
    std::filesystem::create_directories(release);
    // Both names follow the updater's pattern and differ only in the middle part, so nothing but
    // the lock tells them apart.
    const std::filesystem::path stale = release / ".upgrade.msp.0123456789ab.tmp";
    const std::filesystem::path held = release / ".upgrade.msp.ba9876543210.tmp";
    testsupport::WriteFile(stale, "half a patch of a killed updater");
    testsupport::WriteFile(held, "half a patch of a running updater");

    // The other updater: a process of its own holding its temporary's lock until told to go.
    int locked[2];
    int done[2];
    ASSERT_EQ(::pipe(locked), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0)
    {
        // Only the parent's ends stay open there: a parent that fails early closes them, and this one ends.
        ::close(locked[0]);
        ::close(done[1]);
        // The lock belongs to this open file and lasts until the child exits, just as a running
        // updater would hold it.
        const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
        char byte = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
        // The read waits for the parent's byte and also returns, with 0, when the parent closes
        // its end. Leaving through _exit skips destructors and exit handlers, which would
        // otherwise run in this copy of the test process.
        if (::write(locked[1], &byte, 1) != 1 || ::read(done[0], &byte, 1) < 0)
            ::_exit(2);
        ::_exit(0);
    }
    ::close(locked[1]);
    ::close(done[0]);
    // Closed however the test ends, so that the other process then ends too.
    const platform::fs::UniqueFd lockedRead(locked[0]);
    platform::fs::UniqueFd doneWrite(done[1]);
    char answer = 0;
    // Blocks until the child has answered, so the download cannot start before the lock is held.
    ASSERT_EQ(::read(lockedRead.Get(), &answer, 1), 1);
    ASSERT_EQ(answer, 'y');

    ServePatch(PATCH, m_signer.SignPatch(PATCH));
    EXPECT_EQ(Download(), UPDATE_DONE);
    EXPECT_FALSE(std::filesystem::exists(stale)) << "left by an updater that was killed";
    // The contents are compared too, so the held file was neither removed nor written over.
    EXPECT_EQ(testsupport::ReadFile(held), "half a patch of a running updater");
    EXPECT_EQ(testsupport::ReadFile(Stored()), PATCH);

    EXPECT_EQ(::write(doneWrite.Get(), "x", 1), 1);
    // Closes the parent's end as well, so the child ends even if the byte was not sent.
    doneWrite = platform::fs::UniqueFd();
    int status = -1;
    // Collects the child, so that it does not remain as a zombie; status 0 means that both of its
    // pipe calls worked.
    EXPECT_EQ(::waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(WaitForRecord(m_record).size(), 3u);
}

TEST(UpdateHostSetting, SchemeHostAndPort)
{
    struct Case
    {
        const char* address;
        bool valid;
        bool secure = false;
        const char* host = "";
        uint16_t port = 0;
    };
    // The scheme may be in any case, and without one the address counts as https. The port follows
    // from the scheme, 443 or 80, unless it is given, and must lie between 1 and 65535. One
    // closing slash is dropped, but a path, a user name, another scheme or an empty host makes the
    // setting invalid.
    const Case cases[] = {
        {"https://galdric.invalid", true, true, "galdric.invalid", 443},
        {"HTTP://updates.example/", true, false, "updates.example", 80},
        {"http://127.0.0.1:8080", true, false, "127.0.0.1", 8080},
        {"updates.example", true, true, "updates.example", 443},
        {"https://updates.example:8443", true, true, "updates.example", 8443},
        {"", false},
        {"https://", false},
        {"https://updates.example/patches", false},
        {"https://user@updates.example", false},
        {"https://updates.example:0", false},
        {"https://updates.example:65536", false},
        {"ftp://updates.example", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.address);
        const std::optional<UpdateHost> host = ParseUpdateHost(c.address);
        ASSERT_EQ(host.has_value(), c.valid);
        // An invalid address gives an empty optional, which must not be dereferenced below.
        if (!c.valid)
            continue;
        EXPECT_EQ(host->secure, c.secure);
        EXPECT_EQ(host->host, c.host);
        EXPECT_EQ(host->port, c.port);
    }
}
