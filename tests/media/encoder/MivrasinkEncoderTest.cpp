/*
 * Tests CMivrasinkEncoder from the outside: synthetic pictures and tones go in, and the finished
 * file is examined with ffprobe and ffmpeg through the testsupport helpers. A typical test fills
 * the output settings, passes them through Connected to add the input format, writes the header,
 * feeds data, closes the encoder and only then probes the file. The encoder usually lives in an
 * inner block so that it is destroyed before the file is read. Other tests check return values,
 * counters and the failure flag directly, including calls made before the header and after Close.
 */
#include "media/encoder/MivrasinkEncoder.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/encoder/CodecTable.h"
#include "tests/media/encoder/MediaProbe.h"
#include "tests/support/TempDir.h"

using namespace mivrasink;

namespace
{

// A device-independent bitmap: bottom-up rows of blue, green, red, each padded to 4 bytes.
std::vector<uint8_t> Bitmap(int width, int height, int frame)
{
    // Rounds up to a multiple of 4: a width of 3 needs 9 bytes and gets 12, while 320 needs 960
    // and gets no padding.
    const int rowBytes = (width * 3 + 3) & ~3;
    std::vector<uint8_t> data(static_cast<size_t>(rowBytes) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            uint8_t* p = &data[static_cast<size_t>(y) * rowBytes + x * 3];
            // Blue moves by 7 and red by 11 from one frame to the next, so neighbouring pictures
            // differ. The casts wrap values above 255.
            p[0] = static_cast<uint8_t>(x + frame * 7);
            p[1] = static_cast<uint8_t>(y * 2);
            p[2] = static_cast<uint8_t>(frame * 11);
        }
    return data;
}

// Interleaved 16-bit stereo or mono tone.
std::vector<uint8_t> Tone(int rate, int channels, int frames, int64_t firstFrame)
{
    std::vector<uint8_t> data(static_cast<size_t>(frames) * channels * 2);
    auto* s = reinterpret_cast<int16_t*>(data.data());
    // The phase comes from firstFrame + i, so blocks made with a running frame count join without
    // a jump. Both channels carry the same sample, and a peak of 8000 stays well inside the 16-bit
    // range.
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[i * channels + c] = static_cast<int16_t>(
                8000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(firstFrame + i) / rate));
    return data;
}

// Fills in the input side only, on a copy, and leaves the output fields as the caller set them.
// Tests that need a different input value change it after this call, since it overwrites these
// fields.
MivrasinkSettings Connected(MivrasinkSettings s, int inWidth = 320, int inHeight = 240)
{
    s.inputWidth = inWidth;
    s.inputHeight = inHeight;
    s.inputSampleRate = 44100;
    s.inputChannels = 2;
    s.inputBitsPerSample = 16;
    s.inputPixelFormat = PIXFMT_RGB24;
    return s;
}

// Feeds one second (or `seconds`) of 25 fps video and 44100 Hz stereo audio, interleaved as a graph would.
bool Feed(CMivrasinkEncoder& encoder, const MivrasinkSettings& s, double seconds, bool video = true,
          bool audio = true)
{
    bool ok = true;
    // The product is cut to whole frames: 0.2 s gives 5 pictures and 0.4 s gives 10.
    const int frames = static_cast<int>(seconds * 25);
    int64_t audioFrames = 0;
    for (int f = 0; f < frames; ++f)
    {
        if (video)
        {
            const auto picture = Bitmap(s.inputWidth, s.inputHeight, f);
            // The encoder call stands before "&& ok" so that it still runs after an earlier
            // failure; the other way round, the first false would skip the remaining frames.
            ok = encoder.EncodeVideo(picture.data(), static_cast<long>(picture.size()), f * 40000LL) && ok;
        }
        if (audio)
        {
            // One picture lasts 40000 us, and 44100 / 25 = 1764 sample frames cover the same time,
            // so sound and picture advance together.
            const auto block = Tone(44100, 2, 1764, audioFrames);
            audioFrames += 1764;
            ok = encoder.EncodeAudio(block.data(), static_cast<long>(block.size())) && ok;
        }
    }
    return ok;
}

