#include "platform/mivra/Mivra.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "tests/media/encoder/MediaProbe.h"
#include "tests/support/TempDir.h"

namespace
{

using namespace platform::mivra;

// The encoder filter registered for this process's tests in a class registry of their own.
class RegisteredEncoder : public ::testing::Environment
{
public:
    void SetUp() override
    {
        setenv("XDG_CONFIG_HOME", m_config.Path().c_str(), 1);
        m_plugin = dlopen(MIVRASINK_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_plugin, nullptr) << dlerror();
        ASSERT_EQ(Call("DllRegisterServer"), 0);
    }
    void TearDown() override
    {
        if (m_plugin)
            dlclose(m_plugin);
    }
    int32_t Call(const char* entry)
    {
        auto f = reinterpret_cast<int32_t (*)()>(dlsym(m_plugin, entry));
        return f ? f() : -1;
    }

private:
    testsupport::TempDir m_config;
    void* m_plugin = nullptr;
};

RegisteredEncoder* const s_encoder =
    static_cast<RegisteredEncoder*>(::testing::AddGlobalTestEnvironment(new RegisteredEncoder));

void ConsolePresets()
{
    SetFormat(OUTPUT_CONSOLE_VIDEO);
    SetLabel("Wii Video");
    SetAudio(44, 44100, 2);
    SetVideo(2048, 640, 480, 25.0);
}

void Mp3Presets()
{
    SetFormat(OUTPUT_MP3_AUDIO);
    SetAudio(128, 44100, 2);
}

// Polls until the conversion has ended; every status seen is kept.
std::vector<CONVERT_STATUS> PollToEnd()
{
    std::vector<CONVERT_STATUS> seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;)
    {
        CONVERT_STATUS s{};
        GetConvertStatus(&s);
        seen.push_back(s);
        if (s.state != STATE_RUNNING || std::chrono::steady_clock::now() > deadline)
            return seen;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Waits until the running conversion has come past `ms` of its source.
bool WaitForPosition(int32_t ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline)
    {
        CONVERT_STATUS s{};
        GetConvertStatus(&s);
        if (s.state != STATE_RUNNING)
            return false;
        if (s.position > ms)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

std::vector<std::string> Names(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Field(const std::map<std::string, std::string>* m, const std::string& key)
{
    if (!m)
        return "<no stream>";
    auto it = m->find(key);
    return it == m->end() ? "" : it->second;
}

// Where the first video and audio streams of a file end, read with the FFmpeg libraries: the latest end of
// their packets in seconds, -1 for a stream the file does not have.
struct StreamEnds
{
    double video = -1;
    double audio = -1;
};

StreamEnds ReadStreamEnds(const std::filesystem::path& file)
{
    StreamEnds ends;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0)
        return ends;
    if (avformat_find_stream_info(format, nullptr) >= 0)
    {
        AVPacket* packet = av_packet_alloc();
        while (packet && av_read_frame(format, packet) >= 0)
        {
            const AVStream* stream = format->streams[packet->stream_index];
            const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            const AVMediaType type = stream->codecpar->codec_type;
            double* kept = type == AVMEDIA_TYPE_VIDEO   ? &ends.video
                           : type == AVMEDIA_TYPE_AUDIO ? &ends.audio
                                                        : nullptr;
            if (kept && stamp != AV_NOPTS_VALUE)
                *kept = std::max(*kept, (stamp + packet->duration) * av_q2d(stream->time_base));
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&format);
    return ends;
}

// How many stretches of the first sound stream of a media file the decoder cannot use: runs of packets in a
// row that it refuses, as a lost or damaged packet leaves them (the parser may split what is left of the
// frames around it into several); -1 where the file cannot be read.
int BrokenStretches(const std::filesystem::path& file)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0)
        return -1;
    int stretches = -1;
    const AVCodec* codec = nullptr;
    const int sound = avformat_find_stream_info(format, nullptr) >= 0
                          ? av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)
                          : -1;
    AVCodecContext* decoder = sound >= 0 ? avcodec_alloc_context3(codec) : nullptr;
    if (decoder && avcodec_parameters_to_context(decoder, format->streams[sound]->codecpar) >= 0 &&
        avcodec_open2(decoder, codec, nullptr) >= 0)
    {
        stretches = 0;
        bool refused = false;
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        while (packet && frame && av_read_frame(format, packet) >= 0)
        {
            if (packet->stream_index == sound)
            {
                const bool now = avcodec_send_packet(decoder, packet) < 0;
                stretches += now && !refused ? 1 : 0;
                refused = now;
                while (avcodec_receive_frame(decoder, frame) >= 0)
                    av_frame_unref(frame);
            }
            av_packet_unref(packet);
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return stretches;
}

// Runs the ffmpeg command quietly, overwriting its output.
bool Ffmpeg(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {"ffmpeg", "-v", "error", "-y"});
    return testsupport::Run(arguments).exitCode == 0;
}

// Where in a media file the first packet that starts at or after `seconds` of its time lies; -1 for none.
int64_t ByteAt(const std::filesystem::path& file, double seconds)
{
    int64_t at = -1;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0)
        return at;
    if (avformat_find_stream_info(format, nullptr) >= 0)
    {
        const double start =
            format->start_time != AV_NOPTS_VALUE ? static_cast<double>(format->start_time) / AV_TIME_BASE : 0;
        AVPacket* packet = av_packet_alloc();
        while (packet && at < 0 && av_read_frame(format, packet) >= 0)
        {
            const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            const double time = stamp * av_q2d(format->streams[packet->stream_index]->time_base) - start;
            if (stamp != AV_NOPTS_VALUE && packet->pos >= 0 && time >= seconds)
                at = packet->pos;
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&format);
    return at;
}

constexpr size_t TS_PACKET = 188;

// The packet id of an MPEG-TS file's first sound stream.
int SoundPid(const std::filesystem::path& file)
{
    return std::stoi(Field(testsupport::ProbeFile(file).Stream("audio"), "id"), nullptr, 16);
}

// Where the TS packets of stream `pid` lie in the bytes of an MPEG-TS file, and whether a PES packet starts
// in each.
std::vector<std::pair<size_t, bool>> TsPackets(const std::string& bytes, int pid)
{
    std::vector<std::pair<size_t, bool>> packets;
    for (size_t at = 0; at + TS_PACKET <= bytes.size(); at += TS_PACKET)
    {
        const auto* p = reinterpret_cast<const uint8_t*>(&bytes[at]);
        if (p[0] == 0x47 && (((p[1] & 0x1f) << 8) | p[2]) == pid)
            packets.emplace_back(at, (p[1] & 0x40) != 0);
    }
    return packets;
}

// Gives the n-th PES packet of stream `pid` in the bytes of an MPEG-TS file the presentation time stamp
// `restamp(n, stamp)` (90 kHz) in place of its own; the bytes it carries stay as they are.
void RestampPes(std::string& bytes, int pid, const std::function<int64_t(size_t, int64_t)>& restamp)
{
    size_t n = 0;
    for (const auto& [at, starts] : TsPackets(bytes, pid))
    {
        if (!starts)
            continue;
        auto* p = reinterpret_cast<uint8_t*>(&bytes[at]);
        const size_t payload = 4 + ((p[3] & 0x20) ? 1 + p[4] : 0);
        uint8_t* pes = p + payload;
        if (payload + 14 > TS_PACKET || pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !(pes[7] & 0x80))
            continue;
        uint8_t* pts = pes + 9;
        const int64_t stamp = (static_cast<int64_t>(pts[0] & 0x0e) << 29) | (pts[1] << 22) |
                              ((pts[2] & 0xfe) << 14) | (pts[3] << 7) | (pts[4] >> 1);
        const int64_t moved = restamp(n++, stamp) & ((int64_t{1} << 33) - 1);
        pts[0] = static_cast<uint8_t>((pts[0] & 0xf0) | ((moved >> 29) & 0x0e) | 1);
        pts[1] = static_cast<uint8_t>(moved >> 22);
        pts[2] = static_cast<uint8_t>(((moved >> 14) & 0xfe) | 1);
        pts[3] = static_cast<uint8_t>(moved >> 7);
        pts[4] = static_cast<uint8_t>(((moved << 1) & 0xfe) | 1);
    }
}

// An output of 160x120 pictures as the ffmpeg command decodes it: the pictures at 25 a second and the sound
// as 16-bit mono at 44100 a second.
class Decoded
{
public:
    explicit Decoded(const std::filesystem::path& file)
        : m_pictures(testsupport::Run({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "rawvideo",
                                       "-pix_fmt", "rgb24", "-"})
                         .output),
          m_sound(testsupport::Run({"ffmpeg", "-v", "error", "-i", file.string(), "-f", "s16le", "-ac", "1",
                                    "-ar", "44100", "-"})
                      .output)
    {
    }

    size_t Pictures() const { return m_pictures.size() / FRAME_BYTES; }
    // The middle pixel of a picture, red, green and blue.
    const uint8_t* Middle(size_t picture) const
    {
        return reinterpret_cast<const uint8_t*>(&m_pictures[picture * FRAME_BYTES + (60 * 160 + 80) * 3]);
    }
    // When the first picture from `from` on whose middle is white shows, in seconds; -1 for none.
    double WhiteFrom(double from) const
    {
        for (size_t p = PictureAt(from); p < Pictures(); ++p)
            if (Middle(p)[0] > 200 && Middle(p)[1] > 200 && Middle(p)[2] > 200)
                return static_cast<double>(p) / 25;
        return -1;
    }
    // When the sound from `from` on is first louder than silence, in seconds; -1 for never.
    double ToneFrom(double from) const
    {
        for (size_t s = SampleAt(from); s < Samples(); ++s)
            if (std::abs(Sample(s)) >= LOUD)
                return static_cast<double>(s) / 44100;
        return -1;
    }
    // Every sample from `from` to `to` (seconds) is silent.
    bool SilentBetween(double from, double to) const
    {
        if (SampleAt(to) > Samples())
            return false;
        for (size_t s = SampleAt(from); s < SampleAt(to); ++s)
            if (std::abs(Sample(s)) >= LOUD)
                return false;
        return true;
    }
    // The sound from `from` to `to` (seconds) runs on without a break: no step between two neighbouring
    // samples, and no stretch of silence, that a quiet tone does not make but sound put in or left out does.
    bool UnbrokenBetween(double from, double to) const
    {
        if (SampleAt(to) > Samples())
            return false;
        size_t silentSince = SampleAt(from);
        for (size_t s = SampleAt(from) + 1; s < SampleAt(to); ++s)
        {
            if (std::abs(Sample(s) - Sample(s - 1)) >= BREAK)
                return false;
            if (std::abs(Sample(s)) >= HUSH)
                silentSince = s;
            else if (s - silentSince > SampleAt(0.001))
                return false;
        }
        return true;
    }
    // The quiet tone's phase from `from` to `to` (seconds), taken over windows of 10 ms, moves between two
    // neighbouring windows by what it moved between the two before, within a radian: playing the tone a few
    // percent faster or slower changes that by less, sound put in or left out steps it at once, also where
    // the samples either side of the break happen to meet.
    bool SteadyBetween(double from, double to) const
    {
        if (SampleAt(to) > Samples())
            return false;
        const double radians = 2 * M_PI * TONE / 44100;
        std::vector<double> phases;
        for (size_t at = SampleAt(from); at + WINDOW <= SampleAt(to); at += WINDOW)
        {
            double re = 0;
            double im = 0;
            for (size_t s = at; s < at + WINDOW; ++s)
            {
                re += Sample(s) * std::cos(radians * static_cast<double>(s));
                im -= Sample(s) * std::sin(radians * static_cast<double>(s));
            }
            phases.push_back(std::atan2(im, re));
        }
        const auto turn = [](double a) { return std::remainder(a, 2 * M_PI); };
        for (size_t w = 2; w < phases.size(); ++w)
            if (std::abs(turn(phases[w] - 2 * phases[w - 1] + phases[w - 2])) > 1.0)
                return false;
        return true;
    }
    // How fast the quiet tone plays from `from` to `to` (seconds), against its own pitch: by the median of
    // its periods there, each from one rise through zero to the next, so that a break or a silence in the
    // stretch counts for nothing; 0 where it has none.
    double SpeedBetween(double from, double to) const
    {
        std::vector<double> periods;
        double rise = -1;
        for (size_t s = SampleAt(from) + 1; s < std::min(SampleAt(to), Samples()); ++s)
        {
            const int before = Sample(s - 1), now = Sample(s);
            if (before >= 0 || now < 0)
                continue;
            const double at = static_cast<double>(s - 1) + before / static_cast<double>(before - now);
            if (rise >= 0)
                periods.push_back(at - rise);
            rise = at;
        }
        if (periods.empty())
            return 0;
        std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
        return 44100 / TONE / periods[periods.size() / 2];
    }
    // When the sound from `from` on is first other than silent, in seconds; -1 for never.
    double SoundFrom(double from) const
    {
        for (size_t s = SampleAt(from); s < Samples(); ++s)
            if (std::abs(Sample(s)) >= HUSH)
                return static_cast<double>(s) / 44100;
        return -1;
    }
    // Where the last sound louder than silence ends, in seconds; -1 for none.
    double ToneEnd() const
    {
        for (size_t s = Samples(); s > 0; --s)
            if (std::abs(Sample(s - 1)) >= LOUD)
                return static_cast<double>(s) / 44100;
        return -1;
    }
    // The longest stretch of silence from `from` to `to`, in seconds.
    double LongestSilenceBetween(double from, double to) const
    {
        size_t longest = 0;
        size_t silent = 0;
        for (size_t s = SampleAt(from); s < std::min(SampleAt(to), Samples()); ++s)
        {
            silent = std::abs(Sample(s)) < HUSH ? silent + 1 : 0;
            longest = std::max(longest, silent);
        }
        return static_cast<double>(longest) / 44100;
    }
    // How many stretches of silence at least `least` s long there are from `from` to `to` (seconds).
    int SilencesBetween(double from, double to, double least) const
    {
        int silences = 0;
        size_t silent = 0;
        for (size_t s = SampleAt(from); s < std::min(SampleAt(to), Samples()); ++s)
        {
            silent = std::abs(Sample(s)) < HUSH ? silent + 1 : 0;
            silences += silent == SampleAt(least) ? 1 : 0;
        }
        return silences;
    }
    // The sound is the same as `other`'s, sample for sample.
    bool SameSoundAs(const Decoded& other) const { return m_sound == other.m_sound; }
    // The sound's length, in seconds.
    double SoundLength() const { return static_cast<double>(Samples()) / 44100; }
    // Every picture from `from` to `to` (seconds) is the same as the first of them.
    bool HeldBetween(double from, double to) const
    {
        if (PictureAt(to) > Pictures())
            return false;
        for (size_t p = PictureAt(from) + 1; p < PictureAt(to); ++p)
            if (m_pictures.compare(p * FRAME_BYTES, FRAME_BYTES, m_pictures, PictureAt(from) * FRAME_BYTES,
                                   FRAME_BYTES) != 0)
                return false;
        return true;
    }

private:
    static constexpr size_t FRAME_BYTES = 160 * 120 * 3;
    static constexpr int LOUD = 1000; // the test tones reach 4096
    // For the quiet tone under the bursts, which reaches 650 and steps by 40 at most.
    static constexpr int BREAK = 300;
    static constexpr int HUSH = 50;
    static constexpr double TONE = 440; // Hz, of the quiet tone
    static constexpr size_t WINDOW = 441;

    static size_t PictureAt(double seconds) { return static_cast<size_t>(seconds * 25 + 0.5); }
    static size_t SampleAt(double seconds) { return static_cast<size_t>(seconds * 44100); }
    size_t Samples() const { return m_sound.size() / 2; }
    int Sample(size_t s) const
    {
        int16_t value = 0;
        std::memcpy(&value, &m_sound[s * 2], sizeof value);
        return value;
    }

    const std::string m_pictures;
    const std::string m_sound;
};

// A broadcast to see its sound keep in step by: dark pictures of `length` s flashing white for 0.2 s at each
// of its events; a quiet tone with a loud burst of 0.2 s at each flash and, `mark` s long at the sound's
// end, a loud mark; recorded by a sound clock that runs `rate` times as fast as the pictures' clock (its
// samples hold `rate` s for each second of the pictures'), from `changeAt` s on `laterRate` times, or at
// `rateAt`'s rate all the time, and stamped by the pictures' clock. Each sound frame is a PES packet of its
// own. By default the sound starts 0.1 s after the pictures, so that the output starts with them and each
// picture keeps its time on the output's frames.
constexpr double SOUND_START = 0.1; // s, after the pictures
struct Broadcast
{
    double length = 12; // s
    double rate = 1;
    double mark = 0;       // s
    double firstEvent = 2; // s, then every `eventEvery` s, a second short of the end or more
    double soundStart = SOUND_START;
    double changeAt = 0; // s, of the pictures' clock; 0 for a clock that keeps its rate
    double laterRate = 1;
    double offset = 0; // s, where the file's clock starts past the muxer's own start
    int sampleRate = 48000;
    int channels = 2;
    double soundLength = 0; // s, of the pictures' clock; 0 for as long as the pictures from its start
    // The sound clock's rate `t` s of the pictures' clock after the sound's start, for a rate that changes
    // all the time, in place of `rate` and `changeAt`; null for those.
    std::function<double(double)> rateAt{};
    // The sound stops for `holeLength` s from `holeAt` s of the pictures on and resumes, its stamps jumping
    // with it; no event comes near the hole.
    double holeAt = 0;
    double holeLength = 0; // s; 0 for no hole
    int leaveOut = 0;      // one sound frame in so many left out, the others keeping their stamps; 0 for none
    bool matroska = false; // the same streams in Matroska, one sound frame a block
    double eventEvery = 3; // s
    int soundBitRate = 0;  // kb/s; 0 for the coder's own
};
constexpr double MP2_FRAME = 1152.0 / 48000; // s, of the broadcast's sound
constexpr int64_t TS_TICKS = 90000;          // a second of the stamps in the TS

// When the broadcast's flashes and bursts come, in seconds.
std::vector<double> Events(const Broadcast& b)
{
    std::vector<double> events;
    for (double e = b.firstEvent; e + 1 <= b.length; e += b.eventEvery)
        if (b.holeLength <= 0 || e + 0.7 < b.holeAt || e - 0.5 > b.holeAt + b.holeLength)
            events.push_back(e);
    return events;
}

// A sound clock whose rate changes all the time: how much of the sound's own time its samples hold after `t`
// s of the pictures' clock from the sound's start, and back, from its rate tabulated every 10 ms.
class CurvedClock
{
public:
    CurvedClock(const std::function<double(double)>& rateAt, double length)
    {
        m_sound.push_back(0);
        for (double t = 0; t < length + STEP; t += STEP)
            m_sound.push_back(m_sound.back() +
                              (rateAt(t) + 4 * rateAt(t + STEP / 2) + rateAt(t + STEP)) * STEP / 6);
    }

    double SoundTime(double t) const
    {
        const size_t i = std::min(static_cast<size_t>(std::max(t, 0.0) / STEP), m_sound.size() - 2);
        return m_sound[i] + (m_sound[i + 1] - m_sound[i]) * (t / STEP - static_cast<double>(i));
    }
    double PictureTime(double sound) const
    {
        const auto above = std::upper_bound(m_sound.begin() + 1, m_sound.end() - 1, sound);
        const size_t i = static_cast<size_t>(above - m_sound.begin()) - 1;
        return (static_cast<double>(i) + (sound - m_sound[i]) / (m_sound[i + 1] - m_sound[i])) * STEP;
    }

private:
    static constexpr double STEP = 0.01; // s
    std::vector<double> m_sound;         // at every step
};

// How long the broadcast's sound is by its samples, in s.
double SoundSamplesLength(const Broadcast& b)
{
    if (b.soundLength > 0)
        return b.soundLength * b.rate;
    return b.changeAt > 0 ? (b.changeAt - b.soundStart) * b.rate + (b.length - b.changeAt) * b.laterRate
                          : (b.length - b.soundStart) * b.rate;
}

// The time of the pictures' clock, from the sound's start, that the sound's samples have reached after `t` s
// of them.
double PictureTime(const Broadcast& b, double t)
{
    if (b.changeAt <= 0)
        return t / b.rate;
    const double turn = (b.changeAt - b.soundStart) * b.rate;
    return t < turn ? t / b.rate : b.changeAt - b.soundStart + (t - turn) / b.laterRate;
}

// The TS packets of the sound frames (PES packets of stream `pid`) for which `gone(n, stamp)` holds taken out
// of the bytes of an MPEG-TS file, whole, so that the decoder misses nothing and the stamps jump; false where
// a frame's stamp cannot be read.
bool LeaveOutPes(std::string& bytes, int pid, const std::function<bool(size_t, int64_t)>& gone)
{
    std::vector<int64_t> stamps;
    RestampPes(bytes, pid,
               [&](size_t, int64_t stamp)
               {
                   stamps.push_back(stamp);
                   return stamp;
               });
    std::string kept;
    kept.reserve(bytes.size());
    const auto packets = TsPackets(bytes, pid);
    size_t frame = 0;
    size_t p = 0;
    bool leaving = false;
    for (size_t at = 0; at < bytes.size(); at += TS_PACKET)
    {
        if (p < packets.size() && packets[p].first == at)
        {
            if (packets[p].second)
            {
                if (frame >= stamps.size())
                    return false;
                leaving = gone(frame, stamps[frame]);
                ++frame;
            }
            ++p;
            if (leaving)
                continue;
        }
        kept.append(bytes, at, TS_PACKET);
    }
    bytes = std::move(kept);
    return true;
}

bool MakeBroadcast(const std::filesystem::path& file, const Broadcast& b)
{
    const std::optional<CurvedClock> curve =
        b.rateAt ? std::optional<CurvedClock>(std::in_place, b.rateAt, b.length) : std::nullopt;
    const double sound = curve ? curve->SoundTime(b.length - b.soundStart) : SoundSamplesLength(b);
    const std::string start = std::to_string(b.soundStart);
    // The same as PictureTime, in the sound's own time `t`, from the pictures' start.
    std::string shown = start + "+t/" + std::to_string(b.rate);
    if (b.changeAt > 0)
    {
        const std::string turn = std::to_string((b.changeAt - b.soundStart) * b.rate);
        shown = "if(lt(t," + turn + ")," + shown + "," + std::to_string(b.changeAt) + "+(t-" + turn + ")/" +
                std::to_string(b.laterRate) + ")";
    }
    std::string pictures = "color=c=0x202020:s=160x120:r=25:d=" + std::to_string(b.length);
    std::string loud = "0";
    for (const double e : Events(b))
    {
        const std::string from = std::to_string(e), to = std::to_string(e + 0.2);
        pictures += ",drawbox=c=white:t=fill:enable='between(t," + from + "," + to + ")'";
        // A curved clock's bursts are placed in the sound's own time, where its samples hold them.
        loud += curve ? "+between(t," + std::to_string(curve->SoundTime(e - b.soundStart)) + "," +
                            std::to_string(curve->SoundTime(e + 0.2 - b.soundStart)) + ")"
                      : "+between(" + shown + "," + from + "," + to + ")";
    }
    if (b.mark > 0)
        loud += "+gte(t," + std::to_string(sound - b.mark) + ")";
    const std::string tone = "aevalsrc=exprs='0.02*sin(2*PI*440*t)+0.125*sin(2*PI*1000*t)*(" + loud +
                             ")':s=" + std::to_string(b.sampleRate) + ":n=1152:d=" + std::to_string(sound);
    // Matroska is remuxed from the broadcast made first.
    const std::filesystem::path ts =
        b.matroska ? std::filesystem::path(file).replace_extension("made.ts") : file;
    std::vector<std::string> arguments = {"-f",
                                          "lavfi",
                                          "-i",
                                          pictures,
                                          "-itsoffset",
                                          start,
                                          "-f",
                                          "lavfi",
                                          "-i",
                                          tone,
                                          "-ac",
                                          std::to_string(b.channels),
                                          "-c:v",
                                          "mpeg2video",
                                          "-c:a",
                                          "mp2",
                                          "-pes_payload_size",
                                          "0",
                                          "-output_ts_offset",
                                          std::to_string(b.offset),
                                          ts.string()};
    if (b.soundBitRate > 0)
        arguments.insert(arguments.end() - 1, {"-b:a", std::to_string(b.soundBitRate) + "k"});
    if (!Ffmpeg(arguments))
        return false;
    std::string bytes = testsupport::ReadFile(ts);
    const int pid = SoundPid(ts);
    int64_t first = -1;
    RestampPes(bytes, pid,
               [&](size_t n, int64_t stamp)
               {
                   first = n == 0 ? stamp : first;
                   const double t = static_cast<double>(stamp - first) / TS_TICKS;
                   if (curve)
                       return first + std::llround(curve->PictureTime(t) * TS_TICKS);
                   if (b.changeAt <= 0)
                       return first + std::llround((stamp - first) / b.rate);
                   return first + std::llround(PictureTime(b, t) * TS_TICKS);
               });
    // Where each frame starts on the pictures' clock, by its stamp.
    const auto shownAt = [&](int64_t stamp)
    { return b.soundStart + static_cast<double>(stamp - first) / TS_TICKS; };
    if ((b.holeLength > 0 || b.leaveOut > 0) &&
        !LeaveOutPes(bytes, pid,
                     [&](size_t n, int64_t stamp)
                     {
                         const double at = shownAt(stamp);
                         return (b.holeLength > 0 && at >= b.holeAt && at < b.holeAt + b.holeLength) ||
                                (b.leaveOut > 0 && n % b.leaveOut == static_cast<size_t>(b.leaveOut / 2));
                     }))
        return false;
    testsupport::WriteFile(ts, bytes);
    return !b.matroska || Ffmpeg({"-i", ts.string(), "-map", "0", "-c", "copy", file.string()});
}

// How many sound frames, each a PES packet, the bytes of a broadcast hold.
size_t SoundFrames(const std::string& bytes, int pid)
{
    size_t frames = 0;
    for (const auto& packet : TsPackets(bytes, pid))
        frames += packet.second ? 1 : 0;
    return frames;
}

// Gives the n-th of a broadcast's `frames` sound frames the stamp `restamp(n, frames, stamp)`.
bool RestampSound(const std::filesystem::path& file,
                  const std::function<int64_t(size_t, size_t, int64_t)>& restamp)
{
    std::string bytes = testsupport::ReadFile(file);
    const int pid = SoundPid(file);
    const size_t frames = SoundFrames(bytes, pid);
    RestampPes(bytes, pid, [&](size_t n, int64_t stamp) { return restamp(n, frames, stamp); });
    testsupport::WriteFile(file, bytes);
    return frames > 0;
}

// Moves stamps by up to `ms` either way at random, the same each run for a `seed`.
std::function<int64_t(int64_t)> Jitter(int ms, unsigned seed)
{
    return [random = std::mt19937(seed),
            by = std::uniform_int_distribution<int64_t>(-ms * TS_TICKS / 1000, ms * TS_TICKS / 1000)](
               int64_t stamp) mutable { return stamp + by(random); };
}

// Converts to the console's video at 160x120 and 25 pictures a second and waits: the last state.
int32_t ConvertToSmallVideo(const std::filesystem::path& source, const std::filesystem::path& output)
{
    ConsolePresets();
    SetVideo(1000, 160, 120, 25.0);
    if (ConvertMovie(MOVIE_REF(source.string()), output.filename().c_str(), output.c_str()) != 0)
        return -1;
    return PollToEnd().back().state;
}

// The quiet tone runs on from `from` to `to` (s) without a break: no step or silence in its samples, no step
// in its phase.
void ExpectUnbroken(const Decoded& decoded, double from, double to)
{
    EXPECT_TRUE(decoded.UnbrokenBetween(from, to)) << "samples from " << from << " s to " << to << " s";
    EXPECT_TRUE(decoded.SteadyBetween(from, to)) << "phase from " << from << " s to " << to << " s";
}

// A recording of 8 s whose clock jumps `jump` seconds forward in both streams halfway: red pictures with a
// tone, then, 4 s on, black pictures in silence that turn white with the tone again 1 s later. The ffmpeg
// command's filters for its pictures and its sound.
std::pair<std::string, std::string> JumpingRecording(int jump)
{
    const std::string shift = "+gte(T,4)*" + std::to_string(jump) + "/TB'";
    return {"color=c=red:s=160x120:r=25:d=8,"
            "drawbox=c=black:t=fill:enable='between(t,4,5)',"
            "drawbox=c=white:t=fill:enable='gte(t,5)',"
            "setpts='PTS" +
                shift,
            // Blocks of 10 ms, so that the jump falls between two of them.
            "sine=frequency=440:sample_rate=44100:duration=8:samples_per_frame=441,"
            "volume=volume=0:enable='between(t,4,5)',"
            "asetpts='PTS" +
                shift};
}

bool MakeJumpingRecording(const std::filesystem::path& file, int jump)
{
    const auto [pictures, sound] = JumpingRecording(jump);
    return Ffmpeg({"-f", "lavfi", "-i", pictures, "-f", "lavfi", "-i", sound, "-ac", "2", "-fps_mode",
                   "passthrough", file.string()});
}

// A source that never ends by itself: the ffmpeg command writes a live stream into a named pipe.
class LiveSource
{
public:
    explicit LiveSource(const std::filesystem::path& fifo) : m_fifo(fifo)
    {
        mkfifo(fifo.c_str(), 0600);
        m_pid =
            testsupport::StartProgram({"ffmpeg", "-v",        "error", "-re",
                                       "-f",     "lavfi",     "-i",    "testsrc=size=160x120:rate=25",
                                       "-f",     "lavfi",     "-i",    "sine=frequency=440:sample_rate=44100",
                                       "-t",     "120",       "-c:v",  "mjpeg",
                                       "-c:a",   "pcm_s16le", "-ac",   "2",
                                       "-f",     "nut",       "-y",    fifo.string()});
    }
    ~LiveSource() { testsupport::EndProgram(m_pid); }

private:
    std::filesystem::path m_fifo;
    int m_pid = -1;
};

class MivraTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Nothing may outlive a test.
        CancelConvertion();
    }

