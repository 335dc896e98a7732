/*
 * Checks a filter that takes RGB24 pictures and 16-bit stereo sound on two input pins and encodes
 * them into a file. Most tests drive a Sink, which hands samples straight to the pins, so the test
 * decides the order and time stamps of both streams and can see a push block while one stream is
 * too far ahead. SinkGraph instead runs the filter in a whole graph with its own source and waits
 * for the end event. The Registered tests load the built plugin and check what registering it
 * records. The settings a run uses must be in place before Run, and an output file is probed only
 * after the run that wrote it has stopped.
 */
#include "media/encoder/Mivrasink.h"

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "media/encoder/CodecTable.h"
#include "platform/com/Com.h"
#include "platform/filtergraph/FilterGraph.h"
#include "platform/filtergraph/Registration.h"
#include "tests/media/encoder/MediaProbe.h"
#include "tests/platform/filtergraph/TestFilters.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"

using namespace testfilters;
using namespace platform::mivra;
namespace com = platform::com;

namespace
{

// Reference times count units of 100 ns, so one millisecond is 10000 of them.
constexpr ReferenceTime MS = 10000;
constexpr int W = 64;
constexpr int H = 48;

// Fills the picture with a byte ramp that wraps at 256 and is shifted by 13 per frame, so
// successive frames differ: frame 0 starts 0, 1, 2 and frame 1 starts 13, 14, 15.
std::vector<uint8_t> Picture(int width, int height, int frame)
{
    // The row size comes from Rgb24RowBytes rather than width * 3, so any row padding it counts is
    // part of the buffer.
    std::vector<uint8_t> data(static_cast<size_t>(Rgb24RowBytes(width)) * height);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i + frame * 13);
    return data;
}

// Makes 44100 Hz, 16-bit stereo sound. A 100 ms block has 100 * 441 / 10 = 4410 sample frames of 4
// bytes, 17640 bytes in all; durations that are not a multiple of 10 ms are rounded down to whole
// frames.
std::vector<uint8_t> Sound(int64_t durationMs)
{
    std::vector<uint8_t> data(static_cast<size_t>(durationMs * 441 / 10) * 4);
    // Only the low byte of each little-endian 16-bit value is written and the high byte stays
    // zero, which gives a quiet ramp from 0 to 255.
    for (size_t i = 0; i < data.size(); i += 2)
        data[i] = static_cast<uint8_t>(i / 2);
    return data;
}

// Copies the data into a new media sample of exactly that size and stamps it, turning milliseconds
// into reference time. The caller's vector can go away afterwards.
ComPtr<IMediaSample> Sample(const std::vector<uint8_t>& data, int64_t startMs, int64_t stopMs)
{
    ComPtr<IMediaSample> sample = MediaSample::Create(static_cast<long>(data.size()));
    uint8_t* p = nullptr;
    sample->GetPointer(&p);
    std::copy(data.begin(), data.end(), p);
    const ReferenceTime start = startMs * MS;
    const ReferenceTime stop = stopMs * MS;
    sample->SetTime(&start, &stop);
    return sample;
}

// One encoder filter, its pins connected to a stand-in upstream filter, samples pushed by the test.
class Sink
{
public:
    // Either pin can be left unconnected, for tests of media types, of a single stream or of the
    // unconnected state.
    explicit Sink(bool connectVideo = true, bool connectAudio = true)
    {
        EXPECT_EQ((CreateUnknown<&CMivrasink::CreateInstance>(nullptr, IBaseFilter::Iid, filter.PutVoid())),
                  S_OK);
        filter.As(config);
        std::vector<IPin*> pins;
        // EnumPins hands out references. Attach takes them over without adding another, so the
        // smart pointers release them. The filter lists video first and audio second, and the rest
        // of the class relies on that order.
        filter->EnumPins(&pins);
        videoPin.Attach(pins.at(0));
        audioPin.Attach(pins.at(1));
        videoPin.As(video);
        audioPin.As(audio);
        upstream = new ScriptedSource;
        // The raw pointer is kept for AddStream, while this reference keeps the source and its two
        // streams alive as long as the Sink.
        upstreamHeld = Hold(upstream);
        // The streams get no samples of their own: all data reaches the filter through PushVideo
        // and PushAudio.
        videoOut = upstream->AddStream("Output", MakeVideoType(W, H, 25.0), {});
        audioOut = upstream->AddStream("Output", MakeAudioType(44100, 2, 16), {});
        if (connectVideo)
        {
            EXPECT_EQ(videoPin->ReceiveConnection(videoOut, MakeVideoType(W, H, 25.0)), S_OK);
        }
        if (connectAudio)
        {
            EXPECT_EQ(audioPin->ReceiveConnection(audioOut, MakeAudioType(44100, 2, 16)), S_OK);
        }
    }
    ~Sink()
    {
        // Stop comes first because it releases a push that is still waiting in a pin; the pins are
        // disconnected only after that.
        filter->Stop();
        videoPin->Disconnect();
        audioPin->Disconnect();
    }

