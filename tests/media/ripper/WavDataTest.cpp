/*
 * Tests CWavData mostly through the files it produces: the WAV header, appended read blocks,
 * copies, saving, and the MP3 encode that runs in the background. A global environment first
 * redirects the configuration and temporary folders and registers the encoder plugin, which the
 * encode tests depend on. MakeBlock and Tone build input in the layout of a drive's read buffer,
 * and each test saves or encodes the image into its own folder and examines the result. Encode
 * tests must wait for the worker to go idle before they look at the output.
 */
#include "media/ripper/WavData.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "tests/media/encoder/MediaProbe.h"
#include "tests/support/TempDir.h"

namespace
{

constexpr uint32_t FRAME = CWavData::FRAME_BYTES;

// The encoder filter registered in a class registry of the test's own, and a temporary folder of its own
// so that the test sees every file an encode leaves behind.
class Environment : public ::testing::Environment
{
public:
    // Both variables are set before the plugin is loaded and registered, so that its code already
    // runs with the private folders. The assertions stop the set-up at the first step that fails,
    // before a null handle or function pointer is used.
    void SetUp() override
    {
        setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        std::filesystem::create_directories(m_dir / "tmp");
        setenv("TMPDIR", (m_dir / "tmp").c_str(), 1);
        m_plugin = dlopen(MIVRASINK_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_plugin, nullptr) << dlerror();
        auto reg = reinterpret_cast<int32_t (*)()>(dlsym(m_plugin, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), 0);
    }
    void TearDown() override
    {
        if (m_plugin)
            dlclose(m_plugin);
    }
    std::filesystem::path Temp() const { return m_dir / "tmp"; }

private:
    testsupport::TempDir m_dir;
    void* m_plugin = nullptr;
};

Environment* const s_env = static_cast<Environment*>(::testing::AddGlobalTestEnvironment(new Environment));

// A read block as the drive fills it: `frames` CD frames of a pattern, the valid bytes at `offset`.
struct Block
{
    // One allocation holds the header and, behind it, the data area, so the vector must not be
    // resized while a pointer from get() is in use.
    std::vector<uint8_t> storage;
    CDREADBUF* get() { return reinterpret_cast<CDREADBUF*>(storage.data()); }
};

// The capacity covers the offset as well as the frames: 2 frames at offset 100 need 2 * FRAME +
// 100 bytes. The pattern steps by 7 and wraps at 256, and as 7 is odd it repeats only after 256
// bytes, so data copied from a slightly wrong position does not match.
Block MakeBlock(uint32_t frames, int32_t offset, uint8_t first, uint32_t capacityExtra = 0)
{
    const uint32_t capacity = frames * FRAME + static_cast<uint32_t>(offset) + capacityExtra;
    Block b;
    b.storage.resize(sizeof(CDREADBUF) + capacity);
    CDREADBUF* h = b.get();
    h->numFrames = frames;
    h->capacity = capacity;
    h->bytesRead = frames * FRAME;
    h->dataOffset = offset;
    for (uint32_t i = 0; i < frames * FRAME; ++i)
        h->Data()[static_cast<uint32_t>(offset) + i] = static_cast<uint8_t>(first + i * 7);
    return b;
}

// Each char goes through uint8_t first, because a negative char would otherwise extend its sign
// over the higher bytes. The top byte is widened to uint32_t before the shift to stay out of the
// sign bit of an int. The bytes 44 AC 00 00 in hex give 44100.
uint32_t Le32(const std::string& s, size_t at)
{
    return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
           static_cast<uint8_t>(s[at + 2]) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

uint16_t Le16(const std::string& s, size_t at)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

// A WAV of `frames` CD frames of a 440 Hz tone, filled as a rip fills it.
CWavData Tone(uint32_t frames)
{
    CWavData wav(static_cast<int32_t>(frames));
    Block b = MakeBlock(frames, 0, 0);
    auto* samples = reinterpret_cast<int16_t*>(b.get()->Data());
    // Four bytes make one stereo pair of 16-bit samples, so i counts pairs and both channels get
    // the same value. This overwrites the pattern from MakeBlock.
    for (uint32_t i = 0; i < frames * FRAME / 4; ++i)
        samples[2 * i] = samples[2 * i + 1] =
            static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440.0 * i / 44100));
    wav += b.get();
    return wav;
}

// The limit turns an encode that hangs into a test failure instead of a stuck run.
bool WaitUntilIdle(CWavData& wav)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (wav.IsEncoding())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool Empty(const std::filesystem::path& folder)
{
    return std::filesystem::is_empty(folder);
}

// No temporary WAV of an encode is left in the temporary folder (where the tests' own folders are too).
bool NoTemporaryWav()
{
    // The iterator does not descend into subfolders, so WAV files that tests save in their own
    // folders are not counted.
    for (const auto& e : std::filesystem::directory_iterator(s_env->Temp()))
        if (e.path().extension() == ".wav")
            return false;
    return true;
}

class WavDataTest : public ::testing::Test
{
protected:
    testsupport::TempDir dir;
};

} // namespace