    testsupport::TempDir dir;
};

} // namespace

TEST_F(MivraTest, ConvertsAMovieToConsoleVideoWithProgress)
{
    ASSERT_TRUE(testsupport::MakeClip(dir / "clip.mp4", "320x240", 25, 2.0));
    ConsolePresets();
    const auto output = dir / "clip.avi";
    ASSERT_EQ(ConvertMovie(MOVIE_REF((dir / "clip.mp4").string()), "clip.avi", output.c_str()), 0);
    const auto seen = PollToEnd();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().state, STATE_RUNNING) << "running as soon as it started";
    int32_t lastPosition = 0;
    for (const CONVERT_STATUS& s : seen)
    {
        EXPECT_GE(s.percentage, 0.0f);
        EXPECT_LE(s.percentage, 100.0f);
        EXPECT_GE(s.position, lastPosition);
        lastPosition = s.position;
        EXPECT_NEAR(s.total, 2000, 100);
        EXPECT_GE(s.remaining, 0);
    }
    const CONVERT_STATUS& last = seen.back();
    ASSERT_EQ(last.state, STATE_SUCCEEDED);
    EXPECT_EQ(last.percentage, 100.0f);
    EXPECT_EQ(last.position, last.total);
    EXPECT_EQ(last.frameRate, 25.0f);
    EXPECT_NEAR(last.frames, 50, 2);

    const auto probe = testsupport::ProbeFile(output);
    ASSERT_TRUE(probe.ok);
    EXPECT_EQ(probe.format.at("format_name"), "avi");
    EXPECT_EQ(Field(&probe.format, "tags.title"), "Wii Video");
    EXPECT_NEAR(probe.Duration(), 2.0, 0.15);
    const auto* video = probe.Stream("video");
    EXPECT_EQ(Field(video, "codec_name"), "mjpeg");
    EXPECT_EQ(Field(video, "width"), "640");
    EXPECT_EQ(Field(video, "height"), "480");
    EXPECT_EQ(Field(video, "r_frame_rate"), "25/1");
    const auto* audio = probe.Stream("audio");
    EXPECT_EQ(Field(audio, "codec_name"), "pcm_s16le");
    EXPECT_EQ(Field(audio, "sample_rate"), "44100");
    EXPECT_EQ(Field(audio, "channels"), "2");
    EXPECT_TRUE(testsupport::DecodesCleanly(output));
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"clip.avi", "clip.mp4"}))
        << "no temporary file is left";
}

