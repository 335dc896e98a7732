// The exit's stop of the copies, in a program of its own: the copier lives in the copy poll's frame, and
// only with each returned frame kept aside and poisoned does a stop that reaches an ended copy get caught.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "app/devicemedia/MediaCopy.h"
#include "tests/app/devicemedia/CopyFixture.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>

// Process-wide, so this program alone turns it on; ASAN_OPTIONS still adds to it.
extern "C" const char* __asan_default_options()
{
    return "detect_stack_use_after_return=1";
}
#endif

namespace
{

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using devicemediatest::Bytes;
using devicemediatest::CopyTest;
using devicemediatest::Touch;
using testsupport::ReadFile;

TEST_F(CopyTest, AfterACopyHasEndedTheExitsStopFindsNothingToStop)
{
#if defined(__SANITIZE_ADDRESS__)
    // Without a stack of returned frames the test would pass whatever the stop touched.
    ASSERT_NE(__asan_get_current_fake_stack(), nullptr) << "detect_stack_use_after_return is off";
#endif
    UseCard();
    ShowView(TextKey::PSPVideo);
    struct Case
    {
        const char* name;
        std::function<void()> copy;
        size_t messages;
    };
    const Case cases[] = {
        {"a file that arrived",
         [&]
         {
             Touch(m_dir / "pc/song.mp3", Bytes(300'000));
             EXPECT_TRUE(m_copy
                             .CopyPoll((m_dir / "pc/song.mp3").string(), (m_dir / "lib/song.mp3").string(),
                                       "song.mp3")
                             .copied);
         },
         0},
        {"a file whose source vanished",
         [&]
         {
             EXPECT_FALSE(m_copy
                              .CopyPoll((m_dir / "pc/gone.mp3").string(), (m_dir / "lib/gone.mp3").string(),
                                        "gone.mp3")
                              .copied);
         },
         1},
        {"a video and then its thumbnail",
         [&]
         {
             Touch(m_dir / "pc/clip.mp4", Bytes(200'000));
             Touch(m_dir / "pc/clip.THM", "thumb");
             EXPECT_TRUE(m_copy.CopyFileWithProgress((m_dir / "pc/clip.mp4").string(),
                                                     (m_dir / "lib").string(), false));
             EXPECT_EQ(ReadFile(m_dir / "lib/clip.THM"), "thumb");
         },
         0},
    };
    fs::create_directories(m_dir / "lib");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_host.messages.clear();
        c.copy();
        EXPECT_EQ(m_host.messages.size(), c.messages);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_TRUE(m_copy.StopCopy(started + 5s));
        EXPECT_TRUE(m_copy.StopCopy(started + 5s)) << "a second exit's stop finds nothing either";
        EXPECT_EQ(m_host.messages.size(), c.messages) << "the stop says nothing";
    }
}

} // namespace