// Nothing is appended here, yet the file has its full size: the constructor's frame count alone
// fixes the length. Zero frames still give a valid 44-byte file, unlike a default-constructed
// object, whose save fails.
TEST_F(WavDataTest, HeaderOfAnImage)
{
    struct Case
    {
        const char* name;
        int32_t frames;
    };
    for (const Case& c : {Case{"no frames", 0}, Case{"three frames", 3}})
    {
        SCOPED_TRACE(c.name);
        CWavData wav(c.frames);
        ASSERT_TRUE(wav.Wav((dir / "out.wav").string()));
        const std::string bytes = testsupport::ReadFile(dir / "out.wav");
        const uint32_t dataSize = static_cast<uint32_t>(c.frames) * FRAME;
        ASSERT_EQ(bytes.size(), 44u + dataSize);
        EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        // The RIFF size leaves out its own eight bytes of tag and length, hence 44 - 8 = 36 on top
        // of the data.
        EXPECT_EQ(Le32(bytes, 4), dataSize + 36);
        EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(Le32(bytes, 16), 16u);
        EXPECT_EQ(Le16(bytes, 20), 1);
        EXPECT_EQ(Le16(bytes, 22), 2);
        EXPECT_EQ(Le32(bytes, 24), 44100u);
        // Bytes per second: 44100 samples * 2 channels * 2 bytes.
        EXPECT_EQ(Le32(bytes, 28), 176400u);
        EXPECT_EQ(Le16(bytes, 32), 4);
        EXPECT_EQ(Le16(bytes, 34), 16);
        EXPECT_EQ(bytes.substr(36, 4), "data");
        EXPECT_EQ(Le32(bytes, 40), dataSize);
    }
}

TEST_F(WavDataTest, AppendsTheValidBytesThatStillFit)
{
    struct Case
    {
        const char* name;
        int32_t roomFrames;
        uint32_t blockFrames;
        int32_t offset;
        uint32_t claimedExtra; // bytes read beyond what the data area holds
        uint32_t expectedBytes;
    };
    const Case cases[] = {
        {"a block that fits", 4, 2, 0, 0, 2 * FRAME},
        {"26 frames with room for 10", 10, 26, 0, 0, 10 * FRAME},
        {"valid data at an offset", 4, 2, 100, 0, 2 * FRAME},
        {"a byte count past the data area", 4, 2, 0, 5000, 2 * FRAME},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CWavData wav(c.roomFrames);
        Block b = MakeBlock(c.blockFrames, c.offset, 3);
        // Raised after the storage was sized, so in the last case the header claims 5000 bytes
        // that do not exist. The append has to stop at the block's capacity, or it would read
        // beyond the vector.
        b.get()->bytesRead += c.claimedExtra;
        wav += b.get();
        ASSERT_TRUE(wav.Wav((dir / "out.wav").string()));
        const std::string bytes = testsupport::ReadFile(dir / "out.wav");
        const std::string expected(reinterpret_cast<const char*>(b.get()->Data() + c.offset),
                                   c.expectedBytes);
        // Only the expected bytes are compared; what follows them in the image is not examined.
        EXPECT_EQ(bytes.substr(44, c.expectedBytes), expected);
    }

    // A second block continues where the first ended, and nothing goes past the end.
    CWavData wav(3);
    Block first = MakeBlock(2, 0, 1);
    Block second = MakeBlock(2, 0, 9);
    wav += first.get();
    wav += second.get();
    // The image has room for three frames: the first block takes two, the second block's first
    // frame fills the rest, and this third append finds it full.
    wav += second.get();
    ASSERT_TRUE(wav.Wav((dir / "two.wav").string()));
    const std::string bytes = testsupport::ReadFile(dir / "two.wav");
    ASSERT_EQ(bytes.size(), 44u + 3 * FRAME);
    EXPECT_EQ(bytes.substr(44 + 2 * FRAME),
              std::string(reinterpret_cast<const char*>(second.get()->Data()), FRAME));
}

TEST_F(WavDataTest, CopiesAreWholeImages)
{
    CWavData source = Tone(5);
    CWavData copy(source);
    CWavData assigned(2);
    assigned = source;
    ASSERT_TRUE(source.Wav((dir / "source.wav").string()));
    ASSERT_TRUE(copy.Wav((dir / "copy.wav").string()));
    ASSERT_TRUE(assigned.Wav((dir / "assigned.wav").string()));
    EXPECT_EQ(testsupport::ReadFile(dir / "copy.wav"), testsupport::ReadFile(dir / "source.wav"));
    EXPECT_EQ(testsupport::ReadFile(dir / "assigned.wav"), testsupport::ReadFile(dir / "source.wav"));

    CWavData empty;
    CWavData emptyCopy(empty);
    // Assigning an empty object over a filled one must drop the five frames, so the save below has
    // nothing to write.
    assigned = empty;
    EXPECT_FALSE(emptyCopy.Wav((dir / "a.wav").string()));
    EXPECT_FALSE(assigned.Wav((dir / "b.wav").string())) << "assignment frees the earlier image";
    EXPECT_FALSE(std::filesystem::exists(dir / "a.wav"));
}