TEST_F(MivraTest, ConvertsSoundToMp3)
{
    ASSERT_TRUE(testsupport::MakeClip(dir / "track.wav", "", 0, 2.0, true, false));
    Mp3Presets();
    const auto output = dir / "track.mp3";
    ASSERT_EQ(ConvertMovie(MOVIE_REF((dir / "track.wav").string()), "MPEG_AUDIO", output.c_str()), 0);
    ASSERT_EQ(PollToEnd().back().state, STATE_SUCCEEDED);
    const auto probe = testsupport::ProbeFile(output);
    ASSERT_EQ(probe.streams.size(), 1u);
    const auto* audio = probe.Stream("audio");
    EXPECT_EQ(Field(audio, "codec_name"), "mp3");
    EXPECT_EQ(Field(audio, "sample_rate"), "44100");
    EXPECT_EQ(Field(audio, "channels"), "2");
    EXPECT_EQ(Field(audio, "bit_rate"), "128000");
    EXPECT_NEAR(probe.Duration(), 2.0, 0.1);
}

TEST_F(MivraTest, AMovieWithoutSoundGivesVideoOnly)
{
    ASSERT_TRUE(testsupport::MakeClip(dir / "silent.mp4", "176x144", 25, 1.0, false, true));
    ConsolePresets();
    const auto output = dir / "silent.avi";
    ASSERT_EQ(ConvertMovie(MOVIE_REF((dir / "silent.mp4").string()), "silent.avi", output.c_str()), 0);
    ASSERT_EQ(PollToEnd().back().state, STATE_SUCCEEDED);
    const auto probe = testsupport::ProbeFile(output);
    ASSERT_EQ(probe.streams.size(), 1u);
    EXPECT_EQ(Field(probe.Stream("video"), "width"), "640");
}

TEST_F(MivraTest, RefusesWhatItCannotConvertAndLeavesNothing)
{
    ASSERT_TRUE(testsupport::MakeClip(dir / "sound.wav", "", 0, 1.0, true, false));
    ASSERT_TRUE(testsupport::MakeClip(dir / "picture.mp4", "176x144", 25, 1.0, false, true));
    testsupport::WriteFile(dir / "notes.txt", "these are no pictures\n");
    struct Case
    {
        const char* name;
        const char* source;
        OUTPUT_FORMAT format;
        const char* output;
        int expected;
    };
    const Case cases[] = {
        {"a missing source", "missing.avi", OUTPUT_CONSOLE_VIDEO, "out.avi", ERROR_CANNOT_CONNECT},
        {"a source that is no media file", "notes.txt", OUTPUT_CONSOLE_VIDEO, "out.avi",
         ERROR_UNKNOWN_FILE_TYPE},
        {"sound only, for console video", "sound.wav", OUTPUT_CONSOLE_VIDEO, "out.avi",
         ERROR_UNSUPPORTED_STREAM},
        {"pictures only, for MP3", "picture.mp4", OUTPUT_MP3_AUDIO, "out.mp3", ERROR_UNSUPPORTED_STREAM},
        {"an output folder that does not exist", "sound.wav", OUTPUT_MP3_AUDIO, "no/such/out.mp3",
         ERROR_FAILED},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConsolePresets();
        SetFormat(c.format);
        const auto output = dir / c.output;
        EXPECT_EQ(ConvertMovie(MOVIE_REF((dir / c.source).string()), "out", output.c_str()), c.expected);
        CONVERT_STATUS s{};
        GetConvertStatus(&s);
        EXPECT_NE(s.state, STATE_RUNNING);
        EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"notes.txt", "picture.mp4", "sound.wav"}));
    }
    EXPECT_EQ(ConvertMovie(MOVIE_REF((dir / "sound.wav").string()), nullptr, (dir / "x.mp3").c_str()),
              ERROR_BAD_POINTER);
    EXPECT_EQ(ConvertMovie(MOVIE_REF((dir / "sound.wav").string()), "x", nullptr), ERROR_BAD_POINTER);
}

TEST_F(MivraTest, AnUnregisteredEncoderFilterIsReported)
{
    ASSERT_TRUE(testsupport::MakeClip(dir / "sound.wav", "", 0, 1.0, true, false));
    ASSERT_EQ(s_encoder->Call("DllUnregisterServer"), 0);
    Mp3Presets();
    EXPECT_EQ(ConvertMovie(MOVIE_REF((dir / "sound.wav").string()), "MPEG_AUDIO", (dir / "x.mp3").c_str()),
              ERROR_ENCODER_NOT_REGISTERED);
    ASSERT_EQ(s_encoder->Call("DllRegisterServer"), 0);
    EXPECT_EQ(ConvertMovie(MOVIE_REF((dir / "sound.wav").string()), "MPEG_AUDIO", (dir / "x.mp3").c_str()),
              0);
    EXPECT_EQ(PollToEnd().back().state, STATE_SUCCEEDED);
}

TEST_F(MivraTest, CancelStopsTheConversionAndLeavesTheEarlierFile)
{
    LiveSource live(dir / "live.nut");
    const auto output = dir / "live.avi";
    testsupport::WriteFile(output, "an earlier file");
    ConsolePresets();
    SetVideo(1000, 160, 120, 25.0);
    ASSERT_EQ(ConvertMovie(MOVIE_REF((dir / "live.nut").string()), "live.avi", output.c_str()), 0);
    ASSERT_TRUE(WaitForPosition(200));
    EXPECT_EQ(ConvertMovie(MOVIE_REF((dir / "live.nut").string()), "again.avi", (dir / "again.avi").c_str()),
              ERROR_BUSY);
    CancelConvertion();
    CONVERT_STATUS s{};
    GetConvertStatus(&s);
    EXPECT_EQ(s.state, STATE_CANCELLED);
    EXPECT_EQ(testsupport::ReadFile(output), "an earlier file");
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"live.avi", "live.nut"}));
}

TEST_F(MivraTest, PicturesKeepTheirOrientationAndColours)
{
    const auto source = dir / "halves.mp4";
    ASSERT_EQ(testsupport::Run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                "color=c=red:s=64x48:d=0.5,drawbox=y=24:h=24:color=blue:t=fill", "-pix_fmt",
                                "yuv420p", source.string()})
                  .exitCode,
              0);
    ConsolePresets();
    SetVideo(4000, 64, 48, 25.0);
    const auto output = dir / "halves.avi";
    ASSERT_EQ(ConvertMovie(MOVIE_REF(source.string()), "halves.avi", output.c_str()), 0);
    ASSERT_EQ(PollToEnd().back().state, STATE_SUCCEEDED);
    const auto decoded = testsupport::Run({"ffmpeg", "-v", "error", "-i", output.string(), "-frames:v", "1",
                                           "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    ASSERT_EQ(decoded.output.size(), 64u * 48 * 3);
    const auto pixel = [&](int x, int y)
    { return reinterpret_cast<const uint8_t*>(&decoded.output[(y * 64 + x) * 3]); };
    EXPECT_GT(pixel(32, 4)[0], 200) << "top stays red";
    EXPECT_LT(pixel(32, 4)[2], 60);
    EXPECT_LT(pixel(32, 43)[0], 60) << "bottom stays blue";
    EXPECT_GT(pixel(32, 43)[2], 200);
}

// Rows of odd lengths are padded in the samples; the conversion library writes whole groups of pixels, so
// a row written straight into a sample would spill into the next row or past the sample's end.
TEST_F(MivraTest, EveryPictureSizeConvertsWithItsEdgesIntact)
{
    struct Case
    {
        int width;
        int height;
        const char* pixelFormat;
        const char* codec;
        const char* file;
    };
    const Case cases[] = {
        {333, 197, "bgr0", "ffv1", "ffv1-rgb.mkv"},       {333, 197, "yuv444p", "ffv1", "ffv1-444.mkv"},
        {334, 198, "yuv420p", "libx264", "h264.mp4"},     {330, 200, "yuv444p", "libx264", "h264-444.mp4"},
        {338, 200, "yuv422p", "libx264", "h264-422.mp4"}, {7, 5, "yuv444p", "ffv1", "tiny.mkv"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.file);
        // Red left half, blue right half: a spilled row shows blue at the left edge of its neighbour.
        const auto half = [&](const char* colour, int width)
        {
            return std::string("color=c=") + colour + ":d=0.4:s=" + std::to_string(width) + "x" +
                   std::to_string(c.height);
        };
        const auto source = dir / c.file;
        ASSERT_EQ(testsupport::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    half("red", c.width / 2) + "[l];" + half("blue", c.width - c.width / 2) +
                                        "[r];[l][r]hstack,format=" + c.pixelFormat + "[out0]",
                                    "-c:v", c.codec, source.string()})
                      .exitCode,
                  0);

        ConsolePresets();
        SetVideo(4000, c.width, c.height, 25.0);
        const auto output = dir / (std::string(c.file) + ".avi");
        ASSERT_EQ(ConvertMovie(MOVIE_REF(source.string()), "odd.avi", output.c_str()), 0);
        ASSERT_EQ(PollToEnd().back().state, STATE_SUCCEEDED);
        EXPECT_TRUE(testsupport::DecodesCleanly(output));
        const auto probe = testsupport::ProbeFile(output);
        EXPECT_EQ(Field(probe.Stream("video"), "width"), std::to_string(c.width));
        EXPECT_EQ(Field(probe.Stream("video"), "height"), std::to_string(c.height));

        const auto decoded = testsupport::Run({"ffmpeg", "-v", "error", "-i", output.string(), "-frames:v",
                                               "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
        ASSERT_EQ(decoded.output.size(), static_cast<size_t>(c.width) * c.height * 3);
        const auto pixel = [&](int x, int y)
        { return reinterpret_cast<const uint8_t*>(&decoded.output[(y * c.width + x) * 3]); };
        int spoiledRows = 0;
        for (int y = 0; y < c.height; ++y)
        {
            const uint8_t* left = pixel(0, y);
            const uint8_t* right = pixel(c.width - 1, y);
            // Block coding darkens the last column of odd widths (the ffmpeg command's output too), so
            // each edge is judged by its dominant colour.
            if (left[0] < left[2] + 100 || right[2] < right[0] + 100)
                ++spoiledRows;
        }
        EXPECT_EQ(spoiledRows, 0) << "rows whose edge pixels lost their colour";
    }
}

// Joined recordings change their sound mid-file: stereo, then mono at another rate.
TEST_F(MivraTest, SoundThatChangesItsLayoutMidStreamConvertsWhole)
{
    const auto stereo = dir / "stereo.mp3", mono = dir / "mono.mp3", joined = dir / "joined.mp3";
    for (const auto& [file, channels, rate] :
         {std::tuple{stereo, "2", "44100"}, std::tuple{mono, "1", "22050"}})
        ASSERT_EQ(
            testsupport::Run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440", "-t", "1",
                              "-ac", channels, "-ar", rate, "-c:a", "libmp3lame", "-y", file.string()})
                .exitCode,
            0);
    testsupport::WriteFile(joined, testsupport::ReadFile(stereo) + testsupport::ReadFile(mono));
    Mp3Presets();
    const auto output = dir / "out.mp3";
    ASSERT_EQ(ConvertMovie(MOVIE_REF(joined.string()), "MPEG_AUDIO", output.c_str()), 0);
    ASSERT_EQ(PollToEnd().back().state, STATE_SUCCEEDED);
    EXPECT_NEAR(testsupport::ProbeFile(output).Duration(), 2.0, 0.2);
}