    // A small AVI with Motion JPEG and PCM at the input's rate.
    void Configure(const std::filesystem::path& output)
    {
        config->SetFormat("avi", mivrasink::CODEC_MJPEG, mivrasink::CODEC_PCM_S16LE, 0, 0);
        // The output rate of 12 fps is below the 25 fps of the input type, so fewer pictures are
        // written than pushed.
        config->SetVideo(1000, W, H, 12.0);
        config->SetAudio(1411, 44100, 2);
        config->SetOutputFile(output.c_str());
    }

    // Delivers one 40 ms picture on the calling thread and returns what the pin answers. The call
    // does not return while the filter holds the picture back, so a push expected to wait goes
    // through PushVideoLater.
    HRESULT PushVideo(int64_t startMs, int frame = 0)
    {
        return video->Receive(Sample(Picture(W, H, frame), startMs, startMs + 40).Get());
    }
    HRESULT PushAudio(int64_t startMs, int64_t durationMs = 100)
    {
        return audio->Receive(Sample(Sound(durationMs), startMs, startMs + durationMs).Get());
    }
    // Runs the push on its own thread, leaving the test free to feed the other pin. The lambda
    // uses this Sink, which must outlive the push.
    std::future<HRESULT> PushVideoLater(int64_t startMs)
    {
        return std::async(std::launch::async, [this, startMs] { return PushVideo(startMs); });
    }

    ComPtr<IBaseFilter> filter;
    ComPtr<IMivraConfig> config;
    ComPtr<IPin> videoPin;
    ComPtr<IPin> audioPin;
    ComPtr<IMemInputPin> video;
    ComPtr<IMemInputPin> audio;
    ScriptedSource* upstream = nullptr;
    ComPtr<IBaseFilter> upstreamHeld;
    ScriptedStream* videoOut = nullptr;
    ScriptedStream* audioOut = nullptr;
};

// True if the push is still waiting after 200 ms. The future is not consumed, so it can be tested
// again and its result fetched later.
bool Blocked(std::future<HRESULT>& f)
{
    return f.wait_for(std::chrono::milliseconds(200)) == std::future_status::timeout;
}

// Allows up to 20 s, so a slow machine does not fail the test; a push that is let through returns
// as soon as it is done.
bool Finishes(std::future<HRESULT>& f)
{
    return f.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

// Video pushed from 0 to 5000 ms goes through; the frame at 5500 ms, 5.5 s ahead of audio at 0, waits.
std::future<HRESULT> VideoAheadOfAudio(Sink& sink)
{
    // Audio goes first so that both streams have a position. The 11 pictures from 0 to 5000 ms are
    // then at most 5 s ahead of the audio block at 0 and pass.
    EXPECT_EQ(sink.PushAudio(0), S_OK);
    for (int64_t t = 0; t <= 5000; t += 500)
        EXPECT_EQ(sink.PushVideo(t), S_OK);
    auto blocked = sink.PushVideoLater(5500);
    EXPECT_TRUE(Blocked(blocked));
    return blocked;
}

class MivrasinkFilterTest : public ::testing::Test
{
protected:
    testsupport::TempDir dir;
};

// Goes from the interface to the filter's own pin class to reach methods that IPin lacks. The
// static cast is valid only for pins built on BasePin; the dynamic cast yields null if the pin is
// of another class.
CMivrasinkInputPin* SinkPin(IPin* pin)
{
    return dynamic_cast<CMivrasinkInputPin*>(static_cast<BasePin*>(pin));
}

} // namespace

