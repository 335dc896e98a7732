#include "app/devicemedia/CdRip.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/devicemedia/SfiFile.h"
#include "tests/app/devicemedia/Fixture.h"

namespace devicemediatest
{
namespace
{

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TextList = std::vector<std::string>;

// One scripted track: its kind, how many reads fail before one gives the whole track, and what its
// encode writes.
struct FakeTrack
{
    std::string title;
    int type = 3;
    int failedReads = 0;
    bool encodeBreaks = false;
};

// A disc from a script. A rip runs for two polls, an encode for three; an aborted encode writes nothing.
class FakeDisc final : public RipDisc
{
public:
    explicit FakeDisc(std::vector<FakeTrack> tracks) : m_tracks(std::move(tracks)) {}

    bool CddbReady() override { return true; }
    void SetCddbUser(const std::string& address) override { user = address; }
    void StartLookup() override { ++lookups; }
    std::string Artist() override { return artist; }
    std::string Title() override { return title; }
    std::string TrackTitle(int track) override { return m_tracks[static_cast<size_t>(track - 1)].title; }
    int NumTracks() override { return static_cast<int>(m_tracks.size()); }
    int TrackType(int track) override { return m_tracks[static_cast<size_t>(track - 1)].type; }
    void SetReadMode(int mode) override { modes.push_back(mode); }
    bool Rip(int track) override
    {
        ripped.push_back(track);
        m_ripTrack = track;
        m_ripPolls = 2;
        FakeTrack& t = m_tracks[static_cast<size_t>(track - 1)];
        m_valid = t.failedReads == 0;
        if (t.failedReads > 0)
            --t.failedReads;
        if (onRip)
            onRip(track);
        return true;
    }
    bool IsRipping() override { return m_ripPolls > 0 && m_ripPolls--; }
    bool DataValid() override { return m_ripPolls == 0 && m_valid; }
    void AbortRip() override
    {
        ++ripAborts;
        m_ripPolls = 0;
        m_valid = false;
    }
    bool Encode(const std::string& mp3Path) override
    {
        if (m_encodePolls > 0)
            return false;
        m_encodePath = mp3Path;
        m_encodeBreaks = m_tracks[static_cast<size_t>(m_ripTrack - 1)].encodeBreaks;
        m_encodePolls = 3;
        encoded.push_back(fs::path(mp3Path).filename().string());
        return true;
    }
    bool IsEncoding() override
    {
        if (m_encodePolls == 0)
            return false;
        if (onEncodingPoll)
            onEncodingPoll();
        if (--m_encodePolls == 0)
            testsupport::WriteFile(m_encodePath, m_encodeBreaks ? "" : "mp3");
        return true;
    }
    void AbortEncode() override
    {
        ++encodeAborts;
        m_encodePolls = 0;
    }

    std::string artist, title, user;
    int lookups = 0;
    std::vector<int> modes;
    std::vector<int> ripped;
    std::vector<std::string> encoded;
    int ripAborts = 0;
    int encodeAborts = 0;
    std::function<void(int)> onRip;
    std::function<void()> onEncodingPoll;

private:
    std::vector<FakeTrack> m_tracks;
    int m_ripTrack = 0;
    int m_ripPolls = 0;
    bool m_valid = false;
    int m_encodePolls = 0;
    bool m_encodeBreaks = false;
    std::string m_encodePath;
};

// The run owns the disc it opened; this one lends it the test's disc.
class LentDisc final : public RipDisc
{
public:
    explicit LentDisc(std::shared_ptr<FakeDisc> disc) : d(std::move(disc)) {}
    bool CddbReady() override { return d->CddbReady(); }
    void SetCddbUser(const std::string& address) override { d->SetCddbUser(address); }
    void StartLookup() override { d->StartLookup(); }
    std::string Artist() override { return d->Artist(); }
    std::string Title() override { return d->Title(); }
    std::string TrackTitle(int track) override { return d->TrackTitle(track); }
    int NumTracks() override { return d->NumTracks(); }
    int TrackType(int track) override { return d->TrackType(track); }
    void SetReadMode(int mode) override { d->SetReadMode(mode); }
    bool Rip(int track) override { return d->Rip(track); }
    bool IsRipping() override { return d->IsRipping(); }
    bool DataValid() override { return d->DataValid(); }
    void AbortRip() override { d->AbortRip(); }
    bool Encode(const std::string& mp3Path) override { return d->Encode(mp3Path); }
    bool IsEncoding() override { return d->IsEncoding(); }
    void AbortEncode() override { d->AbortEncode(); }

private:
    std::shared_ptr<FakeDisc> d;
};

class FakeLibrary final : public RipLibrary
{
public:
    int NumDrives() override { return static_cast<int>(names.size()); }
    std::vector<std::string> DriveNames() override { return names; }
    std::optional<std::string> VolumeLabel(int index) override { return labels[index]; }
    std::unique_ptr<RipDisc> Open(int index) override
    {
        opened.push_back(index);
        if (openError)
            throw *openError;
        return std::make_unique<LentDisc>(disc);
    }
    // An empty or missing file does not decode.
    bool Mp3Usable(const std::string& path) override
    {
        std::error_code ec;
        return fs::exists(path, ec) && fs::file_size(path, ec) > 0;
    }
    size_t EndOwnEncoders() override
    {
        ++encoderSweeps;
        return 0;
    }