// A missing stream and a missing key give different texts, so a failed comparison shows which of
// them happened, and a null result of Probe::Stream can be passed in directly.
std::string Field(const std::map<std::string, std::string>* m, const std::string& key)
{
    if (!m)
        return "<no stream>";
    auto it = m->find(key);
    return it == m->end() ? "" : it->second;
}

// GoogleTest builds a new fixture object for each test, so tests do not share a dir member.
class MivrasinkEncoderTest : public ::testing::Test
{
protected:
    testsupport::TempDir dir;
};

} // namespace

// Runs one second of the same kind of input through several container and codec pairs, with
// scaling and resampling where the output differs from 320x240 at 44100 Hz stereo. Each row holds
// what ffprobe should report, and the file must also decode without an error.
TEST_F(MivrasinkEncoderTest, WritesTheConfiguredContainerCodecsSizesAndRates)
{
    struct Case
    {
        const char* name;
        const char* file;
        MivrasinkSettings settings;
        const char* formatName; // ffprobe's format name, or a brand for the ISO family
        const char* videoCodec; // "" for no video stream
        int width, height;
        const char* frameRate;
        const char* audioCodec; // "" for no audio stream
        int sampleRate, channels;
    };
    MivrasinkSettings h263p;
    h263p.videoCodecId = CODEC_H263P;
    h263p.videoWidth = 320;
    h263p.videoHeight = 240;
    h263p.frameRate = 15.0;
    MivrasinkSettings h264mp4;
    h264mp4.container = "mp4";
    h264mp4.videoCodecId = CODEC_H264;
    h264mp4.audioCodecId = CODEC_AAC;
    h264mp4.videoBitRate = 500;
    h264mp4.videoWidth = 320;
    h264mp4.videoHeight = 240;
    h264mp4.frameRate = 25.0;
    h264mp4.audioBitRate = 64;
    h264mp4.audioSampleRate = 44100;
    h264mp4.audioChannels = 2;
    // A copy taken at this point: it keeps the H.264 picture settings above and replaces the
    // container and the audio fields.
    MivrasinkSettings h2643gp = h264mp4;
    h2643gp.container = "3gp";
    h2643gp.audioCodecId = CODEC_AMR_NB;
    h2643gp.audioBitRate = 12;
    h2643gp.audioSampleRate = 8000;
    h2643gp.audioChannels = 1;
    MivrasinkSettings mjpeg;
    mjpeg.container = "avi";
    mjpeg.videoCodecId = CODEC_MJPEG;
    mjpeg.audioCodecId = CODEC_PCM_S16LE;
    mjpeg.videoBitRate = 2048;
    mjpeg.videoWidth = 160;
    mjpeg.videoHeight = 120;
    mjpeg.frameRate = 10.0;
    mjpeg.audioSampleRate = 22050;
    mjpeg.audioChannels = 2;
    MivrasinkSettings mp3;
    mp3.container = "mp3";
    mp3.videoCodecId = 0;
    mp3.audioCodecId = CODEC_MP3;
    mp3.audioBitRate = 128;
    mp3.audioSampleRate = 44100;
    mp3.audioChannels = 2;
    MivrasinkSettings videoOnly = mjpeg;
    // A codec id of 0 turns that stream off; the mp3 case does the same for video.
    videoOnly.audioCodecId = 0;

    const Case cases[] = {
        {"default settings scale 320x240 and resample 44100 stereo", "default.3gp", MivrasinkSettings{},
         "3gp", "h263", 176, 144, "12/1", "amr_nb", 8000, 1},
        // 3gp carries H.263+ under the H.263 sample entry.
        {"H.263+ in 3gp at the input size", "h263p.3gp", h263p, "3gp", "h263", 320, 240, "15/1", "amr_nb",
         8000, 1},
        {"H.264 with AAC in mp4", "h264.mp4", h264mp4, "isom", "h264", 320, 240, "25/1", "aac", 44100, 2},
        {"H.264 with AMR-NB in 3gp", "h264.3gp", h2643gp, "3gp", "h264", 320, 240, "25/1", "amr_nb", 8000, 1},
        {"Motion JPEG with PCM in AVI, scaled and resampled", "mjpeg.avi", mjpeg, "avi", "mjpeg", 160, 120,
         "10/1", "pcm_s16le", 22050, 2},
        {"MP3 audio only", "audio.mp3", mp3, "mp3", "", 0, 0, "", "mp3", 44100, 2},
        {"video only", "video.avi", videoOnly, "avi", "mjpeg", 160, 120, "10/1", "", 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.file;
        const MivrasinkSettings s = Connected(c.settings);
        {
            // The block ends the encoder's life before the file is probed.
            CMivrasinkEncoder encoder(path.string(), s);
            ASSERT_TRUE(encoder.IsOpened());
            ASSERT_TRUE(encoder.WriteHeader());
            // Looks at the first character of the codec name, so an empty name in the row means
            // that kind of data is not fed.
            EXPECT_TRUE(Feed(encoder, s, 1.0, *c.videoCodec != 0, *c.audioCodec != 0));
            EXPECT_TRUE(encoder.Close());
            EXPECT_FALSE(encoder.WriteFailed());
        }
        const testsupport::Probe probe = testsupport::ProbeFile(path);
        ASSERT_TRUE(probe.ok);
        const std::string format = probe.format.at("format_name");
        const std::string brand = Field(&probe.format, "tags.major_brand");
        // ffprobe gives the ISO family one shared list of names, so an exact match fails there and
        // the major brand decides. Only its start is compared, because brands carry a version
        // suffix, as in "3gp4" for "3gp".
        EXPECT_TRUE(format == c.formatName || brand.rfind(c.formatName, 0) == 0) << format << " " << brand;
        EXPECT_EQ(probe.streams.size(), (*c.videoCodec ? 1u : 0u) + (*c.audioCodec ? 1u : 0u));
        // The tolerance leaves room for whole frames and codec padding: at 10 fps a single picture
        // already lasts 0.1 s.
        EXPECT_NEAR(probe.Duration(), 1.0, 0.15);
        EXPECT_TRUE(testsupport::DecodesCleanly(path));
        if (*c.videoCodec)
        {
            const auto* v = probe.Stream("video");
            EXPECT_EQ(Field(v, "codec_name"), c.videoCodec);
            EXPECT_EQ(Field(v, "width"), std::to_string(c.width));
            EXPECT_EQ(Field(v, "height"), std::to_string(c.height));
            EXPECT_EQ(Field(v, "r_frame_rate"), c.frameRate);
            if (std::string(c.videoCodec) == "h264")
            {
                // ffprobe prints an H.264 level as ten times its number, so this is level 4.2. The
                // settings above name no level; the encoder has to choose it.
                EXPECT_EQ(Field(v, "level"), "42");
            }
        }
        if (*c.audioCodec)
        {
            const auto* a = probe.Stream("audio");
            EXPECT_EQ(Field(a, "codec_name"), c.audioCodec);
            EXPECT_EQ(Field(a, "sample_rate"), std::to_string(c.sampleRate));
            EXPECT_EQ(Field(a, "channels"), std::to_string(c.channels));
        }
    }
}

TEST_F(MivrasinkEncoderTest, Mp3BitRateIsKilobitsTimesThousand)
{
    MivrasinkSettings s;
    s.container = "mp3";
    s.videoCodecId = 0;
    s.audioCodecId = CODEC_MP3;
    s.audioBitRate = 128;
    s.audioSampleRate = 44100;
    s.audioChannels = 2;
    s = Connected(s);
    const auto path = dir / "rate.mp3";
    {
        CMivrasinkEncoder encoder(path.string(), s);
        ASSERT_TRUE(encoder.WriteHeader());
        EXPECT_TRUE(Feed(encoder, s, 1.0, false, true));
        encoder.Close();
    }
    // ffprobe reports bits per second. The exact text tells a factor of 1000 from 1024, which
    // would ask for 131072.
    EXPECT_EQ(Field(testsupport::ProbeFile(path).Stream("audio"), "bit_rate"), "128000");
}

// Output slots lie 1 / outputRate apart, and the file must hold one packet for each slot up to the
// last input time, whether that means repeating or dropping input frames.
TEST_F(MivrasinkEncoderTest, VideoRunsAtTheConstantOutputRate)
{
    struct Case
    {
        const char* name;
        double outputRate;
        int inputFrames;
        int64_t firstUs, stepUs;
        int expectedMin, expectedMax;
    };
    // The counts equal the last timestamp times the rate, cut to a whole number, plus one. 50
    // frames 40000 us apart end at 1.96 s, and 1.96 * 12 = 23.52 gives slots 0 to 23, so 24. The
    // step 166667 is rounded up on purpose of the count: 11 steps reach slot 22 and give 23, while
    // 166666 would stop just short of it. In the gap case the second frame lands in slot 5 and
    // fills 1 to 5.
    const Case cases[] = {
        {"a first frame stamped 1 s at 8 fps fills the slots 0 to 1 s", 8.0, 1, 1000000, 0, 9, 9},
        {"25 fps input at 12 fps drops about every second frame", 12.0, 50, 0, 40000, 24, 24},
        {"6 fps input at 12 fps encodes each frame twice", 12.0, 12, 0, 166667, 23, 23},
        {"a gap is filled with the frame after it", 10.0, 2, 0, 500000, 6, 6},
        {"input at the output rate keeps every frame of a long run", 25.0, 500, 0, 40000, 500, 500},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MivrasinkSettings s;
        s.container = "avi";
        s.videoCodecId = CODEC_MJPEG;
        s.audioCodecId = 0;
        s.videoWidth = 64;
        s.videoHeight = 48;
        s.frameRate = c.outputRate;
        // Input and output sizes agree, so only the timing differs between the cases.
        s = Connected(s, 64, 48);
        const auto path = dir / "rate.avi";
        {
            CMivrasinkEncoder encoder(path.string(), s);
            ASSERT_TRUE(encoder.WriteHeader());
            for (int f = 0; f < c.inputFrames; ++f)
            {
                const auto picture = Bitmap(64, 48, f);
                ASSERT_TRUE(encoder.EncodeVideo(picture.data(), static_cast<long>(picture.size()),
                                                c.firstUs + f * c.stepUs));
            }
            // Counts the frames handed in, not the packets written: the first case has a count of
            // 1 and 9 packets.
            EXPECT_EQ(encoder.GetCount(), c.inputFrames);
            // The position is the last frame's timestamp in whole milliseconds: 49 * 40000 us
            // gives 1960.
            EXPECT_EQ(encoder.GetPosition(),
                      static_cast<int32_t>((c.firstUs + (c.inputFrames - 1) * c.stepUs) / 1000));
            encoder.Close();
        }
        const int packets = testsupport::ProbeFile(path).Packets("video");
        // Packets gives -1 when the video stream is missing, so the lower bound catches that too.
        EXPECT_GE(packets, c.expectedMin);
        EXPECT_LE(packets, c.expectedMax);
    }
}

TEST_F(MivrasinkEncoderTest, CloseDrainsEncodersThatHoldFramesBack)
{
    // The H.264 encoder looks ahead over many frames and MP3 holds back its priming: without a drain a
    // short clip loses every frame.
    MivrasinkSettings s;
    s.container = "mp4";
    s.videoCodecId = CODEC_H264;
    s.audioCodecId = CODEC_MP3;
    s.videoBitRate = 300;
    s.videoWidth = 320;
    s.videoHeight = 240;
    s.frameRate = 25.0;
    s.audioBitRate = 128;
    s.audioSampleRate = 44100;
    s.audioChannels = 2;
    s = Connected(s);
    const auto path = dir / "short.mp4";
    {
        CMivrasinkEncoder encoder(path.string(), s);
        ASSERT_TRUE(encoder.WriteHeader());
        EXPECT_TRUE(Feed(encoder, s, 0.2));
        encoder.Close();
    }
    const auto probe = testsupport::ProbeFile(path);
    // Input and output both run at 25 fps, so the 5 pictures fed become exactly 5 packets.
    EXPECT_EQ(probe.Packets("video"), 5);
    // 0.2 s of sound is 8820 samples, seven and a part MP3 frames: the part frame reaches the file too.
    EXPECT_GE(probe.Packets("audio"), 8);
}

TEST_F(MivrasinkEncoderTest, PicturesKeepTheirOrientationAndColours)
{
    // Bottom half blue and top half red in the bitmap's bottom-up layout.
    const int w = 64, h = 48;
    // Needs no rounding here: 64 * 3 = 192 is already a multiple of 4.
    const int rowBytes = w * 3;
    std::vector<uint8_t> bitmap(static_cast<size_t>(rowBytes) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            uint8_t* p = &bitmap[static_cast<size_t>(y) * rowBytes + x * 3];
            // Row 0 is the lowest line of the picture, so small y values are its bottom half.
            const bool bottom = y < h / 2;
            p[0] = bottom ? 255 : 0; // blue
            p[1] = 0;
            p[2] = bottom ? 0 : 255; // red
        }
    MivrasinkSettings s;
    s.container = "avi";
    s.videoCodecId = CODEC_MJPEG;
    s.audioCodecId = 0;
    s.videoWidth = w;
    s.videoHeight = h;
    s.videoBitRate = 4000;
    s = Connected(s, w, h);
    const auto path = dir / "colours.avi";
    {
        CMivrasinkEncoder encoder(path.string(), s);
        ASSERT_TRUE(encoder.WriteHeader());
        ASSERT_TRUE(encoder.EncodeVideo(bitmap.data(), static_cast<long>(bitmap.size()), 0));
        encoder.Close();
    }
    const auto decoded = testsupport::Run({"ffmpeg", "-v", "error", "-i", path.string(), "-frames:v", "1",
                                           "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    // Stops the test unless exactly one tightly packed picture came back, 64 * 48 * 3 = 9216
    // bytes; the pixel reads below index into that buffer.
    ASSERT_EQ(decoded.output.size(), static_cast<size_t>(w * h * 3));
    // The decoded picture runs from the top down in red, green, blue order, the reverse of the
    // input in both respects. Index 0 is therefore red and index 2 blue.
    const auto pixel = [&](int x, int y)
    { return reinterpret_cast<const uint8_t*>(&decoded.output[(y * w + x) * 3]); };
    const uint8_t* top = pixel(w / 2, 4);
    // Rows 4 and 43 lie equally far from their edges and well away from the colour border at row
    // 24, where lossy coding blurs the two halves. The loose limits below allow for the same loss.
    const uint8_t* bottom = pixel(w / 2, h - 5);
    EXPECT_GT(top[0], 200);
    EXPECT_LT(top[2], 60);
    EXPECT_LT(bottom[0], 60);
    EXPECT_GT(bottom[2], 200);
}

TEST_F(MivrasinkEncoderTest, AudioOnlyCountAndPositionFollowTheBlocks)
{
    MivrasinkSettings s;
    s.container = "mp3";
    s.videoCodecId = 0;
    s.audioCodecId = CODEC_MP3;
    s.audioBitRate = 128;
    s.audioSampleRate = 44100;
    s.audioChannels = 2;
    s = Connected(s);
    CMivrasinkEncoder encoder((dir / "count.mp3").string(), s);
    ASSERT_TRUE(encoder.WriteHeader());
    const auto block = Tone(44100, 2, 4410, 0);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(encoder.EncodeAudio(block.data(), static_cast<long>(block.size())));
    // With no video stream the count follows the audio blocks. Each holds 4410 sample frames, 100
    // ms at 44100 Hz, so ten of them put the position at 1000 ms.
    EXPECT_EQ(encoder.GetCount(), 10);
    EXPECT_EQ(encoder.GetPosition(), 1000);
    encoder.Close();
}

TEST_F(MivrasinkEncoderTest, UnknownContainerOpensNothingAndWritesNothing)
{
    MivrasinkSettings s = Connected(MivrasinkSettings{});
    // Set after Connected, which leaves the container alone; the other fields are the defaults, so
    // only the container name can be the cause of the refusals.
    s.container = "nosuch";
    const auto path = dir / "never.out";
    CMivrasinkEncoder encoder(path.string(), s);
    EXPECT_FALSE(encoder.IsOpened());
    EXPECT_FALSE(encoder.WriteHeader());
    const auto picture = Bitmap(320, 240, 0);
    const auto block = Tone(44100, 2, 1000, 0);
    EXPECT_FALSE(encoder.EncodeVideo(picture.data(), static_cast<long>(picture.size()), 0));
    EXPECT_FALSE(encoder.EncodeAudio(block.data(), static_cast<long>(block.size())));
    // Close reports success even though nothing was opened: no write has failed.
    EXPECT_TRUE(encoder.Close());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(MivrasinkEncoderTest, CloseRightAfterTheHeaderGivesAFileWithoutPackets)
{
    MivrasinkSettings s;
    s.container = "avi";
    s.videoCodecId = CODEC_MJPEG;
    s.audioCodecId = CODEC_PCM_S16LE;
    s.audioSampleRate = 44100;
    s.audioChannels = 2;
    s = Connected(s);
    const auto path = dir / "empty.avi";
    {
        CMivrasinkEncoder encoder(path.string(), s);
        ASSERT_TRUE(encoder.WriteHeader());
        encoder.Close();
    }
    const auto probe = testsupport::ProbeFile(path);
    ASSERT_TRUE(probe.ok);
    EXPECT_EQ(probe.streams.size(), 2u);
    // 0 means the stream exists but has no packets; a missing stream would give -1.
    EXPECT_EQ(probe.Packets("video"), 0);
    EXPECT_EQ(probe.Packets("audio"), 0);
}

// One encoder goes through its whole life here, so the order matters: the same picture is refused
// before the header, accepted after it and refused again once closed.
TEST_F(MivrasinkEncoderTest, RefusesWhatItCannotUse)
{
    MivrasinkSettings s;
    s.container = "avi";
    s.videoCodecId = CODEC_MJPEG;
    s.audioCodecId = CODEC_PCM_S16LE;
    s.audioSampleRate = 44100;
    s.audioChannels = 2;
    s = Connected(s);
    // Has to follow Connected, which sets 16 bits.
    s.inputBitsPerSample = 8;
    CMivrasinkEncoder encoder((dir / "refuse.avi").string(), s);
    const auto picture = Bitmap(320, 240, 0);
    const auto block = Tone(44100, 2, 1000, 0);
    EXPECT_FALSE(encoder.EncodeVideo(picture.data(), static_cast<long>(picture.size()), 0))
        << "before the header";
    ASSERT_TRUE(encoder.WriteHeader());
    // A full picture is 320 * 240 * 3 = 230400 bytes, and one byte less must already be refused.
    EXPECT_FALSE(encoder.EncodeVideo(picture.data(), static_cast<long>(picture.size()) - 1, 0))
        << "short frame";
    EXPECT_FALSE(encoder.EncodeAudio(block.data(), 0)) << "empty block";
    EXPECT_FALSE(encoder.EncodeAudio(block.data(), static_cast<long>(block.size()))) << "8-bit input";
    // The refused calls must leave the encoder usable: a complete picture at the same time 0 still
    // goes in.
    EXPECT_TRUE(encoder.EncodeVideo(picture.data(), static_cast<long>(picture.size()), 0));
    encoder.Close();
    EXPECT_FALSE(encoder.EncodeVideo(picture.data(), static_cast<long>(picture.size()), 40000))
        << "after Close";
}

TEST_F(MivrasinkEncoderTest, AnEncoderThatCannotOpenLeavesTheOtherStream)
{
    // H.263 takes only its standard sizes.
    MivrasinkSettings s;
    // Only the size departs from the defaults, which give H.263 with AMR-NB in 3gp, as the first
    // row of the case table shows.
    s.videoWidth = 320;
    s.videoHeight = 200;
    s = Connected(s);
    const auto path = dir / "sound.3gp";
    {
        CMivrasinkEncoder encoder(path.string(), s);
        // One working stream is enough for IsOpened; the two calls after it tell which one it is.
        ASSERT_TRUE(encoder.IsOpened());
        EXPECT_FALSE(encoder.IsVideoOpen());
        EXPECT_TRUE(encoder.IsAudioOpen());
        ASSERT_TRUE(encoder.WriteHeader());
        EXPECT_TRUE(Feed(encoder, s, 1.0, false, true));
        encoder.Close();
    }
    const auto probe = testsupport::ProbeFile(path);
    // The failed video must leave no empty stream behind in the file.
    ASSERT_EQ(probe.streams.size(), 1u);
    EXPECT_EQ(Field(probe.Stream("audio"), "codec_name"), "amr_nb");
}

TEST_F(MivrasinkEncoderTest, CodecTagAndTitleReachTheFile)
{
    MivrasinkSettings s;
    s.container = "avi";
    s.videoCodecId = CODEC_MPEG4;
    s.audioCodecId = 0;
    s.videoBitRate = 400;
    s.videoWidth = 320;
    s.videoHeight = 240;
    s.codecTagPresent = true;
    // The first letter goes into the lowest byte, so the value is 0x44495658, and ffprobe prints
    // it from the low byte up as "XVID".
    s.codecTag = 'X' | 'V' << 8 | 'I' << 16 | 'D' << 24;
    s.title = "Wii Video";
    s = Connected(s);
    const auto path = dir / "tagged.avi";
    {
        CMivrasinkEncoder encoder(path.string(), s);
        ASSERT_TRUE(encoder.WriteHeader());
        EXPECT_TRUE(Feed(encoder, s, 0.2, true, false));
        encoder.Close();
    }
    const auto probe = testsupport::ProbeFile(path);
    EXPECT_EQ(Field(probe.Stream("video"), "codec_tag_string"), "XVID");
    EXPECT_EQ(Field(&probe.format, "tags.title"), "Wii Video");
}

TEST_F(MivrasinkEncoderTest, AFailedWriteIsReported)
{
    MivrasinkSettings s;
    s.container = "avi";
    s.videoCodecId = CODEC_MJPEG;
    s.audioCodecId = CODEC_PCM_S16LE;
    s.audioSampleRate = 44100;
    s.audioChannels = 2;
    s = Connected(s);
    // On Linux this device opens normally but fails each write with "no space left", which gives a
    // write error without filling a disk.
    CMivrasinkEncoder encoder("/dev/full", s);
    ASSERT_TRUE(encoder.IsOpened());
    // The results of the header, the feed and Close are not checked, since buffering decides which
    // of them first meets the error. Only the flag, read after Close has pushed out what was left,
    // has to be set.
    encoder.WriteHeader();
    Feed(encoder, s, 0.4);
    encoder.Close();
    EXPECT_TRUE(encoder.WriteFailed());
}
