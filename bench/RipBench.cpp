// The rip of a 3-minute CD track to MP3 beside the ffmpeg command encoding the same PCM, in the same run:
// the track read from a BIN/CUE image through the CD ripper library and encoded as the rip encodes it.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include "media/ripper/RipDevice.h"
#include "media/ripper/WavData.h"
#include "platform/mivra/Mivra.h"
#include "tests/media/encoder/MediaProbe.h"
#include "tests/platform/cdrom/DiscImage.h"

namespace
{

namespace fs = std::filesystem;

constexpr uint32_t TRACK_FRAMES = 180 * 75;

// A folder of the run's own with the encoder filter registered in it, and a one-track disc image offered
// as the last drive.
struct Fixture
{
    Fixture()
    {
        std::string pattern = (fs::temp_directory_path() / "galdric-ripbench-XXXXXX").string();
        dir = mkdtemp(pattern.data());
        setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        plugin = dlopen(MIVRASINK_PATH, RTLD_NOW | RTLD_LOCAL);
        auto reg = plugin ? reinterpret_cast<int32_t (*)()>(dlsym(plugin, "DllRegisterServer")) : nullptr;
        ok = reg && reg() == 0;
        image = testsupport::WriteDiscImage(dir, "track", {{true, TRACK_FRAMES}});
        CRipDevice::SetCdImages({image.cue});
        drive = CRipDevice::NumRipDevices() - 1;
        platform::mivra::SetFormat(platform::mivra::OUTPUT_MP3_AUDIO);
        platform::mivra::SetAudio(128, 44100, 2);
    }
    ~Fixture()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    fs::path dir;
    testsupport::DiscImage image;
    int32_t drive = 0;
    void* plugin = nullptr;
    bool ok = false;
};

Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

// Reads the track off the image, then encodes it to MP3, as one track of a rip does.
void BM_RipTrackToMp3(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (!f.ok || f.drive < 0)
        return state.SkipWithError("fixture");
    CRipDevice device(f.drive);
    for (auto _ : state)
    {
        if (!device(1))
            return state.SkipWithError("rip did not start");
        while (device.IsRipping())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!device.DataValid())
            return state.SkipWithError("rip failed");
        CWavData wav = static_cast<CWavData>(device);
        if (!(wav >>= (f.dir / "ripped.mp3").string()))
            return state.SkipWithError("encode did not start");
        while (wav.IsEncoding())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The same PCM (the image's bytes are the track's 16-bit stereo samples) through the ffmpeg command.
void BM_RipTrackToMp3_FfmpegCommand(benchmark::State& state)
{
    Fixture& f = TheFixture();
    if (!f.ok)
        return state.SkipWithError("fixture");
    for (auto _ : state)
        if (testsupport::Run({"ffmpeg", "-v", "error", "-y", "-f", "s16le", "-ar", "44100", "-ac", "2", "-i",
                              f.image.bin.string(), "-c:a", "libmp3lame", "-b:a", "128k",
                              (f.dir / "ffmpeg.mp3").string()})
                .exitCode != 0)
            return state.SkipWithError("ffmpeg failed");
}

} // namespace

BENCHMARK(BM_RipTrackToMp3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_RipTrackToMp3_FfmpegCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