    std::vector<std::string> names{"1: CD"};
    std::map<int, std::optional<std::string>> labels;
    std::optional<RipOpenError> openError;
    std::shared_ptr<FakeDisc> disc;
    std::vector<int> opened;
    int encoderSweeps = 0;
};

class FakeTags final : public TagWriter
{
public:
    bool Title(const std::string& path, const std::string& text) override { return Add("title", path, text); }
    bool Artist(const std::string& path, const std::string& text) override
    {
        return Add("artist", path, text);
    }
    bool Album(const std::string& path, const std::string& text) override { return Add("album", path, text); }
    bool Artwork(const std::string& path, const std::string& image, const std::string& mime) override
    {
        return Add("artwork", path, image + " " + mime);
    }
    bool Add(const std::string& what, const std::string& path, const std::string& text)
    {
        calls.push_back(fs::path(path).filename().string() + " " + what + "=" + text);
        if (onTag)
            onTag(path);
        return true;
    }
    TextList calls;
    // Runs inside each tag write, while the write is under way.
    std::function<void(const std::string& path)> onTag;
};

class FakeRipHost final : public CdRipHost
{
public:
    std::optional<std::string> AskText(const InputRequest& request) override
    {
        inputs.push_back(request);
        if (typed.empty())
            return std::nullopt;
        auto answer = typed.front();
        typed.pop_front();
        return answer;
    }
    void ProgressStep(int n) override { steps.push_back(n); }
    void ProgressAllowCancel(bool allowed, const std::string&, const std::string&) override
    {
        cancelShown = allowed;
    }
    bool CancelRequested() const override { return cancel; }
    void ClearCancel() override { cancel = false; }
    void Repaint() override {}
    void Sleep(std::chrono::milliseconds) override
    {
        if (onSleep)
            onSleep();
    }
    void OnModels(const std::function<void()>& work) override { work(); }
    std::string CddbUser() const override { return "user@example.org"; }

    std::deque<std::optional<std::string>> typed;
    std::vector<InputRequest> inputs;
    std::vector<int> steps;
    bool cancelShown = false;
    bool cancel = false;
    std::function<void()> onSleep;
};

class CdRipTest : public MediaTest
{
protected:
    CdRipTest() : m_rip(m_media, m_host, m_ripHost, m_library, m_tags, m_busy)
    {
        for (size_t i = 0; i < m_media.Library().m_defaultGroupNames.size(); ++i)
            MakeGroup(m_media.Library().m_defaultGroupNames[i], m_media.Library().m_defaultGroupTypes[i]);
    }