// Every stream of the output runs to where the source's stream of its kind ends, whatever the shape of the
// source: recordings joined byte for byte whose clock starts again, streams of different lengths, sound
// that starts late, pictures at a varying rate or held long (the output shows the last for one frame).
TEST_F(MivraTest, EveryStreamOfTheOutputRunsToTheSourcesEnd)
{
    const std::string picture = "testsrc=size=160x120:rate=25:duration=";
    const std::string tone = "sine=frequency=440:sample_rate=44100:duration=";
    // Two parts of 2 s each: red pictures, then blue ones, both clocks starting from the same time or the
    // later far ahead.
    const auto part = [&](const char* colour, const std::string& file, const char* offset)
    {
        return Ffmpeg({"-f", "lavfi", "-i",
                       std::string("color=c=") + colour + ":size=160x120:rate=25:duration=2", "-f", "lavfi",
                       "-i", tone + "2", "-ac", "2", "-c:v", "mpeg2video", "-c:a", "mp2", "-output_ts_offset",
                       offset, (dir / file).string()});
    };
    const auto joined = [&](const char* file, const char* laterOffset)
    {
        return part("red", "first.ts", "0") && part("blue", "second.ts", laterOffset) &&
               (testsupport::WriteFile(dir / file, testsupport::ReadFile(dir / "first.ts") +
                                                       testsupport::ReadFile(dir / "second.ts")),
                true);
    };
    struct Case
    {
        const char* name;
        const char* file;
        std::function<bool()> make;
        double video; // s
        double audio;
        bool blueAtThreeSeconds; // the later part's pictures are there, at their time
    };
    const Case cases[] = {
        {"joined recordings, the later one's clock starting again", "joined.ts",
         [&] { return joined("joined.ts", "0"); }, 4.0, 4.0, true},
        {"joined recordings, the later one's clock far ahead", "ahead.ts",
         [&] { return joined("ahead.ts", "100"); }, 4.0, 4.0, true},
        {"pictures longer than the sound", "long-pictures.mp4",
         [&]
         {
             return Ffmpeg({"-f", "lavfi", "-i", picture + "3", "-f", "lavfi", "-i", tone + "1.5", "-ac", "2",
                            (dir / "long-pictures.mp4").string()});
         },
         3.0, 1.5, false},
        {"sound longer than the pictures", "long-sound.mp4",
         [&]
         {
             return Ffmpeg({"-f", "lavfi", "-i", picture + "1.5", "-f", "lavfi", "-i", tone + "3", "-ac", "2",
                            (dir / "long-sound.mp4").string()});
         },
         1.5, 3.0, false},
        {"sound that starts late", "late-sound.mp4",
         [&]
         {
             return Ffmpeg({"-f", "lavfi", "-i", picture + "3", "-itsoffset", "1", "-f", "lavfi", "-i",
                            tone + "2", "-ac", "2", (dir / "late-sound.mp4").string()});
         },
         3.0, 3.0, false},
        {"pictures held for seconds each", "slides.mp4",
         [&]
         {
             return Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=1/2:duration=4", "-f", "lavfi",
                            "-i", tone + "4", "-ac", "2", (dir / "slides.mp4").string()});
         },
         2.04, 4.0, false},
        {"pictures at a varying rate", "varying.mkv",
         [&]
         {
             // 10 pictures a second for 1 s, then 30 a second for 1 s, then a still picture held 1 s.
             return Ffmpeg({"-f", "lavfi", "-i",
                            "testsrc=size=160x120:rate=30:duration=1.4,"
                            "setpts='if(lt(N,10),N/10,if(lt(N,40),1+(N-10)/30,3-1/30))/TB'",
                            "-f", "lavfi", "-i", tone + "3", "-ac", "2", "-fps_mode", "vfr",
                            (dir / "varying.mkv").string()});
         },
         3.0, 3.0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.make());
        ConsolePresets();
        SetVideo(1000, 160, 120, 25.0);
        const auto output = dir / (std::string(c.file) + ".avi");
        ASSERT_EQ(ConvertMovie(MOVIE_REF((dir / c.file).string()), "out.avi", output.c_str()), 0);
        ASSERT_EQ(PollToEnd().back().state, STATE_SUCCEEDED);
        const StreamEnds ends = ReadStreamEnds(output);
        EXPECT_NEAR(ends.video, c.video, 0.1);
        EXPECT_NEAR(ends.audio, c.audio, 0.1);
        if (c.blueAtThreeSeconds)
        {
            const auto decoded =
                testsupport::Run({"ffmpeg", "-v", "error", "-ss", "3", "-i", output.string(), "-frames:v",
                                  "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
            ASSERT_EQ(decoded.output.size(), 160u * 120 * 3);
            const auto* middle = reinterpret_cast<const uint8_t*>(&decoded.output[(60 * 160 + 80) * 3]);
            EXPECT_GT(middle[2], 200) << "blue";
            EXPECT_LT(middle[0], 60);
        }
    }
}

// A recording overwritten partway: what the decoders cannot use there is a gap like any other, filled with
// the last picture held and silence up to the next picture and sound that decode, so that the output runs
// as long as the source and stays in step after the damage. Damage that runs to the end, where the source
// still lists packets, leaves the output short: a failed conversion that keeps the earlier file.
TEST_F(MivraTest, ADamagedSourceConvertsHeldAndSilentOverTheDamageUnlessNothingAfterItDecodes)
{
    // Moving pictures with a tone; black and silent from 4.5 s, then from 5 s white with the tone again. A
    // key picture every second, as recordings have.
    const auto make = [&](const std::filesystem::path& file, std::vector<std::string> extra)
    {
        std::vector<std::string> arguments = {
            "-f",
            "lavfi",
            "-i",
            "testsrc=size=160x120:rate=25:duration=6,"
            "drawbox=c=black:t=fill:enable='between(t,4.5,5)',drawbox=c=white:t=fill:enable='gte(t,5)'",
            "-f",
            "lavfi",
            "-i",
            "sine=frequency=440:sample_rate=44100:duration=6,volume=volume=0:enable='between(t,4.5,5)'",
            "-ac",
            "2",
            "-g",
            "25"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        arguments.push_back(file.string());
        return Ffmpeg(arguments);
    };
    struct Case
    {
        const char* file;
        std::vector<std::string> extra; // for the ffmpeg command
        double damageTo;                // s; 0 to the end of the file
    };
    const Case cases[] = {
        {"damaged.mp4", {}, 3.5},
        {"damaged.mkv", {}, 3.5},
        {"damaged.ts", {}, 3.5},
        // The index in front, so that the packets it lists after the damage are all read and none decodes.
        {"to-the-end.mp4", {"-movflags", "+faststart"}, 0},
    };
    constexpr int64_t INSIDE = 100; // bytes
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        const auto source = dir / c.file;
        ASSERT_TRUE(make(source, c.extra));
        std::string bytes = testsupport::ReadFile(source);
        // Damage starts and ends inside packets, as it falls.
        const int64_t from = ByteAt(source, 2.0) + INSIDE;
        const int64_t to =
            c.damageTo > 0 ? ByteAt(source, c.damageTo) + INSIDE : static_cast<int64_t>(bytes.size());
        ASSERT_GT(from, INSIDE);
        ASSERT_GT(to, from);
        ASSERT_LE(to, static_cast<int64_t>(bytes.size()));
        std::fill(bytes.begin() + from, bytes.begin() + to, '\0');
        testsupport::WriteFile(source, bytes);
        const auto output = dir / "damaged.avi";
        testsupport::WriteFile(output, "an earlier file");

        ConsolePresets();
        SetVideo(1000, 160, 120, 25.0);
        ASSERT_EQ(ConvertMovie(MOVIE_REF(source.string()), "damaged.avi", output.c_str()), 0);
        const CONVERT_STATUS last = PollToEnd().back();
        if (c.damageTo == 0)
        {
            EXPECT_EQ(last.state, STATE_FAILED);
            EXPECT_EQ(last.error, ERROR_FAILED);
            EXPECT_TRUE(testsupport::ReadFile(output) == "an earlier file");
        }
        else
        {
            EXPECT_EQ(last.state, STATE_SUCCEEDED);
            const StreamEnds ends = ReadStreamEnds(output);
            EXPECT_NEAR(ends.video, 6.0, 0.1);
            EXPECT_NEAR(ends.audio, 6.0, 0.1);
            const Decoded decoded(output);
            EXPECT_TRUE(decoded.HeldBetween(2.4, c.damageTo - 0.4)) << "the last picture before the damage";
            EXPECT_TRUE(decoded.SilentBetween(2.4, c.damageTo - 0.4));
            const double whiteAt = decoded.WhiteFrom(4.6);
            EXPECT_NEAR(whiteAt, 5.0, 0.05);
            EXPECT_NEAR(decoded.ToneFrom(4.6), whiteAt, 0.05) << "in step after the damage";
        }
        EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"damaged.avi", c.file}));
        std::filesystem::remove(output);
        std::filesystem::remove(source);
    }
}

// Sound that starts 4 s into the recording, damaged from 5.5 s to the end where the index still lists its
// packets: the silence laid before the late start counts as sound of the output, so the sound made stops
// 2.5 s short of the source's. A failed conversion that keeps the earlier file.
TEST_F(MivraTest, SoundThatStartsLateAndIsDamagedToTheEndFailsAndKeepsTheEarlierFile)
{
    const auto source = dir / "late.mp4";
    ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=8", "-itsoffset", "4",
                        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=4", "-ac", "2",
                        "-movflags", "+faststart", source.string()}));
    std::string bytes = testsupport::ReadFile(source);
    const int64_t from = ByteAt(source, 5.5) + 100;
    ASSERT_GT(from, 100);
    std::fill(bytes.begin() + from, bytes.end(), '\0');
    testsupport::WriteFile(source, bytes);
    const auto output = dir / "late.mp3";
    testsupport::WriteFile(output, "an earlier file");

    Mp3Presets();
    ASSERT_EQ(ConvertMovie(MOVIE_REF(source.string()), "MPEG_AUDIO", output.c_str()), 0);
    const CONVERT_STATUS last = PollToEnd().back();
    EXPECT_EQ(last.state, STATE_FAILED);
    EXPECT_EQ(last.error, ERROR_FAILED);
    EXPECT_TRUE(testsupport::ReadFile(output) == "an earlier file");
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"late.mp3", "late.mp4"}));
}

// A recording whose clock jumps 3 s forward in both streams between two parts of 4 s. The output fills the
// jump: the last red picture held and silence, so that it runs as long as the source and the tone comes
// back with the white pictures.
TEST_F(MivraTest, ASourceWhoseClockJumpsForwardConvertsWithTheGapFilled)
{
    for (const char* file : {"jump.ts", "jump.mp4", "jump.mkv"})
    {
        SCOPED_TRACE(file);
        const auto source = dir / file;
        ASSERT_TRUE(MakeJumpingRecording(source, 3));
        const double sourceLength = testsupport::ProbeFile(source).Duration();
        ASSERT_NEAR(sourceLength, 11.0, 0.1);

        ConsolePresets();
        SetVideo(1000, 160, 120, 25.0);
        const auto output = dir / (std::string(file) + ".avi");
        ASSERT_EQ(ConvertMovie(MOVIE_REF(source.string()), "jump.avi", output.c_str()), 0);
        ASSERT_EQ(PollToEnd().back().state, STATE_SUCCEEDED);
        const StreamEnds ends = ReadStreamEnds(output);
        EXPECT_NEAR(ends.video, sourceLength, 1.0);
        EXPECT_NEAR(ends.audio, sourceLength, 1.0);

        // The pictures at 25 a second: the first white one after the jump, and one in the middle of it.
        const Decoded decoded(output);
        ASSERT_GT(decoded.Pictures(), 200u);
        const uint8_t* held = decoded.Middle(137); // 5.5 s
        EXPECT_GT(held[0], 200) << "the last picture before the jump is held";
        EXPECT_LT(held[1], 60);
        const double whiteAt = decoded.WhiteFrom(5.0);
        // Where the tone starts after the jump.
        const double toneAt = decoded.ToneFrom(5.0);

        EXPECT_NEAR(whiteAt, 8.0, 0.1);
        EXPECT_NEAR(toneAt, whiteAt, 0.08) << "the sound after the jump is in step with the pictures";
    }
}

