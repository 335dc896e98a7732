// Conversion beside the ffmpeg command doing the same work in the same run: a 30 s 640x360 clip and a 10 s
// 1280x720 30 fps clip to the console's video, and 5 minutes of CD audio to MP3; and a source the caller
// names.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "media/ripper/WavData.h"
#include "platform/mivra/Mivra.h"

namespace
{

namespace fs = std::filesystem;
using namespace platform::mivra;

int Run(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        const int devNull = open("/dev/null", O_RDWR);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The source clips and the console video made of each: the small clip keeps its size and rate, the large
// one gets the program's own default size and rate.
struct ClipKind
{
    int width;
    int height;
    int rate;
    int seconds;
    const char* layout;
    int outputWidth;
    int outputHeight;
    int outputRate;
};

constexpr ClipKind CLIP_KINDS[] = {
    {640, 360, 25, 30, "yuv420p", 640, 360, 25},
    {640, 360, 25, 30, "yuv444p", 640, 360, 25},
    {1280, 720, 30, 10, "yuv420p", 848, 480, 25},
};

std::string Size(const ClipKind& kind)
{
    return std::to_string(kind.width) + "x" + std::to_string(kind.height);
}

std::string OutputSize(const ClipKind& kind)
{
    return std::to_string(kind.outputWidth) + "x" + std::to_string(kind.outputHeight);
}

// A folder of the run's own, the encoder filter registered in it, and the source files.
struct Fixture
{
    Fixture()
    {
        std::string pattern = (fs::temp_directory_path() / "galdric-bench-XXXXXX").string();
        dir = mkdtemp(pattern.data());
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        plugin = dlopen(MIVRASINK_PATH, RTLD_NOW | RTLD_LOCAL);
        auto reg = plugin ? reinterpret_cast<int32_t (*)()>(dlsym(plugin, "DllRegisterServer")) : nullptr;
        ok = reg && reg() == 0;
        // Camera and phone video is 4:2:0; for the test picture the encoder would choose 4:4:4, which is
        // converted too, as the harder case.
        for (const ClipKind& kind : CLIP_KINDS)
        {
            const std::string seconds = std::to_string(kind.seconds);
            ok = ok && Run({"ffmpeg",
                            "-v",
                            "error",
                            "-y",
                            "-f",
                            "lavfi",
                            "-i",
                            "testsrc=size=" + Size(kind) + ":rate=" + std::to_string(kind.rate) +
                                ":duration=" + seconds,
                            "-f",
                            "lavfi",
                            "-i",
                            "sine=frequency=440:sample_rate=44100:duration=" + seconds,
                            "-ac",
                            "2",
                            "-c:v",
                            "libx264",
                            "-pix_fmt",
                            kind.layout,
                            "-c:a",
                            "aac",
                            Clip(kind).string()}) == 0;
        }
        ok = ok && Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=440:sample_rate=44100:duration=300", "-ac", "2", "-c:a", "pcm_s16le",
                        (dir / "track.wav").string()}) == 0;
    }
    ~Fixture()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    fs::path Clip(const ClipKind& kind) const
    {
        return dir / ("clip-" + Size(kind) + "-" + kind.layout + ".mp4");
    }

    fs::path dir;
    void* plugin = nullptr;
    bool ok = false;
};

const ClipKind& Kind(const benchmark::State& state)
{
    return CLIP_KINDS[state.range(0)];
}

void Label(benchmark::State& state)
{
    state.SetLabel(Size(Kind(state)) + " " + Kind(state).layout + " to " + OutputSize(Kind(state)));
}

Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