    // A disc with these track titles, all audio, known to CDDB as artist and title.
    FakeDisc& Insert(std::vector<FakeTrack> tracks, const std::string& artist = "Band",
                     const std::string& title = "Album")
    {
        m_library.disc = std::make_shared<FakeDisc>(std::move(tracks));
        m_library.disc->artist = artist;
        m_library.disc->title = title;
        return *m_library.disc;
    }
    static std::vector<FakeTrack> Titles(int count)
    {
        std::vector<FakeTrack> tracks;
        for (int i = 1; i <= count; ++i)
            tracks.push_back({"Song " + std::to_string(i)});
        return tracks;
    }
    TextList Files(const std::string& group) const
    {
        TextList names;
        for (const auto& e : fs::directory_iterator(Saves() / group))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::atomic<bool> m_busy{false};
    FakeLibrary m_library;
    FakeTags m_tags;
    FakeRipHost m_ripHost;
    CCdRip m_rip;
};

TEST(CdRipNames, TrackNumbersStepsAndUsableNames)
{
    EXPECT_EQ(CCdRip::FormatTrackNumber(7, true), "07 ");
    EXPECT_EQ(CCdRip::FormatTrackNumber(12, false), "12 ");
    const std::pair<int, int> steps[] = {{10, 2}, {12, 1}, {1, 20}, {3, 6}, {21, 0}, {0, 0}};
    for (const auto& [tracks, step] : steps)
        EXPECT_EQ(CCdRip::ProgressStepOf(tracks), step) << tracks;

    struct Case
    {
        const char* text;
        const char* expected;
    };
    for (const Case& c :
         {Case{"AC/DC Live", "AC DC Live"}, Case{"Why?", "Why "},
          Case{"a:b*c\"d<e>f|g\\h", "a b c d e f g h"}, Case{"..", "fallback"}, Case{" . / ", "fallback"},
          Case{"", "fallback"}, Case{"tab\there\x01", "tab here "}, Case{"...x", "...x"}})
        EXPECT_EQ(CCdRip::UsableName(c.text, "fallback"), c.expected) << c.text;
}

TEST_F(CdRipTest, AWholeDiscBecomesATaggedMusicGroup)
{
    std::vector<FakeTrack> tracks = Titles(10);
    tracks[2].title = "Why?";
    FakeDisc& disc = Insert(tracks, "  AC/DC ", "Live");
    m_rip.Run();

    EXPECT_FALSE(m_busy);
    EXPECT_EQ(disc.user, "user@example.org");
    EXPECT_EQ(ReadSfiFile(Saves() / "AC DC Live" / "AC DC Live.sfi"), Text(TextKey::PSPMusic));
    TextList expected{"AC DC Live.sfi"};
    for (int i = 1; i <= 10; ++i)
        expected.push_back(CCdRip::FormatTrackNumber(i, i < 10) +
                           (i == 3 ? "Why " : "Song " + std::to_string(i)) + ".mp3");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Files("AC DC Live"), expected);
    // The item bar advances by the running total at every rip start: 0, 2, ... 18.
    TextList stepTexts;
    for (int s : m_ripHost.steps)
        if (s != 0 || stepTexts.empty())
            stepTexts.push_back(std::to_string(s));
    EXPECT_EQ(stepTexts, (TextList{"0", "2", "4", "6", "8", "10", "12", "14", "16", "18"}));
    // Tags go in title, artist, album order, file by file.
    ASSERT_EQ(m_tags.calls.size(), 30u);
    EXPECT_EQ(m_tags.calls[6], "03 Why .mp3 title=Why ");
    EXPECT_EQ(m_tags.calls[7], "03 Why .mp3 artist=AC/DC");
    EXPECT_EQ(m_tags.calls[8], "03 Why .mp3 album=Live");
    EXPECT_EQ(m_tags.calls[29], "10 Song 10.mp3 album=Live");
    EXPECT_TRUE(m_host.messages.empty());
    EXPECT_FALSE(m_ripHost.cancelShown);
    EXPECT_FALSE(m_host.progressOpen);
    EXPECT_EQ(disc.modes, (std::vector<int>(10, 0)));
}

TEST_F(CdRipTest, TheDriveIsChosenAndOpened)
{
    // No drive: the run says so once and ends.
    m_library.names.clear();
    m_rip.Run();
    EXPECT_TRUE(m_library.opened.empty());
    EXPECT_EQ(m_host.messages, TextList{Text(TextKey::NoCDDrive)});
    EXPECT_TRUE(m_host.chooseRequests.empty());
    EXPECT_FALSE(m_busy);
    m_host.messages.clear();

    // Two drives: Cancel ends; a label other than an audio disc's, or none at all, is refused.
    m_library.names = {"1: CD", "2: DVD"};
    m_rip.Run();
    ASSERT_EQ(m_host.chooseRequests.size(), 1u);
    EXPECT_EQ(m_host.chooseRequests[0].choices, m_library.names);
    EXPECT_EQ(m_host.chooseRequests[0].caption, Text(TextKey::PSPSelectMusicDrive_Title));
    for (const std::optional<std::string>& label :
         {std::optional<std::string>("Backup"), std::optional<std::string>()})
    {
        m_library.labels[1] = label;
        m_host.chosen = {"2: DVD"};
        m_host.messages.clear();
        m_rip.Run();
        EXPECT_EQ(m_host.messages, TextList{Text(TextKey::CDNotTypeCDAudio)});
    }
    EXPECT_TRUE(m_library.opened.empty());

    // A label of " Audio CD " or none: the drive is opened.
    m_library.labels[1] = " audio cd ";
    m_host.chosen = {"2: DVD"};
    m_library.openError = RipOpenError{3, "CRipDevice(1) - no disc in drive"};
    m_host.messages.clear();
    m_rip.Run();
    EXPECT_EQ(m_library.opened, std::vector<int>{1});
    EXPECT_EQ(m_host.messages, TextList{Text(TextKey::NoCDInDrive)});

    // Any other failure is shown as the library wrote it.
    m_library.names = {"1: CD"};
    m_library.openError = RipOpenError{2, "CRipDevice(0) - could not obtain device handle"};
    m_host.messages.clear();
    m_rip.Run();
    EXPECT_EQ(m_host.messages, TextList{"CRipDevice(0) - could not obtain device handle"});
    EXPECT_FALSE(m_busy);
}

TEST_F(CdRipTest, TheGroupIsDecidedBeforeAnyTrackIsRipped)
{
    // An existing music group: asked; No abandons before the first track.
    MakeGroup("Band Album", Text(TextKey::PSPMusic));
    FakeDisc* disc = &Insert(Titles(2));
    m_host.answers = {false};
    m_rip.Run();
    EXPECT_EQ(m_host.questions, TextList{"Band Album " + Text(TextKey::PSPFileAlreadyExists)});
    EXPECT_TRUE(disc->ripped.empty());
    EXPECT_EQ(disc->ripAborts, 1);
    EXPECT_FALSE(m_busy);

    // A group of another type: the message with its type, then the name is asked; an empty entry asks
    // again, and a name of dots falls back to the default music group.
    fs::remove_all(Saves() / "Band Album");
    MakeGroup("Band Album", Text(TextKey::PSPPhoto));
    disc = &Insert(Titles(1));
    m_host.messages.clear();
    m_host.questions.clear();
    m_host.answers = {true};
    m_ripHost.typed = {
        "   ",
        "...",
    };
    m_rip.Run();
    EXPECT_EQ(m_host.messages.front(),
              "Band Album " + Text(TextKey::PSPFolderNotMusic) + " " + Text(TextKey::PSPPhoto));
    EXPECT_EQ(m_ripHost.inputs.size(), 2u);
    EXPECT_EQ(m_ripHost.inputs[0].caption, Text(TextKey::PSPExportCDFolder));
    const std::string musicGroup = m_rip.m_enteredGroupName;
    EXPECT_FALSE(musicGroup.empty());
    EXPECT_TRUE(fs::exists(Saves() / musicGroup / "01 Song 1.mp3"));

    // Nothing from CDDB: the typed name makes a new group.
    disc = &Insert(Titles(1), "", "");
    m_ripHost.typed = {"My Disc"};
    m_rip.Run();
    EXPECT_EQ(ReadSfiFile(Saves() / "My Disc" / "My Disc.sfi"), Text(TextKey::PSPMusic));
    EXPECT_TRUE(fs::exists(Saves() / "My Disc" / "01 Song 1.mp3"));

    // Cancel in the name dialog abandons.
    disc = &Insert(Titles(1), "", "");
    m_ripHost.typed = {std::nullopt};
    m_rip.Run();
    EXPECT_TRUE(disc->ripped.empty());
}

TEST_F(CdRipTest, UnreadableTracksAndBrokenEncodesAreAskedAbout)
{
    // A data track is reported and skipped; a track that no read mode gets whole is asked about;
    // a track whose MP3 comes out broken is asked about, neither listed nor tagged.
    std::vector<FakeTrack> tracks = Titles(5);
    tracks[0].type = 1;
    tracks[1].failedReads = 3;
    tracks[2].encodeBreaks = true;
    FakeDisc& disc = Insert(tracks);
    m_host.answers = {true, true};
    m_rip.Run();
    EXPECT_EQ(m_host.messages,
              TextList{Text(TextKey::PSPConvertingTrack) + " 1 " + Text(TextKey::PSPImportMechanismFailing)});
    EXPECT_EQ(m_host.questions,
              (TextList{Text(TextKey::PSPTrack) + " 2 " + Text(TextKey::PSPImportTrackContinue),
                        Text(TextKey::PSPTrack) + " 3 " + Text(TextKey::PSPImportTrackContinue)}));
    EXPECT_EQ(disc.modes, (std::vector<int>{0, 2, 1, 0, 0, 0}));
    EXPECT_EQ(Files("Band Album"), (TextList{"04 Song 4.mp3", "05 Song 5.mp3", "Band Album.sfi"}));
    EXPECT_EQ(m_rip.m_trackPaths.size(), 2u);
    EXPECT_EQ(m_tags.calls.size(), 6u);
    EXPECT_EQ(m_tags.calls.front(), "04 Song 4.mp3 title=Song 4");

    // No to the question ends the run; what was finished is still tagged.
    tracks = Titles(3);
    tracks[1].failedReads = 3;
    FakeDisc& second = Insert(tracks, "Other", "Disc");
    m_host.answers = {false};
    m_tags.calls.clear();
    m_rip.Run();
    EXPECT_EQ(second.ripped, (std::vector<int>{1, 2, 2, 2}));
    EXPECT_EQ(m_tags.calls, (TextList{"01 Song 1.mp3 title=Song 1", "01 Song 1.mp3 artist=Other",
                                      "01 Song 1.mp3 album=Disc"}));
    EXPECT_FALSE(m_busy);
}

TEST_F(CdRipTest, CancelDuringATrackTagsWhatWasFinished)
{
    FakeDisc& disc = Insert(Titles(8));
    disc.onRip = [&](int track)
    {
        if (track == 5)
            m_ripHost.cancel = true;
    };
    m_rip.Run();
    // Track 4 was still encoding: its encode is aborted, and only whole files are tagged.
    EXPECT_EQ(disc.ripAborts, 1);
    EXPECT_EQ(disc.encodeAborts, 1);
    EXPECT_EQ(m_library.encoderSweeps, 1);
    EXPECT_EQ(m_rip.m_trackPaths.size(), 3u);
    EXPECT_EQ(m_tags.calls.size(), 9u);
    EXPECT_EQ(m_tags.calls.back(), "03 Song 3.mp3 album=Album");
    EXPECT_FALSE(fs::exists(Saves() / "Band Album" / "05 Song 5.mp3"));
    EXPECT_FALSE(m_ripHost.cancel);
    EXPECT_FALSE(m_ripHost.cancelShown);
    EXPECT_FALSE(m_host.progressOpen);
    EXPECT_FALSE(m_busy);

    // The next run that ends early tags nothing of this one.
    m_tags.calls.clear();
    m_library.names.clear();
    m_rip.Run();
    EXPECT_TRUE(m_tags.calls.empty());
    EXPECT_TRUE(m_rip.m_trackPaths.empty());
}

TEST_F(CdRipTest, CancelWhileWaitingForAnEncode)
{
    FakeDisc& disc = Insert(Titles(4));
    // Cancel comes once track 3 is ripped and the rip waits for track 2's encode.
    bool pressed = false;
    disc.onEncodingPoll = [&]
    {
        if (disc.ripped.size() == 3 && !pressed)
            m_ripHost.cancel = pressed = true;
    };
    const int rebuiltBefore = m_host.rowsChanged[static_cast<int>(ListKind::PC)];
    m_rip.Run();
    EXPECT_EQ(disc.ripped, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(disc.encodeAborts, 1);
    EXPECT_EQ(m_library.encoderSweeps, 1);
    EXPECT_EQ(m_tags.calls, (TextList{"01 Song 1.mp3 title=Song 1", "01 Song 1.mp3 artist=Band",
                                      "01 Song 1.mp3 album=Album"}));
    EXPECT_GT(m_host.rowsChanged[static_cast<int>(ListKind::PC)], rebuiltBefore);
    EXPECT_FALSE(m_ripHost.cancel);
    EXPECT_FALSE(m_host.progressOpen);
    EXPECT_FALSE(m_busy);
}

// The tag library puts a file of its own, which holds no lock, at its temporary's name. A listing of the
// library meanwhile keeps that file, while a temporary that a killed run left in another group goes.
TEST_F(CdRipTest, ALibraryListedDuringATagWriteKeepsThatWritesTemporary)
{
    Insert(Titles(2));
    MakeGroup("Old", Text(TextKey::PSPMusic));
    const fs::path stale = Saves() / "Old" / ".gone.mp3.0123456789ab.tmp";
    Touch(stale, "left by a killed run");
    std::vector<bool> kept;
    m_tags.onTag = [&](const std::string& path)
    {
        const fs::path mp3(path);
        const fs::path replaced = mp3.parent_path() / ("." + mp3.filename().string() + ".00000000beef.tmp");
        testsupport::WriteFile(replaced, "tagged copy");
        m_media.RefreshPCList();
        kept.push_back(fs::exists(replaced));
        fs::remove(replaced);
    };
    m_rip.Run();

    ASSERT_EQ(kept.size(), 6u);
    EXPECT_EQ(kept, std::vector<bool>(6, true));
    EXPECT_FALSE(fs::exists(stale)) << "the listing swept the folders without a write under way";
    EXPECT_EQ(Files("Band Album"), (TextList{"01 Song 1.mp3", "02 Song 2.mp3", "Band Album.sfi"}));
}

// The exit's stop comes from the window's thread while the rip's worker is in one of its pauses; once the
// stop has returned, the worker reads nothing more from the disc, and neither encodes nor tags anything more.
TEST_F(CdRipTest, AfterTheExitsStopTheWorkerReadsNothingMore)
{
    // Three tracks; a rip runs for two pauses and an encode for three (FakeDisc), so the pauses of the run
    // are: 1-2 track 1 read, 3-4 track 2 read, 5-7 track 1's encode waited for, ..., 13-15 the last encode.
    struct Case
    {
        const char* name;
        int pause;
    };
    const Case cases[] = {
        {"while the first track is read", 1},
        {"while a later track is read", 4},
        {"while a track waits for the previous one's encode", 5},
        {"while the last encode is waited for", 13},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeDisc& disc = Insert(Titles(3), "Band", c.name);
        // A rip that went on would be told to go on past every broken track.
        m_host.answers = {true, true, true};
        m_tags.calls.clear();

        std::mutex lock;
        std::condition_variable changed;
        bool arrived = false, released = false, ended = false;
        int pauses = 0;
        m_ripHost.onSleep = [&]
        {
            if (++pauses != c.pause)
                return;
            std::unique_lock held(lock);
            arrived = true;
            changed.notify_all();
            changed.wait(held, [&] { return released; });
        };
        CCdRip rip(m_media, m_host, m_ripHost, m_library, m_tags, m_busy);
        std::thread worker(
            [&]
            {
                rip.Run();
                const std::lock_guard held(lock);
                ended = true;
                changed.notify_all();
            });

        size_t reads = 0, encodes = 0, tags = 0;
        {
            std::unique_lock held(lock);
            changed.wait(held, [&] { return arrived || ended; });
            EXPECT_TRUE(arrived) << "the run ended before pause " << c.pause;
            EXPECT_TRUE(rip.StopForExit(std::chrono::steady_clock::now() + 5s));
            reads = disc.ripped.size();
            encodes = disc.encoded.size();
            tags = m_tags.calls.size();
            released = true;
            changed.notify_all();
        }
        worker.join();
        m_ripHost.onSleep = nullptr;

        EXPECT_EQ(disc.ripped.size(), reads) << "reads after the stop";
        EXPECT_EQ(disc.encoded.size(), encodes) << "encodes after the stop";
        EXPECT_EQ(m_tags.calls.size(), tags);
        EXPECT_FALSE(m_busy);
    }
}

} // namespace
} // namespace devicemediatest