// Each stream is laid down by its own clock, whatever the container: a jump of the clock within a few
// seconds is filled, the last picture held and silence; one far ahead is a restart and is closed up; one
// back, where joined recordings restart it, follows on from the part before without a pause; sound that
// starts after the pictures has silence before it. In each the white pictures and the tone come back
// together.
TEST_F(MivraTest, PicturesAndSoundStayInStepAcrossJumpsLossesAndLateSound)
{
    // Two parts joined byte for byte: red pictures with a tone for `firstLength` s, then 4 s of black ones
    // in silence that turn white with the tone at 1 s into the later part. Each part's clock starts at its
    // offset (s); `muxing` goes to the ffmpeg command for both.
    const auto joined = [&](const std::filesystem::path& file, int firstLength, int firstOffset,
                            int secondOffset, const std::vector<std::string>& muxing)
    {
        const auto first = dir / "first.ts", second = dir / "second.ts";
        const std::string length = std::to_string(firstLength);
        std::vector<std::string> red = {"-f",
                                        "lavfi",
                                        "-i",
                                        "color=c=red:s=160x120:r=25:d=" + length,
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "sine=frequency=440:sample_rate=44100:duration=" + length,
                                        "-ac",
                                        "2",
                                        "-output_ts_offset",
                                        std::to_string(firstOffset)};
        std::vector<std::string> later = {
            "-f",
            "lavfi",
            "-i",
            "color=c=white:s=160x120:r=25:d=4,drawbox=c=black:t=fill:enable='lt(t,1)'",
            "-f",
            "lavfi",
            "-i",
            "sine=frequency=440:sample_rate=44100:duration=4,volume=volume=0:enable='lt(t,1)'",
            "-ac",
            "2",
            "-output_ts_offset",
            std::to_string(secondOffset)};
        for (auto* arguments : {&red, &later})
            arguments->insert(arguments->end(), muxing.begin(), muxing.end());
        red.push_back(first.string());
        later.push_back(second.string());
        if (!Ffmpeg(red) || !Ffmpeg(later))
            return false;
        testsupport::WriteFile(file, testsupport::ReadFile(first) + testsupport::ReadFile(second));
        return true;
    };
    // Joined after a restart of the broadcaster's clock: the later part's clock `back` s behind where the
    // first part of 8 s ends. Each sound frame in a unit of its own, as broadcasts have it: the demuxer then
    // gives the later part's first sound before the first part's last pictures.
    const auto restarted = [&](int back)
    {
        return [&, back](const std::filesystem::path& file) {
            return joined(file, 8, 20, 20 + 8 - back, {"-pes_payload_size", "0"});
        };
    };
    // The recording whose clock jumps 3 s with a few of its packets lost a good while before the jump.
    const auto lost = [&](const std::filesystem::path& file)
    {
        if (!MakeJumpingRecording(file, 3))
            return false;
        std::string bytes = testsupport::ReadFile(file);
        constexpr size_t PACKET = 188;
        bytes.erase(bytes.size() / 5 / PACKET * PACKET, 3 * PACKET);
        testsupport::WriteFile(file, bytes);
        return true;
    };
    // Black pictures for `delay` + 2 s, white from `delay` + 1 s; the sound starts `delay` s late, silent
    // for its first second, then the tone.
    const auto late = [&](const std::filesystem::path& file, int delay)
    {
        return Ffmpeg({"-f", "lavfi", "-i",
                       "color=c=black:s=160x120:r=25:d=" + std::to_string(delay + 2) +
                           ",drawbox=c=white:t=fill:enable='gte(t," + std::to_string(delay + 1) + ")'",
                       "-itsoffset", std::to_string(delay), "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=44100:duration=2,volume=volume=0:enable='lt(t,1)'",
                       "-ac", "2", file.string()});
    };
    struct Case
    {
        const char* name;
        const char* file;
        std::function<bool(const std::filesystem::path&)> make;
        double length; // s, of both streams
        double whiteAt;
        double heldFrom; // where the last picture is held in silence, to `heldTo`; both 0 for nowhere
        double heldTo;
        // How far the tone may come from the white pictures: in the later part of a restarted broadcast
        // the sound coder's delay has the tone some 20 ms after them already.
        double inStep = 1.0 / 25;
    };
    const Case cases[] = {
        {"joined recordings, the later one's clock 3 s ahead", "joined.ts",
         [&](const auto& file) { return joined(file, 4, 0, 7, {}); }, 11.0, 8.0, 4.2, 6.8},
        {"joined recordings, the later one's clock 1 s behind", "back1.ts", restarted(1), 12.0, 9.0, 0, 0,
         0.1},
        {"joined recordings, the later one's clock 2 s behind", "back2.ts", restarted(2), 12.0, 9.0, 0, 0,
         0.1},
        {"joined recordings, the later one's clock 5 s behind", "back5.ts", restarted(5), 12.0, 9.0, 0, 0,
         0.1},
        {"joined recordings, the later one's clock 9 s behind", "back9.ts", restarted(9), 12.0, 9.0, 0, 0,
         0.1},
        {"joined recordings, the later one's clock 10 s behind", "back10.ts", restarted(10), 12.0, 9.0, 0, 0,
         0.1},
        {"joined recordings, the later one's clock 11 s behind", "back11.ts", restarted(11), 12.0, 9.0, 0, 0,
         0.1},
        {"packets lost before a jump of 3 s", "lost.ts", lost, 11.0, 8.0, 4.2, 6.8},
        {"sound 1 s late", "late.ts", [&](const auto& file) { return late(file, 1); }, 3.0, 2.0, 0, 0},
        {"sound 5 s late", "late.mkv", [&](const auto& file) { return late(file, 5); }, 7.0, 6.0, 0, 0},
        {"a jump of 15 s in Matroska", "far.mkv",
         [](const auto& file) { return MakeJumpingRecording(file, 15); }, 8.0, 5.0, 0, 0},
        {"a jump of 15 s in MP4", "far.mp4", [](const auto& file) { return MakeJumpingRecording(file, 15); },
         8.0, 5.0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto source = dir / c.file;
        ASSERT_TRUE(c.make(source));
        ConsolePresets();
        SetVideo(1000, 160, 120, 25.0);
        const auto output = dir / (std::string(c.file) + ".avi");
        ASSERT_EQ(ConvertMovie(MOVIE_REF(source.string()), "out.avi", output.c_str()), 0);
        const int32_t state = PollToEnd().back().state;
        EXPECT_EQ(state, STATE_SUCCEEDED);
        if (state != STATE_SUCCEEDED)
            continue;
        const StreamEnds ends = ReadStreamEnds(output);
        EXPECT_NEAR(ends.video, c.length, 0.1);
        EXPECT_NEAR(ends.audio, c.length, 0.1);

        const Decoded decoded(output);
        if (c.heldTo > 0)
        {
            EXPECT_TRUE(decoded.HeldBetween(c.heldFrom, c.heldTo));
            EXPECT_TRUE(decoded.SilentBetween(c.heldFrom, c.heldTo));
        }
        const double whiteAt = decoded.WhiteFrom(c.whiteAt - 0.8);
        EXPECT_NEAR(whiteAt, c.whiteAt, 0.1);
        EXPECT_NEAR(decoded.ToneFrom(c.whiteAt - 0.8), whiteAt, c.inStep) << "in step";
    }
}

// Sound that starts 3 s after the pictures, with a tone from its first sample: the output is silent until
// then, and the tone starts on time, its first frame and all.
TEST_F(MivraTest, SoundThatStartsLateIsSilentUntilItsFirstSample)
{
    for (const char* file : {"late.ts", "late.mkv"})
    {
        SCOPED_TRACE(file);
        const auto source = dir / file;
        ASSERT_TRUE(
            Ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=160x120:r=25:d=5", "-itsoffset", "3", "-f", "lavfi",
                    "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-ac", "2", source.string()}));
        ConsolePresets();
        SetVideo(1000, 160, 120, 25.0);
        const auto output = dir / (std::string(file) + ".avi");
        ASSERT_EQ(ConvertMovie(MOVIE_REF(source.string()), "late.avi", output.c_str()), 0);
        ASSERT_EQ(PollToEnd().back().state, STATE_SUCCEEDED);
        EXPECT_NEAR(ReadStreamEnds(output).audio, 5.0, 0.05);
        EXPECT_NEAR(Decoded(output).ToneFrom(0), 3.0, 0.03) << "silent until the sound starts";
    }
}

// Sound whose time stamps part from its samples: a sound clock that runs slow or fast against the pictures'
// clock, frames stamped unevenly by their arrival, sound lost just before each event. The sound is laid by
// its samples and brought back to its stamps only where it parts from them for good: a clock that drifts is
// played that much faster or slower, so that its tone runs on unbroken; silence goes in where the sound
// falls behind them by more than 40 ms at once, and sound is left out where it runs ahead faster than its
// speed may change. So the burst of tone comes with its white flash at every event, while stamps moved back
// and forth by up to 60 ms leave the sound whole and unbroken, and a clock too fast to take up loses sound
// without silence going in.
TEST_F(MivraTest, SoundWhoseStampsPartFromItsSamplesStaysInStepWithThePictures)
{
    constexpr double ALLOWANCE = 0.04; // s, that the sound may part from its stamps
    // Every sound frame but the first (where the sound starts is its own) moved by up to `ms` either way,
    // at random, the same each run.
    const auto uneven = [](int ms)
    {
        return [ms](const std::filesystem::path& file)
        {
            auto jitter = Jitter(ms, 50);
            return RestampSound(file, [&](size_t n, size_t, int64_t stamp)
                                { return n == 0 ? stamp : jitter(stamp); });
        };
    };
    // One TS packet lost from the middle of a sound frame some 0.1 s before each event: the sound there
    // loses two frames, the last of them ending two frames before the burst.
    const auto lost = [](const std::filesystem::path& file)
    {
        std::string bytes = testsupport::ReadFile(file);
        const auto packets = TsPackets(bytes, SoundPid(file));
        std::vector<size_t> frames;
        for (size_t i = 0; i < packets.size(); ++i)
            if (packets[i].second)
                frames.push_back(i);
        const std::vector<double> events = Events({});
        for (auto e = events.rbegin(); e != events.rend(); ++e)
        {
            const size_t i = frames.at(static_cast<size_t>((*e - 0.2) / MP2_FRAME)) + 3;
            if (i >= packets.size() || packets[i].second)
                return false;
            bytes.erase(packets[i].first, TS_PACKET);
        }
        testsupport::WriteFile(file, bytes);
        return true;
    };
    enum class Breaks
    {
        None,     // the tone runs on unbroken between the bursts
        CutsOnly, // sound may be left out, but no silence goes in
        Any,      // silence goes in where sound is lost
    };
    struct Case
    {
        const char* name;
        Broadcast broadcast;
        std::function<bool(const std::filesystem::path&)> spoil; // or null
        double inStep; // s, from the flash to the burst at any event
        // The sound's length by its samples where it must stay whole, nothing put in or left out; 0 where
        // it is brought back to the pictures' length.
        double whole;
        Breaks breaks;
    };
    const Case cases[] = {
        // Its difference reaches 24 ms in the 12 s: past half the allowance it may be taken up, so its
        // length reads against the pictures.
        {"a sound clock 0.2 % slow", {.rate = 0.998}, nullptr, ALLOWANCE + 0.005, 0, Breaks::None},
        {"a sound clock 1 % slow", {.rate = 0.99}, nullptr, ALLOWANCE + 0.005, 0, Breaks::None},
        {"a sound clock 1 % fast", {.rate = 1.01}, nullptr, ALLOWANCE + 0.005, 0, Breaks::None},
        // Its difference reaches the allowance only after 20 s, between two events.
        {"a sound clock 0.2 % fast, 40 s",
         {.length = 40, .rate = 1.002, .firstEvent = 3.5},
         nullptr,
         ALLOWANCE + 0.005,
         0,
         Breaks::None},
        {"stamps up to 30 ms uneven", {}, uneven(30), 0.02, 12, Breaks::None},
        {"stamps up to 60 ms uneven", {}, uneven(60), 0.02, 12, Breaks::None},
        // Faster than the sound may be played faster: what runs ahead is left out where every held frame
        // shows it, so by as much as 0.1 s with single stamps 60 ms out, but never is silence put in.
        {"a sound clock 8 % fast, its stamps up to 60 ms uneven",
         {.rate = 1.08},
         uneven(60),
         0.1,
         0,
         Breaks::CutsOnly},
        {"a TS packet of sound lost before each event", {}, lost, 0.02, 0, Breaks::Any},
        // What each loss leaves is the loss's though the frames after it show it at uneven times: within
        // the allowance, where the sound came the whole loss early.
        {"stamps up to 60 ms uneven and a TS packet of sound lost before each event",
         {},
         [&](const auto& file) { return uneven(60)(file) && lost(file); },
         ALLOWANCE + 0.005,
         0,
         Breaks::Any},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto source = dir / "source.ts";
        ASSERT_TRUE(MakeBroadcast(source, c.broadcast) && (!c.spoil || c.spoil(source)));
        const auto output = dir / "out.avi";
        const int32_t state = ConvertToSmallVideo(source, output);
        EXPECT_EQ(state, STATE_SUCCEEDED);
        if (state != STATE_SUCCEEDED)
            continue;
        const double length = c.broadcast.length;
        const StreamEnds ends = ReadStreamEnds(output);
        EXPECT_NEAR(ends.video, length, 0.05);
        EXPECT_NEAR(ends.audio, c.whole > 0 ? c.whole : ends.video,
                    (c.whole > 0 ? 0 : std::max(ALLOWANCE, c.inStep)) + MP2_FRAME)
            << "the sound's length";
        const Decoded decoded(output);
        double after = SOUND_START + 0.01;
        for (const double e : Events(c.broadcast))
        {
            const double whiteAt = decoded.WhiteFrom(e - 0.8);
            const double toneAt = decoded.ToneFrom(e - 0.8);
            EXPECT_NEAR(whiteAt, e, 0.05);
            EXPECT_NEAR(toneAt, whiteAt, c.inStep) << "the burst comes with the flash at " << e << " s";
            if (c.breaks == Breaks::None)
                ExpectUnbroken(decoded, after, e - 0.1);
            after = e + 0.3;
        }
        if (c.breaks == Breaks::None)
            ExpectUnbroken(decoded, after, length - 0.2);
        if (c.breaks == Breaks::CutsOnly)
        {
            EXPECT_LT(decoded.LongestSilenceBetween(0.2, length - 0.2), 0.005) << "silence put in";
        }
    }
}

// Sound only, from a broadcast whose sound clock runs fast or slow: it is played that much slower or faster
// as it is beside pictures, so that each burst comes at its stamp and the tone runs on unbroken.
TEST_F(MivraTest, SoundOnlyFromAClockThatDriftsIsPlayedToItsStamps)
{
    for (const double rate : {1.01, 0.99})
    {
        SCOPED_TRACE(rate);
        const auto source = dir / "source.ts";
        ASSERT_TRUE(MakeBroadcast(source, {.rate = rate}));
        Mp3Presets();
        const auto output = dir / "out.mp3";
        ASSERT_EQ(ConvertMovie(MOVIE_REF(source.string()), "out.mp3", output.c_str()), 0);
        ASSERT_EQ(PollToEnd().back().state, STATE_SUCCEEDED);
        const Decoded decoded(output);
        // Where the output has the sound's first sample: the encoder's delay is its own.
        const double start = decoded.SoundFrom(0);
        const auto at = [&](double e) { return start + e - SOUND_START; };
        double after = start + 0.01;
        for (const double e : Events({}))
        {
            EXPECT_NEAR(decoded.ToneFrom(at(e) - 0.8), at(e), 0.045) << "the burst at " << e << " s";
            ExpectUnbroken(decoded, after, at(e) - 0.1);
            after = at(e) + 0.3;
        }
        ExpectUnbroken(decoded, after, at(11.8));
        EXPECT_NEAR(decoded.SoundLength(), at(12), 0.04 + MP2_FRAME) << "as long as its stamps";
    }
}