TEST_F(WavDataTest, SavingReplacesAFileOrReportsFailure)
{
    testsupport::WriteFile(dir / "old.wav", "an earlier file");
    CWavData wav(1);
    ASSERT_TRUE(wav >> (dir / "old.wav").string());
    EXPECT_EQ(std::filesystem::file_size(dir / "old.wav"), 44u + FRAME);
    EXPECT_FALSE(wav.Wav((dir / "no" / "folder.wav").string()));
    EXPECT_FALSE(CWavData().Wav((dir / "empty.wav").string()));
    // The one entry is old.wav, so neither the successful save nor the two failed ones left
    // anything else behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1)
        << "no temporary file is left";
}

TEST_F(WavDataTest, EncodesToMp3InTheBackground)
{
    CWavData wav = Tone(150); // 2 s
    // An idle object reports 100, the same as a finished encode, so the percentage alone cannot
    // tell whether one has run. IsEncoding is what the tests wait on.
    EXPECT_EQ(wav.EncodePercentage(), 100) << "idle";
    const auto mp3 = dir / "track.mp3";
    ASSERT_TRUE(wav.MP3(mp3.string()));
    EXPECT_TRUE(wav.IsEncoding());
    CWavData other = Tone(10);
    // The refusal comes from a different object, so the limit of one encode is shared between
    // objects. It has to be tried while the first encode is still running.
    EXPECT_FALSE(other.MP3((dir / "other.mp3").string())) << "one encode at a time";
    EXPECT_FALSE(CWavData().MP3((dir / "none.mp3").string()));
    ASSERT_TRUE(WaitUntilIdle(wav));
    EXPECT_EQ(wav.EncodePercentage(), 100);

    const auto probe = testsupport::ProbeFile(mp3);
    ASSERT_TRUE(probe.ok);
    const auto* audio = probe.Stream("audio");
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->at("codec_name"), "mp3");
    EXPECT_EQ(audio->at("sample_rate"), "44100");
    EXPECT_EQ(audio->at("channels"), "2");
    EXPECT_EQ(audio->at("bit_rate"), "128000");
    EXPECT_NEAR(probe.Duration(), 2.0, 0.1);
    EXPECT_FALSE(std::filesystem::exists(dir / "other.mp3"));
    EXPECT_TRUE(NoTemporaryWav()) << "the temporary WAV is gone";
}

TEST_F(WavDataTest, ACancelledEncodeLeavesNothing)
{
    // Long enough that the encode should still be running when the cancel arrives.
    CWavData wav = Tone(75 * 120); // two minutes
    const auto mp3 = dir / "cancelled.mp3";
    ASSERT_TRUE(wav.MP3(mp3.string()));
    wav.AbortEncode();
    // The cancel is only a request as far as this test relies on it; the files are checked once
    // the worker is idle.
    ASSERT_TRUE(WaitUntilIdle(wav));
    EXPECT_FALSE(std::filesystem::exists(mp3));
    EXPECT_TRUE(Empty(dir.Path()));
    EXPECT_TRUE(NoTemporaryWav());

    // The cancel does not carry over to the next encode.
    CWavData next = Tone(40);
    ASSERT_TRUE(next.MP3((dir / "next.mp3").string()));
    ASSERT_TRUE(WaitUntilIdle(next));
    EXPECT_TRUE(std::filesystem::exists(dir / "next.mp3"));
}

TEST_F(WavDataTest, DestroyingTheObjectEndsItsEncode)
{
    const auto mp3 = dir / "gone.mp3";
    {
        // Leaving the scope destroys the object in the middle of its encode. There is no wait
        // afterwards, so the destructor itself must have stopped the worker and removed its files
        // by the time it returns.
        auto wav = std::make_unique<CWavData>(Tone(75 * 120));
        ASSERT_TRUE(wav->MP3(mp3.string()));
    }
    CWavData probe;
    EXPECT_FALSE(probe.IsEncoding());
    EXPECT_FALSE(std::filesystem::exists(mp3));
    EXPECT_TRUE(NoTemporaryWav());
}

TEST_F(WavDataTest, OnlyOneOfTwoSimultaneousStartsWins)
{
    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE(round);
        CWavData a = Tone(20);
        CWavData b = Tone(20);
        std::atomic<bool> go{false};
        std::atomic<int> started{0};
        auto start = [&](CWavData& w, const char* name)
        {
            // Both threads spin until the flag is set, so that their MP3 calls fall as close
            // together as possible. Ten rounds give a race more chances to show.
            while (!go)
            {
            }
            if (w.MP3((dir / name).string()))
                ++started;
        };
        std::thread ta(start, std::ref(a), "a.mp3");
        std::thread tb(start, std::ref(b), "b.mp3");
        go = true;
        ta.join();
        tb.join();
        EXPECT_EQ(started, 1);
        // The test does not know which object won, so it cancels and waits through this one in
        // either case.
        a.AbortEncode();
        ASSERT_TRUE(WaitUntilIdle(a));
    }
}
