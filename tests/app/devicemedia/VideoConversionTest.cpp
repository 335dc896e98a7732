/*
 * Runs CVideoConversion against a scripted converter and a scripted host, so no movie is converted
 * and no dialog opens. ConvertSelectedVideo checks the selected library row, asks, and lets the
 * host choose an output; ConvertVideo settles the output name, starts the converter and polls it
 * until it ends or is cancelled. Tests set the answers, the chosen path and the statuses before
 * the call, then compare messages, questions, recorded calls and files on disk. The busy and
 * paused flags are shared with the conversion and have to be false again afterwards.
 */
#include "app/devicemedia/VideoConversion.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "tests/app/devicemedia/Fixture.h"

namespace devicemediatest
{
namespace
{

namespace fs = std::filesystem;
namespace mivra = platform::mivra;
using TextList = std::vector<std::string>;

mivra::CONVERT_STATUS Status(int32_t state, int32_t position = 0, int32_t total = 0, int32_t remaining = 0)
{
    // Value-initialised, so a field that is not set below is zero and not left over from the
    // stack.
    mivra::CONVERT_STATUS s{};
    s.state = state;
    s.position = position;
    s.total = total;
    s.remaining = remaining;
    return s;
}

// Plays a conversion from a script: the result of ConvertMovie, then one status per poll (the last one
// repeats). Cancel either ends the conversion at once or holds until released.
class FakeConverter final : public VideoConverter
{
public:
    // The setters record their arguments as text in one list, so a test can compare the values and
    // the order of the calls at once.
    void SetFormat(int format) override { calls.push_back("format " + std::to_string(format)); }
    void SetLabel(const std::string& label) override { calls.push_back("label " + label); }
    void SetAudio(int kbit, int rate, int channels) override
    {
        calls.push_back("audio " + std::to_string(kbit) + " " + std::to_string(rate) + " " +
                        std::to_string(channels));
    }
    void SetVideo(int kbit, int width, int height, double fps) override
    {
        // The cast drops the fraction of the frame rate: 25.0 is recorded as 25.
        calls.push_back("video " + std::to_string(kbit) + " " + std::to_string(width) + "x" +
                        std::to_string(height) + " " + std::to_string(static_cast<int>(fps)));
    }
    int ConvertMovie(const std::string& source, const std::string& outputName,
                     const std::string& outputPath) override
    {
        started.push_back({source, outputName, outputPath});
        // The output appears at the start, not on success, so a conversion that later fails or is
        // cancelled has a partial file to clean up. With writeOutput false the fake leaves the
        // disk alone.
        if (startResult == 0 && writeOutput)
            testsupport::WriteFile(outputPath, "converted");
        return startResult;
    }
    mivra::CONVERT_STATUS GetConvertStatus() override
    {
        // Locked because a cancel can run on a worker thread while the conversion is still polling
        // here.
        std::lock_guard lock(mutex);
        if (cancelled)
            return Status(mivra::STATE_CANCELLED);
        // Statuses are consumed until one is left, and that one is repeated. A script of a single
        // running status therefore never ends by itself, while an empty script reports success at
        // the first poll.
        if (statuses.size() > 1)
        {
            mivra::CONVERT_STATUS s = statuses.front();
            statuses.pop_front();
            return s;
        }
        return statuses.empty() ? Status(mivra::STATE_SUCCEEDED) : statuses.front();
    }
    void CancelConvertion() override
    {
        std::unique_lock lock(mutex);
        ++cancelCalls;
        // The wait gives up the mutex, so polling goes on while the cancel is held. The cancelled
        // flag is set only after the release; until then the polls still follow the script.
        released.wait(lock, [&] { return !holdCancel; });
        cancelled = true;
    }
    void Release()
    {
        {
            // The flag changes under the mutex, so the waiting cancel cannot check it, miss the
            // notification and then sleep for good.
            std::lock_guard lock(mutex);
            holdCancel = false;
        }
        released.notify_all();
    }