// The silence before the sound's first sample is what all its first frames show: sound whose stamps all
// start late is silent until its first sample, however uneven they are after it, while the first frame's
// stamp alone out of line, late or early, moves nothing: the sound starts, and each burst comes, as with
// that stamp in line, also where the early stamp comes before the first picture.
TEST_F(MivraTest, TheSilenceBeforeTheSoundIsWhatAllItsFirstFramesShow)
{
    constexpr int64_t OUT_OF_LINE = 60 * TS_TICKS / 1000;
    auto jitter = Jitter(30, 54);
    struct Case
    {
        const char* name;
        std::function<int64_t(size_t, size_t, int64_t)> restamp;
        double late; // s, that the sound starts late by all its stamps
        double soundStart = SOUND_START;
        bool firstAlone = true; // only the first stamp is moved: all as with it in line
    };
    const auto lateFirst = [](size_t n, size_t, int64_t stamp)
    { return n == 0 ? stamp + OUT_OF_LINE : stamp; };
    const auto earlyFirst = [](size_t n, size_t, int64_t stamp)
    { return n == 0 ? stamp - OUT_OF_LINE : stamp; };
    const Case cases[] = {
        {"the first frame's stamp alone 60 ms late", lateFirst, 0},
        {"the first frame's stamp alone 60 ms early", earlyFirst, 0},
        {"the first frame's stamp alone 60 ms early, before the first picture", earlyFirst, 0, 0},
        {"every stamp 1 s late, those after the first up to 30 ms uneven",
         [&](size_t n, size_t, int64_t stamp)
         { return n == 0 ? stamp + TS_TICKS : jitter(stamp + TS_TICKS); },
         1, SOUND_START, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Broadcast broadcast{.soundStart = c.soundStart};
        const auto source = dir / "source.ts";
        ASSERT_TRUE(MakeBroadcast(source, broadcast) && RestampSound(source, c.restamp));
        const auto output = dir / "out.avi";
        ASSERT_EQ(ConvertToSmallVideo(source, output), STATE_SUCCEEDED);
        const Decoded decoded(output);
        const double start = decoded.SoundFrom(0);
        EXPECT_NEAR(start, c.soundStart + c.late, 0.02) << "the silence before the sound";
        ExpectUnbroken(decoded, start, c.late + 1.9);
        std::vector<double> inLine; // from each flash to its burst, with the first stamp in line
        if (c.firstAlone)
        {
            const auto even = dir / "even.ts";
            ASSERT_TRUE(MakeBroadcast(even, broadcast));
            const auto evenOutput = dir / "even.avi";
            ASSERT_EQ(ConvertToSmallVideo(even, evenOutput), STATE_SUCCEEDED);
            const Decoded evenDecoded(evenOutput);
            for (const double e : Events(broadcast))
                inLine.push_back(evenDecoded.ToneFrom(e - 0.8) - evenDecoded.WhiteFrom(e - 0.8));
        }
        const std::vector<double> events = Events(broadcast);
        for (size_t i = 0; i < events.size(); ++i)
        {
            const double e = events[i];
            const double whiteAt = decoded.WhiteFrom(e - 0.8);
            const double toneAt = decoded.ToneFrom(c.late + e - 0.8);
            EXPECT_NEAR(toneAt, whiteAt + c.late, 0.02) << "the burst at " << e << " s";
            if (c.firstAlone)
            {
                EXPECT_NEAR(toneAt - whiteAt, inLine[i], 0.005) << "the burst at " << e << " s, as in line";
            }
        }
    }
}

// At the sound's end a difference counts only where all the frames from it on, 0.1 s of sound or more, show
// it: the last frame's stamp, or the last few, out of line move nothing, so that a mark at the end comes out
// whole where its samples put it; sound lost just before the last 0.15 s still has its silence at the hole.
TEST_F(MivraTest, TheSoundsLastFramesMoveItOnlyWhereTheyAllShowIt)
{
    const auto lateLast = [](size_t n, size_t frames, int64_t stamp)
    { return n + 1 == frames ? stamp + 60 * TS_TICKS / 1000 : stamp; };
    // The stamps of the last second's frames moved by up to 60 ms either way.
    const auto uneven = [](unsigned seed)
    {
        return [seed](const std::filesystem::path& file)
        {
            auto jitter = Jitter(60, seed);
            return RestampSound(file, [&](size_t n, size_t frames, int64_t stamp)
                                { return n + 42 >= frames ? jitter(stamp) : stamp; });
        };
    };
    // Three frames lost, 72 ms, before the last seven.
    const auto lost = [](const std::filesystem::path& file)
    {
        std::string bytes = testsupport::ReadFile(file);
        const int pid = SoundPid(file);
        const size_t frames = SoundFrames(bytes, pid);
        std::vector<size_t> gone;
        size_t frame = 0;
        for (const auto& [at, starts] : TsPackets(bytes, pid))
        {
            frame += starts ? 1 : 0;
            if (frame + 10 > frames && frame + 7 <= frames)
                gone.push_back(at);
        }
        for (auto at = gone.rbegin(); at != gone.rend(); ++at)
            bytes.erase(*at, TS_PACKET);
        testsupport::WriteFile(file, bytes);
        return frames > 10;
    };
    struct Case
    {
        const char* name;
        double mark; // s, a loud mark at the sound's end
        std::function<bool(const std::filesystem::path&)> spoil;
        // s before where the sound's samples end, silent to `holeTo`; both 0 for nowhere
        double holeFrom = 0;
        double holeTo = 0;
    };
    const Case cases[] = {
        {"the last frame's stamp alone 60 ms late", 0.2,
         [&](const auto& file) { return RestampSound(file, lateLast); }},
        {"the last second's stamps up to 60 ms uneven", 0.2, uneven(44)},
        {"the last second's stamps up to 60 ms uneven, other ones", 0.2, uneven(56)},
        {"the last second's stamps up to 60 ms uneven, others again", 0.2, uneven(66)},
        {"sound lost 72 ms before the last 0.17 s", 0.15, lost, 0.23, 0.18},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto source = dir / "source.ts";
        ASSERT_TRUE(MakeBroadcast(source, {.mark = c.mark}));
        // The sound as its samples have it: how long after its first sample the mark starts and ends.
        const Decoded samples(source);
        const double markFrom = samples.ToneFrom(samples.ToneEnd() - c.mark - 0.1) - samples.SoundFrom(0);
        const double markTo = samples.ToneEnd() - samples.SoundFrom(0);
        ASSERT_TRUE(c.spoil(source));
        const auto output = dir / "out.avi";
        ASSERT_EQ(ConvertToSmallVideo(source, output), STATE_SUCCEEDED);
        const Decoded decoded(output);
        const double start = decoded.SoundFrom(0);
        const double end = decoded.ToneEnd();
        EXPECT_NEAR(end - decoded.ToneFrom(start + markFrom - 0.1), markTo - markFrom, 0.002) << "the mark";
        EXPECT_NEAR(end, start + markTo, 0.005) << "where the sound ends";
        const double unbrokenTo = start + (c.holeTo > 0 ? markTo - c.holeFrom : markFrom) - 0.01;
        ExpectUnbroken(decoded, unbrokenTo - 0.5, unbrokenTo);
        if (c.holeTo > 0)
        {
            EXPECT_TRUE(decoded.SilentBetween(start + markTo - c.holeFrom, start + markTo - c.holeTo))
                << "silence at the hole";
        }
    }
}

// Sound decoded in long frames (PCM in blocks of half a second, as some cameras write) whose clock runs too
// fast to be played faster: only what it runs ahead is left out, from a frame's end, so that no silence has
// to go in after it.
TEST_F(MivraTest, SoundInLongFramesThatRunsAheadLosesOnlyWhatItIsAhead)
{
    const auto source = dir / "camera.mkv";
    ASSERT_TRUE(
        Ffmpeg({"-f", "lavfi", "-i", "color=c=0x202020:s=160x120:r=25:d=12", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=48000:samples_per_frame=24000:duration=12.72", "-af",
                "asetpts=PTS/1.06", "-ac", "2", "-c:v", "mpeg2video", "-c:a", "pcm_s16le", source.string()}));
    const auto output = dir / "out.avi";
    ASSERT_EQ(ConvertToSmallVideo(source, output), STATE_SUCCEEDED);
    const StreamEnds ends = ReadStreamEnds(output);
    EXPECT_NEAR(ends.audio, ends.video, 0.05) << "brought back to the pictures' length";
    const Decoded decoded(output);
    EXPECT_LT(decoded.ToneFrom(0), 0.01);
    EXPECT_LT(decoded.LongestSilenceBetween(0.1, 11.8), 0.005) << "silence put in";
}

// Sound that loses a frame or two here and there, as a broadcast recorded with weak reception or a file
// with frames left out does: each loss is short, but they add up. The sound is laid by its time stamps
// however small each loss, so that it runs as long as the source's and the burst of tone at the end comes
// with the white pictures. A recording without losses keeps its sound's length to within a frame.
TEST_F(MivraTest, SoundWithManyShortLossesStaysInStepAndRunsToTheSourcesEnd)
{
    // Dark pictures turning white for 0.2 s at 10 s, and sound silent but for a burst of tone then.
    const std::string pictures =
        "color=c=0x202020:s=160x120:r=25:d=12,drawbox=c=white:t=fill:enable='between(t,10,10.2)'";
    const std::string sound =
        "aevalsrc=exprs='0.125*sin(2*PI*1000*t)*between(t,10,10.2)':s=44100:n=1152:d=12";
    constexpr double FLASH = 10;             // s
    constexpr double FRAME = 1152.0 / 44100; // s, of MP2 sound
    // A broadcast recording less `lost` single packets of its sound, none that starts a PES packet, spread
    // evenly over its first three quarters.
    const auto broadcast = [&](const std::filesystem::path& file, int lost)
    {
        if (!Ffmpeg({"-f", "lavfi", "-i", pictures, "-f", "lavfi", "-i", sound, "-ac", "2", "-c:v",
                     "mpeg2video", "-c:a", "mp2", file.string()}))
            return false;
        const int soundPid =
            std::stoi(Field(testsupport::ProbeFile(file).Stream("audio"), "id"), nullptr, 16);
        std::string bytes = testsupport::ReadFile(file);
        constexpr size_t PACKET = 188;
        std::vector<size_t> candidates;
        for (size_t at = 0; at + PACKET <= bytes.size() * 3 / 4; at += PACKET)
        {
            const auto* p = reinterpret_cast<const uint8_t*>(&bytes[at]);
            if (p[0] == 0x47 && (((p[1] & 0x1f) << 8) | p[2]) == soundPid && !(p[1] & 0x40))
                candidates.push_back(at);
        }
        if (candidates.size() < static_cast<size_t>(lost) * 2)
            return false;
        for (int i = lost - 1; i >= 0; --i)
            bytes.erase(candidates[i * candidates.size() / lost], PACKET);
        testsupport::WriteFile(file, bytes);
        return true;
    };
    // Matroska whose sound leaves out one frame in `every` (none for 0), the others keeping their stamps.
    const auto sparse = [&](const std::filesystem::path& file, int every)
    {
        std::vector<std::string> arguments = {"-f",  "lavfi", "-i", pictures, "-f",         "lavfi", "-i",
                                              sound, "-ac",   "2",  "-c:v",   "mpeg2video", "-c:a",  "mp2"};
        if (every > 0)
            arguments.insert(arguments.end(), {"-af", "aselect=not(eq(mod(n\\," + std::to_string(every) +
                                                          ")\\," + std::to_string(every / 2) + "))"});
        arguments.push_back(file.string());
        return Ffmpeg(arguments);
    };
    struct Case
    {
        const char* name;
        const char* file;
        std::function<bool(const std::filesystem::path&)> make;
        double tolerance; // s, of the sound's length
    };
    const Case cases[] = {
        {"a broadcast without losses", "clean.ts", [&](const auto& file) { return broadcast(file, 0); },
         FRAME},
        {"a broadcast less 20 packets of sound", "lost20.ts",
         [&](const auto& file) { return broadcast(file, 20); }, 0.15},
        {"a broadcast less 30 packets of sound", "lost30.ts",
         [&](const auto& file) { return broadcast(file, 30); }, 0.15},
        {"a broadcast less 50 packets of sound", "lost50.ts",
         [&](const auto& file) { return broadcast(file, 50); }, 0.15},
        {"Matroska without losses", "clean.mkv", [&](const auto& file) { return sparse(file, 0); }, FRAME},
        {"Matroska less one sound frame in 30", "sparse30.mkv",
         [&](const auto& file) { return sparse(file, 30); }, 0.15},
        {"Matroska less one sound frame in 10", "sparse10.mkv",
         [&](const auto& file) { return sparse(file, 10); }, 0.15},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto source = dir / c.file;
        ASSERT_TRUE(c.make(source));
        const auto probe = testsupport::ProbeFile(source);
        const double soundLength = ReadStreamEnds(source).audio - std::stod(probe.format.at("start_time"));
        ConsolePresets();
        SetVideo(1000, 160, 120, 25.0);
        const auto output = dir / (std::string(c.file) + ".avi");
        ASSERT_EQ(ConvertMovie(MOVIE_REF(source.string()), "out.avi", output.c_str()), 0);
        const int32_t state = PollToEnd().back().state;
        EXPECT_EQ(state, STATE_SUCCEEDED);
        if (state != STATE_SUCCEEDED)
            continue;
        EXPECT_NEAR(ReadStreamEnds(output).audio, soundLength, c.tolerance);
        const Decoded decoded(output);
        const double whiteAt = decoded.WhiteFrom(FLASH - 0.8);
        EXPECT_NEAR(whiteAt, FLASH, 0.05);
        EXPECT_NEAR(decoded.ToneFrom(FLASH - 0.8), whiteAt, 0.1) << "the burst comes with the flash";
    }
}

namespace
{

// The broadcast's sound stamps moved by up to `ms` either way at random, the first stamp too unless
// `firstInLine`.
std::function<bool(const std::filesystem::path&)> JitterSound(int ms, unsigned seed, bool firstInLine)
{
    return [=](const std::filesystem::path& file)
    {
        auto jitter = Jitter(ms, seed);
        return RestampSound(file, [&](size_t n, size_t, int64_t stamp)
                            { return n == 0 && firstInLine ? stamp : jitter(stamp); });
    };
}

// The broadcast's sound stamps from `at` s of its pictures on `ms` earlier (later where negative), the
// difference coming over `frames` frames.
std::function<bool(const std::filesystem::path&)> StepSound(double at, double ms, int frames)
{
    return [=](const std::filesystem::path& file)
    {
        int64_t first = 0;
        size_t from = SIZE_MAX;
        return RestampSound(file,
                            [&](size_t n, size_t, int64_t stamp) -> int64_t
                            {
                                first = n == 0 ? stamp : first;
                                if (from == SIZE_MAX &&
                                    SOUND_START + static_cast<double>(stamp - first) / TS_TICKS >= at)
                                    from = n;
                                if (from == SIZE_MAX)
                                    return stamp;
                                const double part = std::min(1.0, static_cast<double>(n - from + 1) / frames);
                                return stamp - std::llround(ms * part * TS_TICKS / 1000);
                            });
    };
}

// The broadcast's sound stamps from `from` s of its pictures on, every `every` s, `frames` frames' worth
// `ms` later (earlier where negative), the frames after them in line again.
std::function<bool(const std::filesystem::path&)> BurstSound(double from, double every, int frames, double ms)
{
    return [=](const std::filesystem::path& file)
    {
        int64_t first = 0;
        double next = from;
        int late = 0; // frames of the burst under way still to come
        return RestampSound(file,
                            [&](size_t n, size_t, int64_t stamp) -> int64_t
                            {
                                first = n == 0 ? stamp : first;
                                if (SOUND_START + static_cast<double>(stamp - first) / TS_TICKS >= next)
                                {
                                    late = frames;
                                    next += every;
                                }
                                if (late == 0)
                                    return stamp;
                                --late;
                                return stamp + std::llround(ms * TS_TICKS / 1000);
                            });
    };
}

// One of the broadcast's sound stamps in `every`, from the middle of the first `every` frames on, `ms` later
// (earlier where negative), the others in line.
std::function<bool(const std::filesystem::path&)> OutlyingSound(int every, double ms)
{
    return [=](const std::filesystem::path& file)
    {
        return RestampSound(file,
                            [&](size_t n, size_t, int64_t stamp) {
                                return n % every == static_cast<size_t>(every / 2)
                                           ? stamp + std::llround(ms * TS_TICKS / 1000)
                                           : stamp;
                            });
    };
}

// The broadcast's first sound stamps moved by `ms` each (later where positive), the others in line.
std::function<bool(const std::filesystem::path&)> MoveFirstSound(std::vector<double> ms)
{
    return [=](const std::filesystem::path& file)
    {
        return RestampSound(file,
                            [&](size_t n, size_t, int64_t stamp) {
                                return n < ms.size() ? stamp + std::llround(ms[n] * TS_TICKS / 1000) : stamp;
                            });
    };
}

// The broadcast spoilt by each of `spoils` in turn.
std::function<bool(const std::filesystem::path&)>
Spoilt(std::vector<std::function<bool(const std::filesystem::path&)>> spoils)
{
    return [=](const std::filesystem::path& file)
    { return std::all_of(spoils.begin(), spoils.end(), [&](const auto& spoil) { return spoil(file); }); };
}

// `count` single TS packets of the sound of broadcast `b` lost, none that starts a PES packet, spread evenly
// between its events and away from them, so that each burst comes whole.
std::function<bool(const std::filesystem::path&)> LoseSound(int count, const Broadcast& b = {})
{
    return [=](const std::filesystem::path& file)
    {
        std::string bytes = testsupport::ReadFile(file);
        std::vector<size_t> candidates;
        size_t frame = 0;
        for (const auto& [at, starts] : TsPackets(bytes, SoundPid(file)))
        {
            frame += starts ? 1 : 0;
            const double time =
                b.soundStart + PictureTime(b, static_cast<double>(frame) * (1152.0 / b.sampleRate));
            const double sinceEvent = std::fmod(time + (b.eventEvery - b.firstEvent), b.eventEvery);
            // From 0.5 s after an event to 0.7 s before the next.
            if (!starts && sinceEvent > 0.5 && sinceEvent < b.eventEvery - 3 + 2.3)
                candidates.push_back(at);
        }
        if (candidates.size() < static_cast<size_t>(count) * 2)
            return false;
        for (int i = count - 1; i >= 0; --i)
            bytes.erase(candidates[(2 * i + 1) * candidates.size() / (2 * count)], TS_PACKET);
        testsupport::WriteFile(file, bytes);
        return true;
    };
}

// A broadcast made of `parts` joined byte for byte, each made as MakeBroadcast makes it.
bool JoinBroadcasts(const std::filesystem::path& file, const std::vector<Broadcast>& parts)
{
    std::string bytes;
    for (size_t i = 0; i < parts.size(); ++i)
    {
        const auto part = file.parent_path() / ("part" + std::to_string(i) + ".ts");
        if (!MakeBroadcast(part, parts[i]))
            return false;
        bytes += testsupport::ReadFile(part);
    }
    testsupport::WriteFile(file, bytes);
    return true;
}

// The events of `parts` joined, each part's pictures after the last's.
std::vector<double> JoinedEvents(const std::vector<Broadcast>& parts)
{
    std::vector<double> events;
    double start = 0;
    for (const Broadcast& part : parts)
    {
        for (const double e : Events(part))
            events.push_back(start + e);
        start += part.length;
    }
    return events;
}

// How the tone's speed keeps to what it should be in the 1 s blocks between `breaks` (bursts, joins and
// holes, from and to, s): `speeds` holds, from each change of the source (s) on, the speed it should settle
// at.
struct SpeedBlocks
{
    struct Block
    {
        double from;
        double speed;
    };
    std::vector<Block> blocks;

    SpeedBlocks(const Decoded& decoded, double from, const std::vector<double>& breaks, double end)
        : SpeedBlocks(decoded, from, Spans(breaks), end)
    {
    }
    SpeedBlocks(const Decoded& decoded, double from, std::vector<std::pair<double, double>> breaks,
                double end)
    {
        breaks.emplace_back(end + 0.1, end + 0.1);
        std::sort(breaks.begin(), breaks.end());
        for (const auto& [next, over] : breaks)
        {
            for (double at = from; at + 1 <= next - 0.1; at += 1)
                blocks.push_back({at, decoded.SpeedBetween(at, at + 1)});
            from = std::max(from, over + 0.3);
        }
    }

    // Breaks at points, each as a span of its own.
    static std::vector<std::pair<double, double>> Spans(const std::vector<double>& points)
    {
        std::vector<std::pair<double, double>> spans;
        for (const double p : points)
            spans.emplace_back(p, p);
        return spans;
    }

    // After each change: at most `settle` blocks more than half a percent off, and, unless the speed should
    // turn back itself (`turning`), the speed turning back at most once (by more than 0.2 % each way). A
    // `curve` (from the output's time to the speed there) stands for speeds that change all the time.
    void ExpectSettled(const std::vector<std::pair<double, double>>& speeds,
                       const std::function<double(double)>& curve = nullptr, bool turning = false,
                       int settle = 3) const
    {
        for (size_t c = 0; c < speeds.size(); ++c)
        {
            const double until = c + 1 < speeds.size() ? speeds[c + 1].first : INFINITY;
            int off = 0;
            int turns = 0;
            int heading = 0; // up, down, or not yet either
            double turn = NAN;
            std::string seen;
            for (const Block& block : blocks)
            {
                if (block.from < speeds[c].first || block.from >= until)
                    continue;
                seen += Seen(block);
                const double expected = curve ? curve(block.from + 0.5) : speeds[c].second;
                off += std::abs(block.speed - expected) > 0.005 ? 1 : 0;
                if (std::isnan(turn))
                    turn = block.speed;
                const int now = block.speed > turn + 0.002 ? 1 : block.speed < turn - 0.002 ? -1 : 0;
                if (now != 0 && now == -heading)
                    ++turns;
                if (now != 0)
                    heading = now;
                if (now != 0 || block.speed * heading > turn * heading)
                    turn = block.speed;
            }
            EXPECT_LE(off, settle) << "blocks off "
                                   << (curve ? "the curve" : std::to_string(speeds[c].second)) << " after "
                                   << speeds[c].first << " s:" << seen;
            if (!turning)
            {
                EXPECT_LE(turns, 1) << "turns after " << speeds[c].first << " s:" << seen;
            }
        }
    }

    // After each change, at most three blocks on the other side of the sound's own pitch (the speed 1) from
    // where the drift has it, by more than 0.1 %: a take-up the wrong way. Where the speed should be within
    // that of 1 either side will do.
    void ExpectOnTheDriftsSide(const std::vector<std::pair<double, double>>& speeds,
                               const std::function<double(double)>& curve = nullptr) const
    {
        for (size_t c = 0; c < speeds.size(); ++c)
        {
            const double until = c + 1 < speeds.size() ? speeds[c + 1].first : INFINITY;
            int wrong = 0;
            std::string seen;
            for (const Block& block : blocks)
            {
                if (block.from < speeds[c].first || block.from >= until)
                    continue;
                seen += Seen(block);
                const double drift = (curve ? curve(block.from + 0.5) : speeds[c].second) - 1;
                if (std::abs(drift) > SIDE && (block.speed - 1) * std::copysign(1.0, drift) < -SIDE)
                    ++wrong;
            }
            EXPECT_LE(wrong, 3) << "blocks past the sound's own pitch, the wrong way, after "
                                << speeds[c].first << " s:" << seen;
        }
    }

private:
    static constexpr double SIDE = 0.001;

    static std::string Seen(const Block& block)
    {
        return " " + std::to_string(block.from).substr(0, 5) + ":" + std::to_string(block.speed).substr(0, 6);
    }
};

enum class Breaks
{
    None,     // the tone runs on unbroken between the bursts
    Losses,   // silence goes in where packets are lost, one for each
    CutsOnly, // sound may be left out, but no silence goes in
    Any,      // the source breaks the tone itself (frames left out)
};

struct SpeedCase
{
    std::string name{};
    Broadcast broadcast{};
    std::function<bool(const std::filesystem::path&)> spoil{}; // or null
    // From each change of the source (s) on, the speed the tone should settle at, against its own pitch.
    std::vector<std::pair<double, double>> speeds{};
    double inStep = 0; // s, from the flash to the burst at every event
    // s, from the flash to the burst at every event from `closeFrom` s on; 0 for no such check
    double close = 0;
    double closeFrom = 0;
    Breaks breaks = Breaks::None;
    int lost = 0; // packets
    // Of them, how many may show too little when their silence is due, and go in with the next difference.
    int unseen = 0;
    int settleBlocks = 3;    // after each change, blocks more than half a percent off the speed
    bool sameAsEven = false; // decodes sample for sample as the broadcast with even stamps
    // s, from where the sound starts with even stamps to where it starts; 0 for no such check
    double startAsEven = 0;
    int holes = 0; // stretches of sound the source leaves out, stamps and all: each may have its silence
    // The clock's rate turns back and crosses the sound's own pitch itself, so that the speed may too.
    bool rateTurns = false;
    // A source joined from these parts in place of the broadcast, and where they meet (s).
    std::vector<Broadcast> parts{};
    std::vector<double> joins{};
};

std::vector<SpeedCase> SpeedCases()
{
    constexpr double ALLOWANCE = 0.04; // s
    const Broadcast minute{.length = 60};
    // Three recordings joined, the clock 5 s back at each join; the first two run on 12 ms past the next
    // one's first sound, so that the sound lies 12 ms ahead of its stamps after the first join and 24 ms
    // after the second. The later parts' sound starts well after their pictures, so that the pictures
    // carry the clock across each join.
    const std::vector<Broadcast> joined = {
        {.length = 19.92, .soundStart = 0, .soundLength = 20.064},
        {.length = 0.96, .soundStart = 0.132, .offset = 14.92, .soundLength = 0.984},
        {.length = 39.12, .soundStart = 0.144, .offset = 10.88},
    };
    const auto drift = [&](const char* name, double rate, double close)
    {
        return SpeedCase{.name = name,
                         .broadcast = {.length = 60, .rate = rate},
                         .speeds = {{0, rate}},
                         .inStep = ALLOWANCE + 0.005,
                         .close = close,
                         .closeFrom = rate > 1.01 || rate < 0.99     ? 2.0
                                      : rate > 1.005 || rate < 0.995 ? 5.0
                                                                     : 11.0};
    };
    const auto step = [&](const char* name, double ms, int frames)
    {
        return SpeedCase{.name = name,
                         .broadcast = minute,
                         .spoil = StepSound(20.5, ms, frames),
                         .speeds = {{0, 1}, {20.5, 1}},
                         .inStep = 0.005};
    };
    const auto uneven = [&](const char* name, int ms, unsigned seed, bool firstInLine)
    {
        return SpeedCase{.name = name,
                         .broadcast = minute,
                         .spoil = JitterSound(ms, seed, firstInLine),
                         .speeds = {{0, 1}},
                         .inStep = firstInLine ? 0.005 : ALLOWANCE + 0.005,
                         .sameAsEven = firstInLine};
    };
    const auto lossy = [&](const char* name, int ms, int unseen)
    {
        return SpeedCase{.name = name,
                         .broadcast = minute,
                         .spoil = [ms](const auto& file)
                         { return JitterSound(ms, 1, true)(file) && LoseSound(50)(file); },
                         .speeds = {{0, 1}},
                         .inStep = ALLOWANCE + 0.005,
                         .breaks = Breaks::Losses,
                         .lost = 50,
                         .unseen = unseen};
    };
    // The sound stops for `seconds` at `at` s and resumes, its stamps jumping with it.
    const auto hole = [&](const char* name, double rate, double length, double at, double seconds)
    {
        return SpeedCase{.name = name,
                         .broadcast = {.length = length, .rate = rate, .holeAt = at, .holeLength = seconds},
                         .speeds = {{0, rate}, {at + seconds, rate}},
                         .inStep = ALLOWANCE + 0.005,
                         .holes = 1};
    };
    // Matroska at 44.1 kHz, one sound frame in `every` left out: a hole of a frame in its stamps each time,
    // with no loss to tell of it.
    const auto sparse = [&](const char* name, int every)
    {
        const Broadcast broadcast{.length = 40, .sampleRate = 44100, .leaveOut = every, .matroska = true};
        return SpeedCase{
            .name = name,
            .broadcast = broadcast,
            .speeds = {{0, 1}},
            .inStep = ALLOWANCE + 0.005,
            .breaks = Breaks::Any,
            .holes =
                static_cast<int>(SoundSamplesLength(broadcast) * broadcast.sampleRate / 1152 / every) + 1};
    };
    // Every 20 s from 3 s, ten frames' stamps 80 ms late, then back in line.
    const auto bursts = [&](const char* name, double rate)
    {
        return SpeedCase{.name = name,
                         .broadcast = {.length = 100, .rate = rate},
                         .spoil = BurstSound(3, 20, 10, 80),
                         .speeds = {{0, rate}},
                         .inStep = rate == 1 ? 0.005 : ALLOWANCE + 0.005,
                         .close = rate == 1 ? 0 : 0.008,
                         .closeFrom = 5};
    };
    // A clock off by `rate` whose stamps lie up to `ms` either way of it, 50 packets of its sound lost.
    const auto lossyDrift = [&](const char* name, double rate, int ms, int settle)
    {
        const Broadcast broadcast{.length = 60, .rate = rate};
        return SpeedCase{.name = name,
                         .broadcast = broadcast,
                         .spoil = Spoilt({JitterSound(ms, 1, true), LoseSound(50, broadcast)}),
                         .speeds = {{0, rate}},
                         .inStep = ALLOWANCE + 0.005,
                         .breaks = Breaks::Losses,
                         .lost = 50,
                         .settleBlocks = settle};
    };
    // Events far apart, so that losses spread over the whole file; frames of 627 bytes, so that each lost
    // packet takes the same two frames with it.
    const Broadcast spread{
        .length = 40, .firstEvent = 10, .sampleRate = 44100, .eventEvery = 15, .soundBitRate = 192};
    return {
        {.name = "a step of 24 ms in two parts a second apart",
         .broadcast = minute,
         .spoil = [](const auto& file) { return StepSound(20, 12, 1)(file) && StepSound(21, 12, 1)(file); },
         .speeds = {{0, 1}, {20, 1}, {21, 1}},
         .inStep = 0.005},
        {.name = "the same step from three recordings joined",
         .broadcast = {.length = 60, .soundStart = 0},
         .speeds = {{0, 1}, {19.92, 1}, {20.88, 1}},
         .inStep = ALLOWANCE + 0.005,
         .parts = joined,
         .joins = {19.92, 20.88}},
        step("a step of 24 ms at once", 24, 1),
        step("a step of 36 ms at once, later", -36, 1),
        step("a step of 24 ms over two frames", 24, 2),
        step("a step of 30 ms over five frames, later", -30, 5),
        step("a step of 36 ms over ten frames", 36, 10),
        uneven("stamps up to 60 ms uneven, the first too", 60, 21, false),
        uneven("stamps up to 60 ms uneven, the first too, others", 60, 14, false),
        uneven("stamps up to 60 ms uneven, the first too, others again", 60, 3, false),
        uneven("stamps up to 30 ms uneven, the first in line", 30, 1, true),
        uneven("stamps up to 60 ms uneven, the first in line", 60, 1, true),
        lossy("stamps up to 30 ms uneven and 50 packets lost", 30, 0),
        // A frame lost among stamps 60 ms uneven may show less than half the allowance when its silence is
        // due, the frames after it too few and too scattered before the next loss.
        lossy("stamps up to 60 ms uneven and 50 packets lost", 60, 1),
        drift("a sound clock 0.2 % fast", 1.002, 0.008),
        drift("a sound clock 0.2 % slow", 0.998, 0.008),
        drift("a sound clock 1 % fast", 1.01, 0.008),
        drift("a sound clock 1 % slow", 0.99, 0.008),
        drift("a sound clock 4 % fast", 1.04, 0.015),
        drift("a sound clock 4 % slow", 0.96, 0.015),
        {.name = "a sound clock 1 % fast for 20 s, then 1 % slow",
         .broadcast = {.length = 60, .rate = 1.01, .changeAt = 20, .laterRate = 0.99},
         .speeds = {{0, 1.01}, {20, 0.99}},
         .inStep = ALLOWANCE + 0.005,
         .close = 0.008,
         .closeFrom = 5},
        {.name = "a step of 24 ms on a sound clock 1 % fast",
         .broadcast = {.length = 60, .rate = 1.01},
         .spoil = StepSound(30.5, 24, 1),
         .speeds = {{0, 1.01}, {30.5, 1.01}},
         .inStep = ALLOWANCE + 0.005},
        // Under stamps this uneven the trend is sure of the drift only once it has made the allowance, some
        // 6 s in, and takes it up over half a minute; until then, what runs ahead past it is left out.
        {.name = "a sound clock 1 % fast, its stamps up to 60 ms uneven",
         .broadcast = {.length = 90, .rate = 1.01},
         .spoil = JitterSound(60, 7, true),
         .speeds = {{0, 1.01}},
         .inStep = ALLOWANCE + 0.005,
         .breaks = Breaks::CutsOnly,
         .settleBlocks = 4},
        // Faster than the speed may change: its own pitch, and what runs ahead left out.
        {.name = "a sound clock 8 % fast",
         .broadcast = {.length = 60, .rate = 1.08},
         .speeds = {{0, 1}},
         .inStep = ALLOWANCE + 0.005,
         .breaks = Breaks::CutsOnly},
        // A hole is a level on the same slope, however long: the speed goes on at the clock's rate after it.
        hole("a hole of 5 s in a sound clock 2 % slow", 0.98, 180, 60, 5),
        hole("a hole of 5 s in a sound clock 2 % fast", 1.02, 120, 40, 5),
        hole("a hole of 2 s in a sound clock 2 % slow", 0.98, 90, 60, 2),
        hole("a hole of 1 s in a sound clock 2 % slow", 0.98, 90, 60, 1),
        hole("a hole of 1 s in a sound clock 2 % slow, 20 s in", 0.98, 60, 20, 1),
        // Losses, frames left out and outlying stamps, however often they come, start no change of speed.
        {.name = "100 single packets lost in 40 s of sound at 44.1 kHz",
         .broadcast = spread,
         .spoil = LoseSound(100, spread),
         .speeds = {{0, 1}},
         .inStep = ALLOWANCE + 0.005,
         .breaks = Breaks::Losses,
         .lost = 100},
        sparse("one sound frame in 40 left out, in Matroska", 40),
        sparse("one sound frame in 30 left out, in Matroska", 30),
        {.name = "one stamp in ten 200 ms late and 20 packets lost",
         .broadcast = minute,
         .spoil = Spoilt({OutlyingSound(10, 200), LoseSound(20)}),
         .speeds = {{0, 1}},
         .inStep = ALLOWANCE + 0.005,
         .breaks = Breaks::Losses,
         .lost = 20},
        {.name = "stamps up to 10 ms uneven, one in ten half a second early, and 20 packets lost",
         .broadcast = minute,
         .spoil = Spoilt({JitterSound(10, 1, true), OutlyingSound(10, -500), LoseSound(20)}),
         .speeds = {{0, 1}},
         .inStep = ALLOWANCE + 0.005,
         .breaks = Breaks::Losses,
         .lost = 20},
        // A burst of late stamps that comes back in line is neither a step nor a change of rate.
        bursts("ten frames' stamps 80 ms late every 20 s", 1),
        bursts("ten frames' stamps 80 ms late every 20 s on a sound clock 1 % fast", 1.01),
        // A drift under uneven stamps and losses is followed at its rate.
        lossyDrift("a sound clock 1 % fast, its stamps up to 30 ms uneven and 50 packets lost", 1.01, 30, 3),
        // Sure of its rate only some 8 s in.
        lossyDrift("a sound clock 1 % slow, its stamps up to 30 ms uneven and 50 packets lost", 0.99, 30, 5),
        // The rate is carried across a step, whatever the scatter of the stamps about it.
        {.name = "a step of 36 ms on a sound clock 1 % fast, its stamps up to 60 ms uneven",
         .broadcast = {.length = 60, .rate = 1.01},
         .spoil = Spoilt({StepSound(30.5, 36, 1), JitterSound(60, 7, true)}),
         .speeds = {{0, 1.01}, {30.5, 1.01}},
         .inStep = ALLOWANCE + 0.005,
         .breaks = Breaks::CutsOnly,
         .settleBlocks = 4},
        // Until the rate is sure, what runs ahead is left out; no silence goes in.
        {.name = "a sound clock 4 % fast, its stamps up to 60 ms uneven",
         .broadcast = {.length = 60, .rate = 1.04},
         .spoil = JitterSound(60, 1, true),
         .speeds = {{0, 1.04}},
         .inStep = ALLOWANCE + 0.005,
         .breaks = Breaks::CutsOnly},
        // A rate that changes slowly and all the time is followed as it goes.
        {.name = "a sound clock that runs steadily faster, from right to 1 % fast over 2 minutes",
         .broadcast = {.length = 150, .rateAt = [](double t) { return 1 + 0.01 * std::min(t / 120, 1.0); }},
         .speeds = {{0, 1}},
         .inStep = ALLOWANCE + 0.005},
        {.name = "a sound clock 0.5 % fast and slow by turns, over a minute",
         .broadcast = {.length = 120,
                       .rateAt = [](double t) { return 1 + 0.005 * std::sin(2 * M_PI * t / 60); }},
         .speeds = {{0, 1}},
         .inStep = ALLOWANCE + 0.005,
         .rateTurns = true},
        // Where the sound starts is where its first frames agree, also where most of them lie late.
        {.name = "the first nine stamps up to 60 ms uneven, the others even",
         .broadcast = {.length = 10},
         .spoil = MoveFirstSound({-21, 58, 55, 50, 35, 45, -60, 15, -30}),
         .speeds = {{0, 1}},
         .inStep = 0.02,
         .startAsEven = 0.02},
    };
}

void PrintTo(const SpeedCase& c, std::ostream* out)
{
    *out << c.name;
}

class SoundSpeedTest : public MivraTest, public ::testing::WithParamInterface<SpeedCase>
{
};

} // namespace

// The sound is played faster or slower only as the trend of its stamps over seconds shows its clock to run:
// a clock that runs fast or slow, or at a rate that changes slowly, is played at its rate, so that each burst
// comes with its flash and, after each change, the tone is at most three seconds more than half a percent off
// that rate, turning back at most once, and never plays on the other side of its own pitch from it; a step,
// at once or over a few frames, a hole, stamps moved at random or for a moment, and what lost packets or
// frames left out leave keep the tone at its pitch, left standing, filled with silence or left out as before.
// Silence goes in only where sound is missing, once for each stretch of it at most.
TEST_P(SoundSpeedTest, TheSpeedFollowsTheTrendOfTheStampsAlone)
{
    const SpeedCase& c = GetParam();
    const auto source = dir / (c.broadcast.matroska ? "source.mkv" : "source.ts");
    ASSERT_TRUE(c.parts.empty() ? MakeBroadcast(source, c.broadcast) && (!c.spoil || c.spoil(source))
                                : JoinBroadcasts(source, c.parts));
    // Each stretch the decoder cannot use may have its silence.
    const int broken = c.lost > 0 ? BrokenStretches(source) : 0;
    ASSERT_GE(broken, 0);
    const auto output = dir / "out.avi";
    ASSERT_EQ(ConvertToSmallVideo(source, output), STATE_SUCCEEDED);
    const Decoded decoded(output);
    const double length = c.broadcast.length;
    const std::vector<double> events = c.parts.empty() ? Events(c.broadcast) : JoinedEvents(c.parts);
    for (const double e : events)
    {
        const double whiteAt = decoded.WhiteFrom(e - 0.8);
        const double toneAt = decoded.ToneFrom(e - 0.8);
        EXPECT_NEAR(whiteAt, e, 0.05);
        EXPECT_NEAR(toneAt, whiteAt, c.close > 0 && e >= c.closeFrom ? c.close : c.inStep)
            << "the burst comes with the flash at " << e << " s";
    }
    std::vector<double> points = events;
    points.insert(points.end(), c.joins.begin(), c.joins.end());
    std::vector<std::pair<double, double>> breaks = SpeedBlocks::Spans(points);
    if (c.broadcast.holeLength > 0)
        breaks.emplace_back(c.broadcast.holeAt, c.broadcast.holeAt + c.broadcast.holeLength);
    std::sort(breaks.begin(), breaks.end());
    const double soundStart = c.broadcast.soundStart;
    if (c.breaks == Breaks::None)
    {
        // From the sound's first sample, wherever its first stamps put it.
        double after = decoded.SoundFrom(0) + 0.01;
        for (const auto& [from, to] : breaks)
        {
            ExpectUnbroken(decoded, after, from - 0.1);
            after = to + 0.3;
        }
        ExpectUnbroken(decoded, after, length - 0.2);
    }
    if (c.breaks == Breaks::Losses)
    {
        EXPECT_GE(decoded.SilencesBetween(soundStart + 0.2, length - 0.2, 0.02), c.lost - c.unseen)
            << "a silence for each loss";
    }
    if (c.breaks == Breaks::CutsOnly)
    {
        EXPECT_LT(decoded.LongestSilenceBetween(soundStart + 0.2, length - 0.2), 0.005) << "silence put in";
    }
    // Silence goes in only where sound is missing, and once for each stretch at most.
    EXPECT_LE(decoded.SilencesBetween(soundStart + 0.2, length - 0.2, 0.01), c.holes + broken)
        << "silences, for " << c.holes << " holes and " << broken << " stretches the decoder cannot use";
    // Against the pictures' clock, which the output keeps.
    const std::function<double(double)> curve = c.broadcast.rateAt ? [&](double t)
    { return c.broadcast.rateAt(t - soundStart); }
                                                                   : std::function<double(double)>();
    const SpeedBlocks blocks(decoded, soundStart + 0.3, breaks, length - 0.2);
    blocks.ExpectSettled(c.speeds, curve, c.rateTurns, c.settleBlocks);
    if (!c.rateTurns)
        blocks.ExpectOnTheDriftsSide(c.speeds, curve);
    if (c.sameAsEven || c.startAsEven > 0)
    {
        const auto even = dir / "even.ts";
        ASSERT_TRUE(MakeBroadcast(even, c.broadcast));
        const auto evenOutput = dir / "even.avi";
        ASSERT_EQ(ConvertToSmallVideo(even, evenOutput), STATE_SUCCEEDED);
        const Decoded evenDecoded(evenOutput);
        if (c.sameAsEven)
        {
            EXPECT_TRUE(decoded.SameSoundAs(evenDecoded)) << "sample for sample as with even stamps";
        }
        if (c.startAsEven > 0)
        {
            EXPECT_NEAR(decoded.SoundFrom(0), evenDecoded.SoundFrom(0), c.startAsEven)
                << "where the sound starts, against even stamps";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, SoundSpeedTest, ::testing::ValuesIn(SpeedCases()),
                         [](const ::testing::TestParamInfo<SpeedCase>& info)
                         {
                             std::string name;
                             for (const char ch : info.param.name)
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

// A sound clock 4 % fast, its stereo sound at 48 kHz joined to more of the same clock in mono at 44.1 kHz,
// where a second of speed has most of it still to go: the resampler set up anew for the mono sound goes on
// at the speed under way, so that the tone keeps the clock's rate on both sides of the join and each burst
// comes with its flash.
TEST_F(MivraTest, TheSpeedUnderWayGoesOnWhereTheSoundChangesItsRateAndLayout)
{
    constexpr double rate = 1.04;
    constexpr double join = 21.36; // s
    const std::vector<Broadcast> parts = {
        {.length = join, .rate = rate},
        {.length = 40 - join,
         .rate = rate,
         .soundStart = 0,
         .offset = join,
         .sampleRate = 44100,
         .channels = 1},
    };
    const auto source = dir / "joined.ts";
    ASSERT_TRUE(JoinBroadcasts(source, parts));
    const auto output = dir / "out.avi";
    ASSERT_EQ(ConvertToSmallVideo(source, output), STATE_SUCCEEDED);
    const Decoded decoded(output);
    const std::vector<double> events = JoinedEvents(parts);
    // Once the drift is taken up, each burst comes with its flash as close as the clock's even stamps allow.
    constexpr double SETTLED = 5; // s
    for (const double e : events)
    {
        const double whiteAt = decoded.WhiteFrom(e - 0.8);
        EXPECT_NEAR(whiteAt, e, 0.05);
        EXPECT_NEAR(decoded.ToneFrom(e - 0.8), whiteAt, e < SETTLED ? 0.045 : 0.015)
            << "the burst comes with the flash at " << e << " s";
    }
    std::vector<double> breaks = events;
    breaks.push_back(join);
    std::sort(breaks.begin(), breaks.end());
    double after = SOUND_START + 0.01;
    for (const double b : breaks)
    {
        ExpectUnbroken(decoded, after, b - 0.1);
        after = b + 0.3;
    }
    ExpectUnbroken(decoded, after, 39.8);
    // The join changes nothing of the clock's rate: the tone stays at it on both sides.
    const SpeedBlocks blocks(decoded, SOUND_START + 0.3, breaks, 39.8);
    blocks.ExpectSettled({{0, rate}});
    for (const SpeedBlocks::Block& block : blocks.blocks)
    {
        if (block.from >= SETTLED)
        {
            EXPECT_NEAR(block.speed, rate, 0.005) << "the second from " << block.from << " s";
        }
    }
}