TEST_F(MivrasinkFilterTest, HasTwoNamedInputPinsAndAnswersItsInterfaces)
{
    Sink sink(false, false);
    std::vector<IPin*> raw;
    sink.filter->EnumPins(&raw);
    ASSERT_EQ(raw.size(), 2u);
    const char* names[] = {"Video in", "Audio in"};
    for (size_t i = 0; i < raw.size(); ++i)
    {
        std::string name;
        raw[i]->QueryPinInfo(&name, nullptr);
        EXPECT_EQ(name, names[i]);
        PinDirection d{};
        raw[i]->QueryDirection(&d);
        EXPECT_EQ(d, PinDirection::Input);
        // Each pin from EnumPins carries a reference that must be given back here, as no smart
        // pointer holds it.
        raw[i]->Release();
    }
    auto* filter = dynamic_cast<CMivrasinkFilter*>(static_cast<BaseFilter*>(sink.filter.Get()));
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->GetPinCount(), 2);
    // An index just past the end or below zero gives null rather than a pin.
    EXPECT_EQ(filter->GetPin(2), nullptr);
    EXPECT_EQ(filter->GetPin(-1), nullptr);

    CLSID clsid{};
    sink.filter->GetClassID(&clsid);
    EXPECT_EQ(clsid, CLSID_Mivrasink);
    ComPtr<IMediaFilter> mediaFilter;
    ComPtr<IPersist> persist;
    // These are asked of the configuration interface, not the filter pointer, to show that the
    // other interfaces can be reached from it as well.
    EXPECT_EQ(sink.config.As(mediaFilter), S_OK);
    EXPECT_EQ(sink.config.As(persist), S_OK);
    ComPtr<IMediaSeeking> seeking;
    ComPtr<IMediaPosition> position;
    ASSERT_EQ(sink.filter.As(seeking), S_OK);
    ASSERT_EQ(sink.filter.As(position), S_OK);
    ReferenceTime duration = 0;
    EXPECT_EQ(seeking->GetDuration(&duration), VFW_E_NOT_CONNECTED) << "the video pin has no upstream yet";
}