    struct Start
    {
        std::string source, name, path;
    };
    std::vector<std::string> calls;
    std::vector<Start> started;
    int startResult = 0;
    bool writeOutput = true;
    std::deque<mivra::CONVERT_STATUS> statuses;
    std::mutex mutex;
    std::condition_variable released;
    bool holdCancel = false;
    bool cancelled = false;
    int cancelCalls = 0;
};

class FakeConvertHost final : public VideoConvertHost
{
public:
    std::optional<std::string> ChooseOutput(const SaveRequest& request) override
    {
        // The request is recorded even when the answer is an empty optional, which stands for a
        // cancelled dialog.
        requests.push_back(request);
        return chosen;
    }
    void ProgressSetPos(int position, int range) override { positions.push_back({position, range}); }
    void ProgressSmooth(bool on) override { smooth = on; }
    void ProgressTitle(const std::string& title) override { titles.push_back(title); }
    void ProgressAllowCancel(bool allowed, const std::string&) override { cancelAllowed = allowed; }
    // The cancel shows from the pass cancelAtPass onwards until ClearCancel is called. A negative
    // cancelAtPass means that there is no cancel; with 2, the first two pauses pass before it is
    // seen.
    bool CancelRequested() const override { return cancelAtPass >= 0 && passes >= cancelAtPass && !cleared; }
    void ClearCancel() override { cleared = true; }
    // Counts instead of sleeping, so polling runs at full speed and a cancel can be placed at an
    // exact pass.
    void Pause(std::chrono::milliseconds) override { ++passes; }

    std::optional<std::string> chosen;
    std::vector<SaveRequest> requests;
    std::vector<std::pair<int, int>> positions;
    std::vector<std::string> titles;
    bool smooth = false;
    bool cancelAllowed = false;
    int cancelAtPass = -1;
    int passes = 0;
    bool cleared = false;
};

class VideoConversionTest : public MediaTest
{
protected:
    VideoConversionTest() : m_conversion(m_media, m_host, m_convertHost, m_converter, {m_busy, m_paused})
    {
        // One video and one music group, so that the selection checks also meet a movie file in a
        // group that is not for video.
        MakeGroup("Films", Text(TextKey::PSPVideo));
        MakeGroup("Songs", Text(TextKey::PSPMusic));
    }

    // Shows the library with its groups open and selects the row of that text.
    void SelectRow(const std::string& text)
    {
        // Files have to be on disk before this scan to get a row. Each scan leaves the groups
        // closed, which is why the toggle below opens them on every call.
        m_media.ScanSaveLibrary(false);
        for (const char* group : {"Films", "Songs"})
            m_media.TogglePCGroup(group);
        // The rows are made again after the toggling, as the indexes collected below refer to the
        // rows with both groups open.
        m_media.ClearRows(ListKind::PC);
        m_media.InsertPCRows();
        m_host.pcSelection.clear();
        for (size_t i = 0; i < m_media.Library().m_rows.size(); ++i)
            if (m_media.Library().m_rows[i].text == text)
                m_host.pcSelection.push_back(static_cast<int>(i));
        // Exactly one match is required: a missing or doubled text would otherwise test the
        // handling of an empty or multiple selection instead.
        ASSERT_EQ(m_host.pcSelection.size(), 1u) << text;
    }
    fs::path Films() const { return Saves() / "Films"; }