bool ConvertAndWait(const fs::path& source, const fs::path& output)
{
    if (ConvertMovie(MOVIE_REF(source.string()), output.filename().c_str(), output.c_str()) != 0)
        return false;
    for (;;)
    {
        CONVERT_STATUS s{};
        GetConvertStatus(&s);
        if (s.state != STATE_RUNNING)
            return s.state == STATE_SUCCEEDED;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void BM_ConsoleVideo(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (!f.ok)
        return state.SkipWithError("fixture");
    SetFormat(OUTPUT_CONSOLE_VIDEO);
    SetLabel("Wii Video");
    SetAudio(44, 44100, 2);
    const ClipKind& kind = Kind(state);
    SetVideo(8192, kind.outputWidth, kind.outputHeight, kind.outputRate);
    Label(state);
    for (auto _ : state)
        if (!ConvertAndWait(f.Clip(kind), f.dir / "clip.avi"))
            return state.SkipWithError("conversion failed");
}

void BM_ConsoleVideo_FfmpegCommand(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (!f.ok)
        return state.SkipWithError("fixture");
    // The same codecs, size, rate and bit rate (kbit/s times 1024, as the encoder sets it).
    const ClipKind& kind = Kind(state);
    Label(state);
    for (auto _ : state)
        if (Run({"ffmpeg",
                 "-v",
                 "error",
                 "-y",
                 "-i",
                 f.Clip(kind).string(),
                 "-c:v",
                 "mjpeg",
                 "-b:v",
                 "8388608",
                 "-s",
                 OutputSize(kind),
                 "-r",
                 std::to_string(kind.outputRate),
                 "-pix_fmt",
                 "yuvj420p",
                 "-c:a",
                 "pcm_s16le",
                 "-ar",
                 "44100",
                 "-ac",
                 "2",
                 (f.dir / "ffmpeg.avi").string()}) != 0)
            return state.SkipWithError("ffmpeg failed");
}

// A source of one's own, `GALDRIC_BENCH_SOURCE`, to the console's video at `GALDRIC_BENCH_VIDEO` (width x
// height x rate, 640x360x25 unless set), kept as `GALDRIC_BENCH_OUTPUT` where set: to time the sound's pacing
// on stamps made for it, or to compare what two builds make of one source. Only the encoder is registered, no
// clip made.
void BM_ConsoleVideo_Source(benchmark::State& state)
{
    const char* source = std::getenv("GALDRIC_BENCH_SOURCE");
    if (!source)
        return state.SkipWithError("GALDRIC_BENCH_SOURCE names no source");
    std::string pattern = (fs::temp_directory_path() / "galdric-bench-XXXXXX").string();
    const fs::path dir = mkdtemp(pattern.data());
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    void* plugin = dlopen(MIVRASINK_PATH, RTLD_NOW | RTLD_LOCAL);
    auto reg = plugin ? reinterpret_cast<int32_t (*)()>(dlsym(plugin, "DllRegisterServer")) : nullptr;
    int width = 640;
    int height = 360;
    int rate = 25;
    if (const char* video = std::getenv("GALDRIC_BENCH_VIDEO"))
        std::sscanf(video, "%dx%dx%d", &width, &height, &rate);
    const char* kept = std::getenv("GALDRIC_BENCH_OUTPUT");
    const fs::path output = kept ? fs::path(kept) : dir / "source.avi";
    if (reg && reg() == 0)
    {
        SetFormat(OUTPUT_CONSOLE_VIDEO);
        SetLabel("Wii Video");
        SetAudio(44, 44100, 2);
        SetVideo(8192, width, height, rate);
        state.SetLabel(fs::path(source).filename().string());
        for (auto _ : state)
            if (!ConvertAndWait(source, output))
            {
                state.SkipWithError("conversion failed");
                break;
            }
    }
    else
        state.SkipWithError("the encoder is not registered");
    std::error_code ec;
    fs::remove_all(dir, ec);
}

void BM_WavToMp3(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (!f.ok)
        return state.SkipWithError("fixture");
    SetFormat(OUTPUT_MP3_AUDIO);
    SetAudio(128, 44100, 2);
    for (auto _ : state)
        if (!ConvertAndWait(f.dir / "track.wav", f.dir / "track.mp3"))
            return state.SkipWithError("conversion failed");
}

// The ripper's whole path: the image written to a temporary WAV, converted, polled every 500 ms.
void BM_WavToMp3_RipperWavData(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (!f.ok)
        return state.SkipWithError("fixture");
    const uint32_t frames = 300 * 75;
    CWavData wav(static_cast<int32_t>(frames));
    std::vector<uint8_t> block(sizeof(CDREADBUF) + CWavData::FRAME_BYTES * 75);
    auto* read = reinterpret_cast<CDREADBUF*>(block.data());
    read->capacity = read->bytesRead = CWavData::FRAME_BYTES * 75;
    auto* samples = reinterpret_cast<int16_t*>(read->Data());
    for (uint32_t second = 0; second < 300; ++second)
    {
        for (uint32_t i = 0; i < 44100; ++i)
            samples[2 * i] = samples[2 * i + 1] =
                static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440.0 * i / 44100));
        wav += read;
    }
    for (auto _ : state)
    {
        if (!wav.MP3((f.dir / "ripped.mp3").string()))
            return state.SkipWithError("encode did not start");
        while (wav.IsEncoding())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void BM_WavToMp3_FfmpegCommand(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (!f.ok)
        return state.SkipWithError("fixture");
    for (auto _ : state)
        if (Run({"ffmpeg", "-v", "error", "-y", "-i", (f.dir / "track.wav").string(), "-c:a", "libmp3lame",
                 "-b:a", "128k", "-ar", "44100", "-ac", "2", (f.dir / "ffmpeg.mp3").string()}) != 0)
            return state.SkipWithError("ffmpeg failed");
}

} // namespace

// Arguments: the index into CLIP_KINDS.
BENCHMARK(BM_ConsoleVideo)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ConsoleVideo_FfmpegCommand)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_ConsoleVideo_Source)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_WavToMp3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WavToMp3_RipperWavData)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WavToMp3_FfmpegCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