TEST_F(MivrasinkFilterTest, AcceptsOnlyRgb24VideoAnd16BitStereoPcm)
{
    // The two refusals differ: E_INVALIDARG stands for the wrong kind of media or an unusable
    // description, S_FALSE for well-formed PCM that is not 16-bit stereo. S_FALSE counts as
    // success in a SUCCEEDED test, so the exact code is compared.
    struct Case
    {
        const char* name;
        bool audioPin;
        MediaType type;
        HRESULT expected;
    };
    MediaType rgb32 = MakeVideoType(W, H, 25.0);
    rgb32.subType = MEDIASUBTYPE_RGB32;
    MediaType variable = MakeVideoType(W, H, 25.0);
    variable.fixedSizeSamples = false;
    MediaType noFormat = MakeVideoType(W, H, 25.0);
    noFormat.format.clear();
    MediaType shortFormat = MakeAudioType(44100, 2, 16);
    // Four bytes are too few to hold the audio format structure, so the pin has to check the
    // length before reading the fields.
    shortFormat.format.resize(4);
    const Case cases[] = {
        {"RGB24 video", false, MakeVideoType(W, H, 25.0), S_OK},
        {"RGB32 video", false, rgb32, com::E_INVALIDARG},
        {"variable-size samples", false, variable, com::E_INVALIDARG},
        {"audio on the video pin", false, MakeAudioType(44100, 2, 16), com::E_INVALIDARG},
        {"video without a format block", false, noFormat, com::E_INVALIDARG},
        {"16-bit stereo audio", true, MakeAudioType(48000, 2, 16), S_OK},
        {"16-bit mono audio", true, MakeAudioType(44100, 1, 16), S_FALSE},
        {"8-bit stereo audio", true, MakeAudioType(44100, 2, 8), S_FALSE},
        {"audio with a short format block", true, shortFormat, com::E_INVALIDARG},
        {"video on the audio pin", true, MakeVideoType(W, H, 25.0), com::E_INVALIDARG},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Sink sink(false, false);
        EXPECT_EQ(SinkPin(c.audioPin ? sink.audioPin.Get() : sink.videoPin.Get())->CheckMediaType(c.type),
                  c.expected);
    }

    Sink sink(false, false);
    // The S_FALSE that CheckMediaType gives for mono must still end in a refused connection, with
    // the pin left unconnected.
    EXPECT_EQ(sink.audioPin->ReceiveConnection(sink.audioOut, MakeAudioType(44100, 1, 16)),
              VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_FALSE(SinkPin(sink.audioPin.Get())->IsConnected());
    ASSERT_EQ(sink.videoPin->ReceiveConnection(sink.videoOut, MakeVideoType(640, 360, 25.0)), S_OK);
    int inputSize = 0;
    sink.config->GetStatus(nullptr, nullptr, nullptr, &inputSize);
    // The size is packed with the height in the upper 16 bits and the width in the lower: 360 *
    // 65536 + 640 = 23593600. It is known from the connection alone, before any run.
    EXPECT_EQ(inputSize, 360 * 65536 + 640);
}

TEST_F(MivrasinkFilterTest, RefusesSamplesUnlessRunningWithAnOpenEncoder)
{
    Sink sink;
    EXPECT_EQ(sink.PushVideo(0), E_UNEXPECTED) << "before Run";
    sink.config->SetFormat("nosuch", mivrasink::CODEC_MJPEG, 0, 0, 0);
    sink.config->SetOutputFile((dir / "never.avi").c_str());
    // An encoder that cannot open is reported as S_FALSE, which is not a failure code; the refused
    // push and the absent file show that nothing is being encoded.
    EXPECT_EQ(sink.filter->Run(0), S_FALSE) << "the encoder does not open";
    EXPECT_EQ(sink.PushVideo(0), E_UNEXPECTED);
    EXPECT_FALSE(std::filesystem::exists(dir / "never.avi"));
    sink.filter->Stop();

    // The same instance is used again, so a failed start must not keep a later run with good
    // settings from working.
    sink.Configure(dir / "out.avi");
    ASSERT_EQ(sink.filter->Run(0), S_OK);
    EXPECT_EQ(sink.PushVideo(0), S_OK);
    EXPECT_EQ(sink.PushAudio(0), S_OK);
    ASSERT_EQ(sink.filter->Pause(), S_OK);
    EXPECT_EQ(sink.PushVideo(40), E_UNEXPECTED) << "paused";
    // Running again after a pause makes the pins accept samples again without new settings.
    ASSERT_EQ(sink.filter->Run(0), S_OK);
    EXPECT_EQ(sink.PushVideo(40), S_OK);
    ASSERT_EQ(sink.filter->Stop(), S_OK);
    EXPECT_EQ(sink.PushVideo(80), E_UNEXPECTED) << "after Stop";
}

TEST_F(MivrasinkFilterTest, VideoFarAheadWaitsUntilAudioIsWithinHalfASecond)
{
    Sink sink;
    sink.Configure(dir / "paced.avi");
    ASSERT_EQ(sink.filter->Run(0), S_OK);
    auto video = VideoAheadOfAudio(sink);
    // Audio catches up in 100 ms steps. At 5000 ms it is exactly 500 ms behind the picture at 5500
    // ms, which is still too far; at 5100 ms the gap is 400 ms and the picture goes through.
    for (int64_t t = 100; t <= 5000; t += 100)
        ASSERT_EQ(sink.PushAudio(t), S_OK);
    EXPECT_TRUE(Blocked(video)) << "audio at 5000 ms is 500 ms behind";
    ASSERT_EQ(sink.PushAudio(5100), S_OK);
    ASSERT_TRUE(Finishes(video));
    EXPECT_EQ(video.get(), S_OK);
    int count = 0;
    sink.config->GetStatus(&count, nullptr, nullptr, nullptr);
    // Eleven pictures passed before the wait, and the released one makes twelve.
    EXPECT_EQ(count, 12);
}

TEST_F(MivrasinkFilterTest, ALongSampleThatJumpsPastTheWaitingPinReleasesIt)
{
    // Audio in 1 s blocks goes from 600 ms behind the waiting video straight to 400 ms ahead of it.
    Sink sink;
    sink.Configure(dir / "jump.avi");
    ASSERT_EQ(sink.filter->Run(0), S_OK);
    auto video = VideoAheadOfAudio(sink);
    // This block ends at 900 ms, so the 1 s blocks start at 900, 1900 and so on up to 4900 ms. The
    // next starts at 5900 ms, so no block starts between 5000 and 5500 ms, and the release must
    // also work when audio is already past the picture.
    ASSERT_EQ(sink.PushAudio(100, 800), S_OK);
    for (int64_t t = 900; t <= 4900; t += 1000)
        ASSERT_EQ(sink.PushAudio(t, 1000), S_OK);
    EXPECT_TRUE(Blocked(video));
    ASSERT_EQ(sink.PushAudio(5900, 1000), S_OK);
    ASSERT_TRUE(Finishes(video));
    EXPECT_EQ(video.get(), S_OK);
}

TEST_F(MivrasinkFilterTest, AWaitingPinIsReleasedByStopPauseAndTheOtherStreamsEnd)
{
    // Stop and Pause end the wait with the code a pin gives when the filter is not running. The
    // end of the audio stream leaves nothing to wait for, so the picture is accepted.
    struct Case
    {
        const char* name;
        void (*release)(Sink&);
        HRESULT expected;
    };
    const Case cases[] = {
        {"Stop", [](Sink& s) { s.filter->Stop(); }, E_UNEXPECTED},
        {"Pause", [](Sink& s) { s.filter->Pause(); }, E_UNEXPECTED},
        {"end of the audio stream", [](Sink& s) { s.audioPin->EndOfStream(); }, S_OK},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Declared before the Sink so that it is destroyed after it: the directory still exists
        // while the filter closes its file.
        testsupport::TempDir out;
        Sink sink;
        sink.Configure(out / "out.avi");
        ASSERT_EQ(sink.filter->Run(0), S_OK);
        auto video = VideoAheadOfAudio(sink);
        c.release(sink);
        ASSERT_TRUE(Finishes(video));
        EXPECT_EQ(video.get(), c.expected);
    }
}

TEST_F(MivrasinkFilterTest, NoPacingAgainstAStreamThatEnded)
{
    Sink sink;
    sink.Configure(dir / "ended.avi");
    ASSERT_EQ(sink.filter->Run(0), S_OK);
    ASSERT_EQ(sink.PushAudio(0), S_OK);
    ASSERT_EQ(sink.audioPin->EndOfStream(), S_OK);
    // Audio stays at its first 100 ms block, so without the end of stream the later pictures, up
    // to 8 s ahead, would have to wait.
    for (int64_t t = 0; t <= 8000; t += 1000)
    {
        auto video = sink.PushVideoLater(t);
        ASSERT_TRUE(Finishes(video)) << t;
        EXPECT_EQ(video.get(), S_OK);
    }
}

TEST_F(MivrasinkFilterTest, WithOnlyTheVideoPinConnectedNothingIsPaced)
{
    Sink sink(true, false);
    // No audio codec is set because no sound will arrive. The pictures are 2.5 s apart and reach
    // 10 s, far beyond the lead at which a connected audio pin would hold them back.
    sink.config->SetFormat("avi", mivrasink::CODEC_MJPEG, 0, 0, 0);
    sink.config->SetVideo(1000, W, H, 2.0);
    sink.config->SetOutputFile((dir / "video.avi").c_str());
    ASSERT_EQ(sink.filter->Run(0), S_OK);
    for (int64_t t = 0; t <= 10000; t += 2500)
    {
        auto video = sink.PushVideoLater(t);
        ASSERT_TRUE(Finishes(video)) << t;
        EXPECT_EQ(video.get(), S_OK);
    }
}

TEST_F(MivrasinkFilterTest, AudioRunsOnWithoutGaps)
{
    // Stamped 0-100 ms and 5500-5600 ms, the second block counts as 100-200 ms: it is not 5.5 s ahead
    // of the video at 0 and does not wait.
    Sink sink;
    sink.Configure(dir / "gap.avi");
    ASSERT_EQ(sink.filter->Run(0), S_OK);
    ASSERT_EQ(sink.PushVideo(0), S_OK);
    ASSERT_EQ(sink.PushAudio(0, 100), S_OK);
    // Pushed from another thread, so that a block wrongly held back shows up in Finishes instead
    // of stopping the test at this call.
    auto audio = std::async(std::launch::async, [&] { return sink.PushAudio(5500, 100); });
    ASSERT_TRUE(Finishes(audio));
    EXPECT_EQ(audio.get(), S_OK);
}

TEST_F(MivrasinkFilterTest, TwoInstancesPaceOnlyThemselves)
{
    Sink first;
    Sink second;
    first.Configure(dir / "first.avi");
    second.Configure(dir / "second.avi");
    ASSERT_EQ(first.filter->Run(0), S_OK);
    ASSERT_EQ(second.filter->Run(0), S_OK);
    auto waiting = VideoAheadOfAudio(first);
    // The other instance's streams move freely and do not release the first one.
    ASSERT_EQ(second.PushAudio(0), S_OK);
    // The second instance stays within its own limit. Its 100 ms audio blocks count as following
    // each other, so when the picture at 6000 ms arrives the thirteenth block, at 1200 ms, is the
    // latest: a lead of 4.8 s, below the 5 s that still passes.
    for (int64_t t = 0; t <= 6000; t += 500)
    {
        ASSERT_EQ(second.PushVideo(t), S_OK);
        ASSERT_EQ(second.PushAudio(t + 100), S_OK);
    }
    // The other instance has moved past 5500 ms on its video pin, yet the push waiting here is
    // still held; only this instance's own audio frees it.
    EXPECT_TRUE(Blocked(waiting));
    for (int64_t t = 100; t <= 5100; t += 100)
        ASSERT_EQ(first.PushAudio(t), S_OK);
    ASSERT_TRUE(Finishes(waiting));
    EXPECT_EQ(waiting.get(), S_OK);
}

TEST_F(MivrasinkFilterTest, ASecondRunStartsANewFileWithTheSettingsOfThatRun)
{
    Sink sink;
    sink.Configure(dir / "first.avi");
    ASSERT_EQ(sink.filter->Run(0), S_OK);
    // Changed while running: for the next run only.
    sink.config->SetVideo(1000, 2 * W, 2 * H, 12.0);
    sink.config->SetOutputFile((dir / "second.avi").c_str());
    for (int f = 0; f < 10; ++f)
        ASSERT_EQ(sink.PushVideo(f * 40, f), S_OK);
    ASSERT_EQ(sink.filter->Stop(), S_OK);
    ASSERT_EQ(sink.filter->Run(0), S_OK);
    // Probed while the second run is already active, which shows that the first file was closed
    // and is not touched again.
    const auto first = testsupport::ProbeFile(dir / "first.avi");
    ASSERT_TRUE(first.ok) << "the first file is complete once the second run starts";
    for (int f = 0; f < 10; ++f)
        ASSERT_EQ(sink.PushVideo(f * 40, f), S_OK);
    ASSERT_EQ(sink.filter->Stop(), S_OK);
    const auto second = testsupport::ProbeFile(dir / "second.avi");
    ASSERT_TRUE(second.ok);
    // The first file keeps the 64-pixel width in force when its run began; the doubled width of
    // 128 set during that run appears only in the second.
    EXPECT_EQ(first.Stream("video")->at("width"), std::to_string(W));
    EXPECT_EQ(second.Stream("video")->at("width"), std::to_string(2 * W));
    // Ten pictures of 40 ms cover 0.4 s, and 0.4 * 12 = 4.8 output frames come out as 5 packets.
    EXPECT_EQ(first.Packets("video"), 5);
    EXPECT_EQ(second.Packets("video"), 5);
}

TEST_F(MivrasinkFilterTest, StatusFollowsTheEncoder)
{
    Sink sink;
    // The starting values of -1 cannot be mistaken for the zeros expected before the first run.
    int count = -1, position = -1, size = 0;
    float quality = -1;
    sink.config->GetStatus(&count, &position, &quality, &size);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(size, H * 65536 + W);
    sink.Configure(dir / "status.avi");
    ASSERT_EQ(sink.filter->Run(0), S_OK);
    for (int f = 0; f < 7; ++f)
        ASSERT_EQ(sink.PushVideo(f * 40, f), S_OK);
    sink.config->GetStatus(&count, &position, &quality, nullptr);
    EXPECT_EQ(count, 7);
    // The position is the start of the last picture in milliseconds, 6 * 40 = 240.
    EXPECT_EQ(position, 240);
    EXPECT_GT(quality, 0.0f);
}

namespace
{

// A graph from a scripted source of `seconds` of 25 fps pictures and 100 ms sound blocks into a sink.
struct SinkGraph
{
    // Builds all samples up front, then connects source and sink inside the graph. For 2.0 s there
    // are 50 pictures of 40 ms and 50 / 4 = 12 sound blocks, which cover 1.2 s.
    SinkGraph(const std::filesystem::path& output, double seconds)
    {
        graph.As(control);
        graph.As(events);
        source = new ScriptedSource;
        sourceHeld = Hold(source);
        std::vector<ScriptedSample> pictures, sound;
        const int frames = static_cast<int>(seconds * 25);
        for (int f = 0; f < frames; ++f)
            pictures.push_back({f * 40 * MS, (f + 1) * 40 * MS, Picture(W, H, f)});
        for (int b = 0; b < frames / 4; ++b)
            sound.push_back({b * 100 * MS, (b + 1) * 100 * MS, Sound(100)});
        auto* v = source->AddStream("Video", MakeVideoType(W, H, 25.0), std::move(pictures));
        auto* a = source->AddStream("Audio", MakeAudioType(44100, 2, 16), std::move(sound));
        EXPECT_EQ((CreateUnknown<&CMivrasink::CreateInstance>(nullptr, IBaseFilter::Iid, sink.PutVoid())),
                  S_OK);
        sink.As(config);
        config->SetFormat("avi", mivrasink::CODEC_MJPEG, mivrasink::CODEC_PCM_S16LE, 0, 0);
        config->SetVideo(1000, W, H, 25.0);
        config->SetAudio(1411, 44100, 2);
        config->SetOutputFile(output.c_str());
        // Both filters join the graph before their pins are connected through it.
        graph->AddFilter(sourceHeld.Get(), "source");
        graph->AddFilter(sink.Get(), "Vosk Mivrasink");
        std::vector<IPin*> pins;
        sink->EnumPins(&pins);
        EXPECT_EQ(graph->ConnectDirect(v, pins[0], nullptr), S_OK);
        EXPECT_EQ(graph->ConnectDirect(a, pins[1], nullptr), S_OK);
        for (IPin* p : pins)
            p->Release();
    }

    // Returns the code of the event that ended the run, waiting at most 60 s. Stop comes before
    // the return so that the file is finished when the caller probes it.
    long RunToEnd()
    {
        long code = 0;
        EXPECT_EQ(control->Run(), S_OK);
        events->WaitForCompletion(60000, &code);
        control->Stop();
        return code;
    }

    // Whether an abort is among the events left after the run.
    bool Aborted()
    {
        long code = 0;
        // The zero timeout makes GetEvent fail at once when the queue is empty, which ends the
        // loop. Events read here are removed, so the answer holds for one call after a run.
        while (com::SUCCEEDED(events->GetEvent(&code, nullptr, nullptr, 0)))
            if (code == EC_ERRORABORT)
                return true;
        return false;
    }

    // Created by the member initializer, so it exists before the constructor body asks it for its
    // control and event interfaces. As the first member it is also destroyed last.
    ComPtr<IFilterGraph> graph = FilterGraph::Create();
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    ScriptedSource* source = nullptr;
    ComPtr<IBaseFilter> sourceHeld;
    ComPtr<IBaseFilter> sink;
    ComPtr<IMivraConfig> config;
};

} // namespace

TEST_F(MivrasinkFilterTest, TwoGraphsConvertAtOnceAndEachEndsOnEndOfStream)
{
    SinkGraph one(dir / "one.avi", 2.0);
    SinkGraph two(dir / "two.avi", 2.0);
    // Both graphs run at the same time in one process, so state shared between two encoder
    // instances would show up in the files.
    auto first = std::async(std::launch::async, [&] { return one.RunToEnd(); });
    auto second = std::async(std::launch::async, [&] { return two.RunToEnd(); });
    EXPECT_EQ(first.get(), EC_COMPLETE);
    EXPECT_EQ(second.get(), EC_COMPLETE);
    for (const char* name : {"one.avi", "two.avi"})
    {
        SCOPED_TRACE(name);
        const auto probe = testsupport::ProbeFile(dir / name);
        ASSERT_TRUE(probe.ok);
        // Input and output both run at 25 fps here, so each of the 50 pictures becomes one packet.
        EXPECT_EQ(probe.Packets("video"), 50);
        ASSERT_NE(probe.Stream("audio"), nullptr);
        EXPECT_EQ(probe.Stream("audio")->at("codec_name"), "pcm_s16le");
        EXPECT_NEAR(probe.Duration(), 2.0, 0.1);
    }
}

TEST_F(MivrasinkFilterTest, AFileThatCannotBeWrittenAbortsTheGraph)
{
    // The failure may show only when the file is flushed at Stop, after the streams have ended.
    SinkGraph graph("/dev/full", 2.0);
    const long code = graph.RunToEnd();
    // An abort during the run is the completion code itself; one raised by the final flush is
    // found among the events queued after it.
    EXPECT_TRUE(code == EC_ERRORABORT || graph.Aborted());
}

namespace
{

// Loads the plugin for each test and points the configuration directory at the test's temporary
// directory, so the tests start without a registration and do not share one.
class Registered : public MivrasinkFilterTest
{
protected:
    void SetUp() override
    {
        // RTLD_NOW resolves every symbol at load time, so a missing one fails here with a message
        // and not in the middle of a test.
        m_plugin = dlopen(MIVRASINK_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_plugin, nullptr) << dlerror();
    }
    void TearDown() override
    {
        // TearDown also runs when the assertion in SetUp failed, and then there is no handle to
        // close.
        if (m_plugin)
            dlclose(m_plugin);
    }
    HRESULT Call(const char* entry)
    {
        // An entry point the plugin does not export gives a null address, reported as E_FAIL
        // instead of being called.
        auto f = reinterpret_cast<HRESULT (*)()>(dlsym(m_plugin, entry));
        return f ? f() : com::E_FAIL;
    }

private:
    // Set during construction, before SetUp loads the plugin; dir belongs to the base class and so
    // already exists.
    const testsupport::ScopedEnv m_config{"XDG_CONFIG_HOME", dir.Path().string()};
    void* m_plugin = nullptr;
};

} // namespace

TEST_F(Registered, RegistrationMakesTheFilterCreatableByItsClassId)
{
    ComPtr<IBaseFilter> filter;
    EXPECT_EQ(com::CreateInstance(CLSID_Mivrasink, filter), com::REGDB_E_CLASSNOTREG);
    ASSERT_EQ(Call("DllRegisterServer"), S_OK);

    const auto cls = com::FindRegisteredClass(CLSID_Mivrasink);
    ASSERT_TRUE(cls);
    EXPECT_EQ(cls->name, "Vosk Mivrasink");
    EXPECT_EQ(cls->threadingModel, "Both");
    // Compares the files themselves, not the path text, so a differently written path to the same
    // plugin is accepted.
    EXPECT_TRUE(std::filesystem::equivalent(cls->inprocServer, MIVRASINK_PATH));
    const auto reg = FindRegisteredFilter(CLSID_Mivrasink);
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->name, "Vosk Mivrasink");
    // This merit keeps the filter out of automatic graph building; it is used only when asked for
    // by its class id.
    EXPECT_EQ(reg->merit, MERIT_DO_NOT_USE);
    ASSERT_EQ(reg->pins.size(), 2u);
    EXPECT_EQ(reg->pins[0].name, "RAW Video");
    EXPECT_EQ(reg->pins[1].name, "RAW Audio");
    for (const PinRecord& pin : reg->pins)
    {
        EXPECT_FALSE(pin.output || pin.rendered || pin.zero || pin.many);
        EXPECT_EQ(pin.connectsToFilter, com::GUID_NULL);
        // The upstream pin name is only recorded: SinkGraph connects streams named "Video" and
        // "Audio" without trouble.
        EXPECT_EQ(pin.connectsToPin, "Output");
        ASSERT_EQ(pin.types.size(), 1u);
    }
    EXPECT_EQ(reg->pins[0].types[0].subType, MEDIASUBTYPE_RGB24);
    EXPECT_EQ(reg->pins[1].types[0].subType, MEDIASUBTYPE_PCM);

    ASSERT_EQ(com::CreateInstance(CLSID_Mivrasink, filter), S_OK);
    ComPtr<IMivraConfig> config;
    EXPECT_EQ(filter.As(config), S_OK);
    // Both references are dropped while the class is still registered, and the emptied pointer
    // then serves for the creation that must fail.
    filter.Reset();
    config.Reset();

    ASSERT_EQ(Call("DllUnregisterServer"), S_OK);
    EXPECT_EQ(com::CreateInstance(CLSID_Mivrasink, filter), com::REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(FindRegisteredFilter(CLSID_Mivrasink));
}

TEST_F(Registered, TheRegistrationToolWritesTheFilterEntryToo)
{
    // Puts each argument in single quotes so that paths with spaces survive the shell, and returns
    // the status of the command, 0 for success. The child process inherits the changed
    // XDG_CONFIG_HOME, so it works on the same registration as the lookups in this test.
    const auto run = [](const std::vector<std::string>& args)
    {
        std::string command = REGSVR_PATH;
        for (const std::string& a : args)
            command += " '" + a + "'";
        return std::system((command + " >/dev/null 2>&1").c_str());
    };
    ASSERT_EQ(run({"-s", MIVRASINK_PATH}), 0);
    EXPECT_TRUE(com::FindRegisteredClass(CLSID_Mivrasink));
    EXPECT_TRUE(FindRegisteredFilter(CLSID_Mivrasink));

    ASSERT_EQ(run({"-s", "-u", MIVRASINK_PATH}), 0);
    EXPECT_FALSE(com::FindRegisteredClass(CLSID_Mivrasink));
    EXPECT_FALSE(FindRegisteredFilter(CLSID_Mivrasink));
}