    std::atomic<bool> m_busy{false};
    std::atomic<bool> m_paused{false};
    FakeConverter m_converter;
    FakeConvertHost m_convertHost;
    // Declared last because it is given the flags, the converter and the host above: members are
    // built in this order and destroyed in reverse, so those exist before it and outlive it.
    CVideoConversion m_conversion;
};

TEST(VideoConversionTexts, EstimateEtaAndErrorTexts)
{
    struct Estimate
    {
        int64_t size;
        int32_t d1, d2;
        float fps;
        int32_t expected;
    };
    // A frame rate of 0 gives 40000 and 50 gives 20000, which agrees with 0 being taken as 25. A
    // zero size, a zero divisor or a size too small to give a whole result, such as 1, falls back
    // to 10000.
    for (const Estimate& e :
         {Estimate{1000000, 1000, 60, 0.0f, 40000}, Estimate{1000000, 1000, 60, 50.0f, 20000},
          Estimate{0, 1000, 60, 25.0f, 10000}, Estimate{1000000, 0, 60, 25.0f, 10000},
          Estimate{1000000, 1000, 0, 25.0f, 10000}, Estimate{1, 1000, 60, 25.0f, 10000},
          // Past 32 bits only the low word is kept.
          Estimate{(int64_t{1} << 32) + 1, 60, 1, 1000.0f, 1}})
        EXPECT_EQ(EstimateConvertTotal(e.size, e.d1, e.d2, e.fps), e.expected)
            << e.size << " " << e.d1 << " " << e.d2 << " " << e.fps;

    // The time is in milliseconds: 3725000 is 3725 s, or 1 h, 2 min and 5 s. Parts of a second are
    // dropped, so 999 shows as 0:00:00.
    EXPECT_EQ(ConvertEtaTitle("Convert", 3725000), "Convert (ETA: 1:02:05)");
    EXPECT_EQ(ConvertEtaTitle("Convert", 999), "Convert (ETA: 0:00:00)");
    const std::string longTitle = ConvertEtaTitle(std::string(45, 'c'), 3725000);
    // The title is cut to 49 characters: 45 of the caption and 4 of the time.
    EXPECT_EQ(longTitle, std::string(45, 'c') + " (ET");
    // A cut never splits a character.
    std::string accents;
    for (int i = 0; i < 40; ++i)
        accents += "\xC3\xA9";
    // The limit counts characters and not bytes: the 40 accented letters take 80 bytes, yet 9 more
    // characters still fit.
    EXPECT_EQ(ConvertEtaTitle(accents, 0), accents + " (ETA: 0:");

    EXPECT_EQ(GetConvertErrorText(-1), "Movie conversion component experienced an internal conversion error");
    EXPECT_EQ(GetConvertErrorText(1), "EC_DUP_NAME");
    EXPECT_EQ(GetConvertErrorText(13), "Input movie was of an unsupported stream");
    // The command that registers the encoder: the tool and the library of the running program's folder.
    const fs::path bin = fs::read_symlink("/proc/self/exe").parent_path();
    const std::string unregistered = GetConvertErrorText(18);
    EXPECT_NE(unregistered.find("Please run \"" + (bin / "regsvr").string() + " " +
                                (bin / "Mivrasink.so").string() + "\" from a terminal"),
              std::string::npos)
        << unregistered;
    EXPECT_EQ(unregistered.find("regsvr32"), std::string::npos);
    EXPECT_EQ(unregistered.find("DOS"), std::string::npos);
    EXPECT_EQ(GetConvertErrorText(22),
              "Failed to access the video component interface due to internal error or damaged component");
    for (int code : {0, 23, -2})
        EXPECT_EQ(GetConvertErrorText(code), "Movie conversion dll returned an unknown error");
    std::set<std::string> distinct;
    // 24 codes and 24 different texts: no two codes share one. Code 0 is among them with the text
    // for unknown errors, so none of the others may fall back to that text.
    for (int code = -1; code <= 22; ++code)
        distinct.insert(GetConvertErrorText(code));
    EXPECT_EQ(distinct.size(), 24u);
}

TEST_F(VideoConversionTest, PresetsFollowTheQuality)
{
    // Only the picture size and the video rate depend on the quality; format, label and audio are
    // the same for all three.
    const std::pair<int, const char*> presets[] = {
        {3, "video 8192 848x480 25"}, {2, "video 2048 840x480 25"}, {1, "video 2048 640x480 25"}};
    for (const auto& [quality, video] : presets)
    {
        m_converter.calls.clear();
        m_conversion.ApplyPresets(quality);
        EXPECT_EQ(m_converter.calls, (TextList{"format 8", "label Wii Video", "audio 44 44100 2", video}));
    }
    // Just outside the range 1 to 3 the converter is not touched at all, so no half-set preset can
    // result.
    for (int quality : {0, 4})
    {
        m_converter.calls.clear();
        m_conversion.ApplyPresets(quality);
        EXPECT_TRUE(m_converter.calls.empty());
    }
}

TEST_F(VideoConversionTest, TheSelectionIsCheckedBeforeAnythingIsAsked)
{
    Touch(Films() / "clip.mpg", "mpeg");
    Touch(Films() / "save.vip", "vip");
    Touch(Films() / "cover.jpg", "picture");
    // The limit is on the name with its extension: 121 + 4 = 125 characters pass and 122 + 4 = 126
    // are refused.
    Touch(Films() / (std::string(121, 'n') + ".mpg"), "125");
    Touch(Films() / (std::string(122, 'n') + ".mpg"), "126");
    Touch(Saves() / "Songs" / "song.mp4", "song");
    struct Case
    {
        std::string row;
        std::string message; // empty: none
        bool asked;
    };
    // The refused rows show that no question is asked once a check has failed. The picture is
    // passed over without even a message, unlike the other unsuitable rows.
    const Case cases[] = {
        {"Films", "Films " + Text(TextKey::VideoFileConvIsNotSupported), false},
        {"song.mp4", "song.mp4 " + Text(TextKey::VideoFileConvIsNotSupported), false},
        {"cover.jpg", "", false},
        {"save.vip", "save.vip " + Text(TextKey::VideoFileConvIsNotSupported), false},
        {std::string(122, 'n') + ".mpg",
         std::string(122, 'n') + ".mpg " + Text(TextKey::VideoConvNameTooLong), false},
        {std::string(121, 'n') + ".mpg", "", true},
        {"clip.mpg", "", true},
    };
    for (const Case& c : cases)
    {
        SelectRow(c.row);
        m_host.messages.clear();
        m_host.questions.clear();
        // Answering no ends each accepted case at the question, which is why no output request may
        // follow for any row.
        m_host.answers = {false};
        m_conversion.ConvertSelectedVideo(true);
        EXPECT_EQ(m_host.messages, c.message.empty() ? TextList{} : TextList{c.message}) << c.row;
        EXPECT_EQ(m_host.questions.size(), c.asked ? 1u : 0u) << c.row;
        if (c.asked)
        {
            EXPECT_EQ(m_host.questions.front(), c.row + " " + Text(TextKey::PSPConvertMovieFile));
        }
        EXPECT_TRUE(m_convertHost.requests.empty());
        EXPECT_FALSE(m_paused);
    }

    // Two rows, or none: nothing at all.
    SelectRow("clip.mpg");
    // A second index is enough here; the number of selected rows is what stops the call.
    m_host.pcSelection.push_back(m_host.pcSelection.front() + 1);
    m_host.questions.clear();
    m_conversion.ConvertSelectedVideo(true);
    m_host.pcSelection.clear();
    m_conversion.ConvertSelectedVideo(true);
    EXPECT_TRUE(m_host.questions.empty());
    EXPECT_TRUE(m_converter.started.empty());
}

TEST_F(VideoConversionTest, TheChosenOutputNamesTheResult)
{
    Touch(Films() / "clip.avi", "source");
    SelectRow("clip.avi");
    const std::string source = (Films() / "clip.avi").string();

    // Cancelled dialog: nothing changes and the device poll runs again.
    m_host.answers = {true};
    // The answer yes leads past the question to the dialog, and the host's chosen path is still
    // empty.
    m_conversion.ConvertSelectedVideo(false);
    ASSERT_EQ(m_convertHost.requests.size(), 1u);
    EXPECT_EQ(m_convertHost.requests[0].fileName, "clip");
    EXPECT_EQ(m_convertHost.requests[0].filter, Text(TextKey::PSPVideo) + " (*.avi)| *.avi||");
    EXPECT_EQ(m_convertHost.requests[0].initialPath, source);
    // A name typed without an extension gets the converted video's one.
    EXPECT_EQ(m_convertHost.requests[0].defaultExtension, ".avi");
    EXPECT_TRUE(m_converter.started.empty());
    EXPECT_FALSE(m_paused);
    EXPECT_FALSE(m_busy);

    // The source itself chosen: result 1, and the output would be the source, which is refused.
    m_convertHost.chosen = source;
    // The result tells the cases apart: 1 for the source itself, 2 for another place, and 0 when
    // there is no usable choice.
    EXPECT_EQ(m_conversion.ChooseVideoOutput("clip.avi", source), 1);
    EXPECT_EQ(m_conversion.m_chosenOutputName, "clip.avi");
    m_host.answers = {true};
    m_conversion.ConvertSelectedVideo(false);
    EXPECT_EQ(m_host.messages, TextList{Text(TextKey::ConvFailedDueToDest)});
    EXPECT_TRUE(m_converter.started.empty());
    // The choice is cleared after the run, so that it cannot name the output of the next
    // conversion.
    EXPECT_TRUE(m_conversion.m_chosenOutputName.empty());
    EXPECT_EQ(testsupport::ReadFile(Films() / "clip.avi"), "source");
    // The source already ends in .avi, so the extension must not be added a second time; that
    // would get past the check for the source itself.
    EXPECT_FALSE(fs::exists(Films() / "clip.avi.avi"));
    m_host.messages.clear();

    // Another folder and name: result 2, the output goes there under the chosen name.
    fs::create_directories(m_dir / "out");
    m_convertHost.chosen = (m_dir / "out" / "Holiday").string();
    EXPECT_EQ(m_conversion.ChooseVideoOutput("clip.avi", source), 2);
    EXPECT_EQ(m_conversion.m_chosenOutputPath, (m_dir / "out" / "Holiday").string());
    // With true the output comes from the choice stored by ChooseVideoOutput, so that call has to
    // come first. With false it is derived from the source's own name and folder.
    EXPECT_TRUE(m_conversion.ConvertVideo(source, "clip.avi", true));
    // The stored path has no extension; it is added during the conversion, and m_convertedName
    // holds the final name.
    EXPECT_EQ(m_conversion.m_convertedName, "Holiday.avi");
    EXPECT_EQ(testsupport::ReadFile(m_dir / "out" / "Holiday.avi"), "converted");

    // A path without a folder is no choice.
    m_convertHost.chosen = "Holiday";
    EXPECT_EQ(m_conversion.ChooseVideoOutput("clip.avi", source), 0);
}

// The chosen name keeps the extension it came with; one is added only when it has another or none.
TEST_F(VideoConversionTest, TheChosenNameGetsTheExtensionOnce)
{
    struct Case
    {
        const char* name;
        const char* chosen;
        const char* output;
    };
    // The comparison ignores case and looks only at the end of the name: Long.AVI stays as it is,
    // while old.avi.copy gets another .avi.
    const Case cases[] = {
        {"with the extension", "long.avi", "long.avi"},
        {"in capitals", "Long.AVI", "Long.AVI"},
        {"without one", "Holiday", "Holiday.avi"},
        {"another extension", "Holiday.mp4", "Holiday.mp4.avi"},
        {"the extension inside the name", "old.avi.copy", "old.avi.copy.avi"},
    };
    Touch(Films() / "clip.avi", "source");
    const std::string source = (Films() / "clip.avi").string();
    fs::create_directories(m_dir / "out");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Cleared for each case so that index 0 below is the start made by this one.
        m_converter.started.clear();
        m_convertHost.chosen = (m_dir / "out" / c.chosen).string();
        ASSERT_EQ(m_conversion.ChooseVideoOutput("clip.avi", source), 2);
        EXPECT_TRUE(m_conversion.ConvertVideo(source, "clip.avi", true));
        EXPECT_EQ(m_conversion.m_convertedName, c.output);
        ASSERT_EQ(m_converter.started.size(), 1u);
        EXPECT_EQ(m_converter.started[0].path, (m_dir / "out" / c.output).string());
        EXPECT_EQ(testsupport::ReadFile(m_dir / "out" / c.output), "converted");
        fs::remove(m_dir / "out" / c.output);
    }
}

TEST_F(VideoConversionTest, TheSourceIsNeverTheFileReplaced)
{
    // The output name is the source itself: refused, no failure message, the source untouched.
    Touch(Films() / "clip.avi", "source");
    SelectRow("clip.avi");
    // Chosen without an extension, this becomes clip.avi, the source, so the check has to be made
    // on the completed name and not on the one typed.
    m_convertHost.chosen = (Films() / "clip").string();
    m_host.answers = {true};
    m_conversion.ConvertSelectedVideo(true);
    EXPECT_EQ(m_host.messages, TextList{Text(TextKey::ConvFailedDueToDest)});
    EXPECT_TRUE(m_converter.started.empty());
    EXPECT_EQ(testsupport::ReadFile(Films() / "clip.avi"), "source");

    // The same through a case-only difference, as the copy to the card converts.
    fs::remove(Films() / "clip.avi");
    Touch(Films() / "Clip.AVI", "upper");
    m_host.messages.clear();
    m_host.questions.clear();
    // The derived output Clip.avi does not exist as a file of its own, so it is taken for the
    // source in different case and refused before any question about replacing.
    EXPECT_FALSE(m_conversion.ConvertVideo((Films() / "Clip.AVI").string(), "Clip.AVI", false));
    EXPECT_EQ(m_host.messages, TextList{Text(TextKey::ConvFailedDueToDest)});
    EXPECT_TRUE(m_host.questions.empty());
    // The mark separates a conversion given up on purpose from one that failed, so that no failure
    // message follows.
    EXPECT_TRUE(m_conversion.m_abandon);
    EXPECT_EQ(testsupport::ReadFile(Films() / "Clip.AVI"), "upper");

    // A different file whose name differs only in case is another file: asked, replaced, converted.
    fs::remove(Films() / "Clip.AVI");
    Touch(Films() / "clip.AVI", "upper");
    Touch(Films() / "clip.avi", "other");
    const std::string source = (Films() / "clip.AVI").string();
    m_host.messages.clear();
    m_host.answers = {true};
    // Here clip.avi exists beside clip.AVI as a second file, so the difference in case is real and
    // the usual question about replacing is asked.
    EXPECT_TRUE(m_conversion.ConvertVideo(source, "clip.AVI", false));
    EXPECT_EQ(m_host.questions,
              TextList{(Films() / "clip.avi").string() + " " + Text(TextKey::PSPFileAlreadyExists)});
    EXPECT_TRUE(m_host.messages.empty());
    EXPECT_EQ(testsupport::ReadFile(Films() / "clip.AVI"), "upper");
    EXPECT_EQ(testsupport::ReadFile(Films() / "clip.avi"), "converted");

    // Declining the replacement keeps the file and abandons quietly.
    m_host.answers = {false};
    EXPECT_FALSE(m_conversion.ConvertVideo(source, "clip.AVI", false));
    EXPECT_TRUE(m_conversion.m_abandon);
    EXPECT_EQ(testsupport::ReadFile(Films() / "clip.avi"), "converted");
    // Of the four attempts only the agreed replacement reached the converter.
    EXPECT_EQ(m_converter.started.size(), 1u);
}

TEST_F(VideoConversionTest, PollingShowsProgressAndTheEstimatedTime)
{
    Touch(Films() / "clip.mpg", std::string(1000, 'm'));
    m_converter.statuses = {Status(0, 0, 0), Status(0, 100, 4000, 3725000), Status(0, 200, 0, 0),
                            Status(mivra::STATE_SUCCEEDED, 4000, 4000)};
    // The first scripted status has position 0 and shows nothing, so the first title and position
    // below come from the second one. The third has no remaining time, which leaves the plain
    // caption.
    SelectRow("clip.mpg");
    m_convertHost.chosen = (Films() / "clip").string();
    m_host.answers = {true};
    EXPECT_TRUE(m_conversion.ConvertSelectedVideo(true));
    const std::string caption = Text(TextKey::PSPPopUpConvertMovie);
    // A lower bound, as the number of later updates is not fixed; only the first two are compared.
    ASSERT_GE(m_convertHost.titles.size(), 2u);
    EXPECT_EQ(m_convertHost.titles[0], ConvertEtaTitle(caption, 3725000));
    EXPECT_EQ(m_convertHost.titles[1], caption);
    ASSERT_GE(m_convertHost.positions.size(), 2u);
    EXPECT_EQ(m_convertHost.positions[0], std::make_pair(100, 4000));
    // Without a total (and no divisors) the range is 10000.
    EXPECT_EQ(m_convertHost.positions[1], std::make_pair(200, 10000));
    EXPECT_FALSE(m_convertHost.smooth);
    EXPECT_TRUE(m_host.messages.empty());
    // The new file has to show up in the library list, so a successful run marks the list for a
    // refresh.
    EXPECT_TRUE(m_conversion.m_pcRefreshMark);
    EXPECT_FALSE(m_busy);
    EXPECT_FALSE(m_paused);
    EXPECT_FALSE(m_host.progressOpen);
    EXPECT_EQ(m_converter.calls.front(), "format 8");
    EXPECT_EQ(testsupport::ReadFile(Films() / "clip.avi"), "converted");
}

TEST_F(VideoConversionTest, FailedAndCancelledConversionsLeaveNothing)
{
    Touch(Films() / "clip.mpg", "mpeg");
    const std::string source = (Films() / "clip.mpg").string();
    SelectRow("clip.mpg");
    m_convertHost.chosen = (Films() / "clip").string();

    // Refused at the start: the code's text, then the failure message.
    m_converter.startResult = 13;
    m_host.answers = {true};
    m_conversion.ConvertSelectedVideo(true);
    EXPECT_EQ(m_host.messages, (TextList{GetConvertErrorText(13), Text(TextKey::PSPConvertMovieFileFailed)}));
    m_converter.startResult = 0;

    // Failed part-way: false, the partial output removed, the failure message.
    m_converter.statuses = {Status(0), Status(mivra::STATE_FAILED)};
    m_host.messages.clear();
    m_host.answers = {true};
    EXPECT_FALSE(m_conversion.ConvertSelectedVideo(true));
    EXPECT_EQ(m_host.messages, TextList{Text(TextKey::PSPConvertMovieFileFailed)});
    // The fake wrote this file when the conversion started, so its absence shows that it was
    // removed.
    EXPECT_FALSE(fs::exists(Films() / "clip.avi"));
    EXPECT_TRUE(fs::exists(source));

    // Cancelled, and the library stopped in time: quiet, nothing left.
    m_converter.statuses = {Status(0)};
    // The script repeats a running status, so only the cancel can end this run. The pass count and
    // the cleared flag are reset because the earlier runs have advanced the count and
    // CancelRequested stays false once cleared.
    m_convertHost.cancelAtPass = 2;
    m_convertHost.cleared = false;
    m_convertHost.passes = 0;
    m_host.messages.clear();
    m_host.answers = {true};
    EXPECT_FALSE(m_conversion.ConvertSelectedVideo(true));
    EXPECT_TRUE(m_host.messages.empty());
    EXPECT_TRUE(m_conversion.m_cancelled);
    EXPECT_EQ(m_converter.cancelCalls, 1);
    EXPECT_FALSE(fs::exists(Films() / "clip.avi"));
    EXPECT_TRUE(m_convertHost.cleared);

    // Cancelled, and the library does not stop in time: the wait ends, the failure is reported, and the
    // cancel worker is not killed but finishes once the library lets it.
    m_converter.cancelled = false;
    // The cancelled flag is reset just before, or the first poll would report the end at once.
    // Holding the cancel keeps the status running, so the wait has to run out.
    m_converter.holdCancel = true;
    m_converter.statuses = {Status(0)};
    m_convertHost.cleared = false;
    m_convertHost.passes = 0;
    // Keeps the test short: the conversion gives up waiting for the converter after 50 ms.
    m_conversion.m_cancelWait = std::chrono::milliseconds(50);
    m_host.messages.clear();
    m_host.answers = {true};
    EXPECT_FALSE(m_conversion.ConvertSelectedVideo(true));
    EXPECT_EQ(m_host.messages, TextList{Text(TextKey::PSPConvertMovieFileFailed)});
    EXPECT_TRUE(m_conversion.m_cancelled);
    EXPECT_FALSE(fs::exists(Films() / "clip.avi"));
    EXPECT_FALSE(m_busy);
    // Lets the worker out of CancelConvertion. Without this it would still be waiting on the
    // converter's condition variable when the fixture is torn down.
    m_converter.Release();
}

TEST_F(VideoConversionTest, AnOutputAgreedToBeReplacedSurvivesAFailedConversion)
{
    // The library writes the output only when the conversion succeeds, as the real one does.
    m_converter.writeOutput = false;
    Touch(Films() / "clip.mpg", "mpeg");
    Touch(Films() / "clip.avi", "kept");
    const std::string source = (Films() / "clip.mpg").string();

    // Refused at the start, then failed part-way: the older output the user agreed to replace stays.
    m_converter.startResult = 13;
    m_host.answers = {true};
    // With the start refused, nothing may have touched clip.avi yet, so agreeing to a replacement
    // must not delete the old file in advance.
    EXPECT_FALSE(m_conversion.ConvertVideo(source, "clip.mpg", false));
    EXPECT_EQ(testsupport::ReadFile(Films() / "clip.avi"), "kept");
    m_converter.startResult = 0;
    m_converter.statuses = {Status(0), Status(mivra::STATE_FAILED)};
    m_host.answers = {true};
    EXPECT_FALSE(m_conversion.ConvertVideo(source, "clip.mpg", false));
    EXPECT_EQ(testsupport::ReadFile(Films() / "clip.avi"), "kept");
    // One question per attempt: the second is asked because the old file is still there after the
    // first.
    EXPECT_EQ(m_host.questions.size(), 2u);
}

TEST_F(VideoConversionTest, TheMovieIconGoesBesideAPath)
{
    Touch(Films() / "clip.avi", "clip");
    // Without the icon in the data folder nothing is written, and the answer is still true.
    EXPECT_TRUE(m_conversion.CopyMovieIcon((Films() / "clip.avi").string(), "clip.THM"));
    EXPECT_FALSE(fs::exists(Films() / "clip.THM"));
    Touch(m_data / "movie_icon_galdric.thm", "icon");
    Touch(Films() / "clip.THM", "old");
    // The first argument supplies only the folder and the second the name of the copy; an older
    // file of that name is overwritten.
    EXPECT_TRUE(m_conversion.CopyMovieIcon((Films() / "clip.avi").string(), "clip.THM"));
    EXPECT_EQ(testsupport::ReadFile(Films() / "clip.THM"), "icon");
    // Without a folder in the path there is no place for the icon, and this is reported as false,
    // unlike a missing icon.
    EXPECT_FALSE(m_conversion.CopyMovieIcon("clip.avi", "clip.THM"));
}

} // namespace
} // namespace devicemediatest
