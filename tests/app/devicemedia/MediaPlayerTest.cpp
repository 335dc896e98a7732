/*
 * Checks how the media player reports the outcome of opening a file and how it attaches artwork to
 * an MP3. The player is built on a fake host, a recording tag writer and an opener callback, so no
 * program is started and no tag is written. Each test sets the canned outcome or the chosen image,
 * calls the player, then compares its return value with the messages, paths and tag calls
 * recorded.
 */
#include "app/devicemedia/MediaPlayer.h"

#include <gtest/gtest.h>

#include "tests/app/devicemedia/Fixture.h"

namespace devicemediatest
{
namespace
{

using platform::shell::OpenOutcome;
using platform::shell::OpenResult;
using TextList = std::vector<std::string>;

class RecordingTags final : public TagWriter
{
public:
    bool Title(const std::string&, const std::string&) override { return true; }
    bool Artist(const std::string&, const std::string&) override { return true; }
    bool Album(const std::string&, const std::string&) override { return true; }
    // Joins the three arguments with bars, so one string comparison checks them all and their
    // order.
    bool Artwork(const std::string& mp3, const std::string& image, const std::string& mime) override
    {
        calls.push_back(mp3 + "|" + image + "|" + mime);
        return true;
    }
    TextList calls;
};

class MediaPlayerTest : public ::testing::Test
{
protected:
    MediaPlayerTest()
        : m_player(m_host, m_tags,
                   [this](const std::filesystem::path& path)
                   {
                       // Recorded before the canned outcome is returned, so failed openings leave
                       // their path here too.
                       m_opened.push_back(path.string());
                       return m_outcome;
                   })
    {
    }
    std::string T(TextKey key) const { return m_host.T(key); }

    FakeHost m_host;
    RecordingTags m_tags;
    OpenOutcome m_outcome;
    TextList m_opened;
    // Declared last: members are built in this order, so what the constructor passes in and the
    // callback uses exists before the player and outlives it.
    CMediaPlayer m_player;
};

TEST_F(MediaPlayerTest, EachOutcomeOfTheDesktopHasItsMessage)
{
    const std::string path = "/lib/Films/my \"clip\" $HOME.avi";
    struct Case
    {
        OpenResult result;
        std::string program;
        bool opened;
        std::string message;
    };
    // LaunchFailed comes twice because the program's name picks the message: without one the
    // file's name is shown, with one the program and the full path.
    const Case cases[] = {
        {OpenResult::Opened, "/usr/bin/player", true, ""},
        {OpenResult::FileNotFound, "", false, "clip.avi " + T(TextKey::PSPFileNotFoundByApp)},
        {OpenResult::NoAssociation, "", false, T(TextKey::PSPFileNoAssociation) + " clip.avi"},
        {OpenResult::LaunchFailed, "", false, "clip.avi " + T(TextKey::PSPFailedLaunchingForValidProg)},
        {OpenResult::LaunchFailed, "/usr/bin/player", false,
         "/usr/bin/player" + T(TextKey::PSPFailedToLaunch) + " \"" + path + "\"" +
             T(TextKey::PSPFileMayBeCorrupt)},
    };
    for (const Case& c : cases)
    {
        m_outcome = {c.result, c.program, {}};
        // Both lists grow with each call, so they are emptied for every case.
        m_host.messages.clear();
        m_opened.clear();
        EXPECT_EQ(m_player.OpenWithPlayer("clip.avi", path), c.opened);
        EXPECT_EQ(m_host.messages, c.message.empty() ? TextList{} : TextList{c.message});
        // Quotes and dollar signs reach the program untouched, as one argument.
        EXPECT_EQ(m_opened, TextList{path});
    }
    // A path without a folder opens nothing and counts as done.
    m_opened.clear();
    EXPECT_TRUE(m_player.OpenWithPlayer("clip.avi", "clip.avi"));
    EXPECT_TRUE(m_opened.empty());
}

TEST_F(MediaPlayerTest, ArtworkIsLabelledByItsExtension)
{
    // The extension is taken as written, capitals included, and a path without one leaves a bare
    // "image/".
    EXPECT_EQ(CMediaPlayer::ArtworkMimeType("/p/cover.JPG"), "image/JPG");
    EXPECT_EQ(CMediaPlayer::ArtworkMimeType("/p/cover.jpeg"), "image/jpeg");
    EXPECT_EQ(CMediaPlayer::ArtworkMimeType("/p/cover"), "image/");

    // Makes a picker that ignores its argument and gives a fixed answer; nullopt means no image
    // was chosen.
    const auto choose = [](std::optional<std::string> answer)
    { return [answer](const std::string&) { return answer; }; };
    EXPECT_FALSE(m_player.AttachArtwork("/m/song.wav", "song.wav", choose("/p/cover.jpg")));
    EXPECT_EQ(m_host.messages, TextList{"song.wav " + T(TextKey::SourceFileNotCompatible)});
    m_host.messages.clear();
    // Choosing nothing counts as success and adds no message, which the exact list compared below
    // confirms.
    EXPECT_TRUE(m_player.AttachArtwork("/m/song.mp3", "song.mp3", choose(std::nullopt)));
    EXPECT_FALSE(m_player.AttachArtwork("/m/song.mp3", "song.mp3", choose("/p/notes.txt")));
    EXPECT_EQ(m_host.messages, TextList{"/p/notes.txt " + T(TextKey::ImageFileNotCompatible)});
    EXPECT_TRUE(m_tags.calls.empty());
    EXPECT_TRUE(m_player.AttachArtwork("/m/song.mp3", "song.mp3", choose("/p/cover.JPG")));
    EXPECT_EQ(m_tags.calls, TextList{"/m/song.mp3|/p/cover.JPG|image/JPG"});
    EXPECT_EQ(m_host.progressLabels.back(), T(TextKey::AttachingFiles) + " cover.JPG");
    EXPECT_FALSE(m_host.progressOpen);
}

} // namespace
} // namespace devicemediatest
