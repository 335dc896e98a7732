// One file copied through the main window's copy poll (the copier polled with its pause by size while the
// progress window is kept painted) beside the copier alone and `cp` with a flush, in the same run. The main
// window runs for real in a data folder of its own, with a feed that never has news; the benchmarks run
// inside its event loop. Needs a display (scripts/with-desktop).
//
//   GALDRIC_BENCH_DIR=<folder>   where the files are written (default: the current folder)
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <wx/app.h>

#include "app/devicemedia/FileCopyThread.h"
#include "app/devicemedia/MediaCopy.h"
#include "app/maindlg/MainDlg.h"
#include "app/maindlg/Rollout.h"
#include "app/shell/MainApp.h"
#include "bench/SourceFile.h"
#include "platform/process/Process.h"
#include "tests/app/shell/QuietFeed.h"

namespace fs = std::filesystem;

namespace
{

CMainDlg* s_dialog = nullptr;
fs::path s_folder;

// The source of a size, written once a run.
fs::path Source(std::uint64_t size)
{
    const fs::path source = s_folder / ("source-" + std::to_string(size) + ".bin");
    bench::EnsureSourceFile(source, size);
    return source;
}

std::uint64_t SizeOf(const benchmark::State& state)
{
    return static_cast<std::uint64_t>(state.range(0)) << 20;
}

void BM_WindowCopyPoll(benchmark::State& state)
{
    const fs::path source = Source(SizeOf(state));
    const fs::path destination = s_folder / "copy.bin";
    for (auto _ : state)
    {
        if (!s_dialog->MediaCopy().CopyPoll(source.string(), destination.string(), "copy.bin").copied)
            state.SkipWithError("copy failed");
        state.PauseTiming();
        fs::remove(destination);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * SizeOf(state)));
}

void BM_CopierAlone(benchmark::State& state)
{
    const fs::path source = Source(SizeOf(state));
    const fs::path destination = s_folder / "copy.bin";
    for (auto _ : state)
    {
        CFileCopyThread copier(source, destination);
        if (copier.Wait() != CFileCopyThread::Result::Done)
            state.SkipWithError("copy failed");
        state.PauseTiming();
        fs::remove(destination);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * SizeOf(state)));
}

void BM_CpThenFlush(benchmark::State& state)
{
    const fs::path source = Source(SizeOf(state));
    const fs::path destination = s_folder / "copy.bin";
    for (auto _ : state)
    {
        const auto pid = platform::process::Start("cp", {source.string(), destination.string()});
        int code = -1;
        if (pid < 0 ||
            platform::process::Wait(pid, std::chrono::milliseconds::max(), &code) !=
                platform::process::WaitResult::Exited ||
            code != 0)
            state.SkipWithError("cp failed");
        const int fd = ::open(destination.c_str(), O_RDONLY | O_CLOEXEC);
        ::fsync(fd);
        ::close(fd);
        state.PauseTiming();
        fs::remove(destination);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * SizeOf(state)));
}

// 200 MiB and 1 GiB: both above the size whose copy poll pauses 3000 ms between polls.
BENCHMARK(BM_CpThenFlush)->Arg(200)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CopierAlone)->Arg(200)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WindowCopyPoll)
    ->Arg(200)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

class BenchApp final : public wxApp
{
public:
    BenchApp(int argc, char** argv) : m_argc(argc), m_argv(argv) {}

    bool OnInit() override
    {
        CMainDlg::SetFeedFactoryForTesting(&CQuietFeed::Make);
        CRollout::SetStartupUpdateForTesting(false);
        m_app.SetCommandLine("");
        if (!m_app.StartComServer())
            return false;
        m_app.LoadSettings();
        s_dialog = new CMainDlg();
        m_app.m_mainWnd = s_dialog;
        s_dialog->DoModal();
        CallAfter(
            [this]
            {
                benchmark::Initialize(&m_argc, m_argv);
                benchmark::RunSpecifiedBenchmarks();
                benchmark::Shutdown();
                std::error_code ec;
                fs::remove_all(s_folder, ec);
                std::fflush(nullptr);
                _exit(0);
            });
        return true;
    }

private:
    int m_argc;
    char** m_argv;
    CMainApp m_app;
};

} // namespace

int main(int argc, char** argv)
{
    const char* base = std::getenv("GALDRIC_BENCH_DIR");
    s_folder = fs::path(base ? base : fs::current_path().string()) / "windowcopy-bench";
    fs::remove_all(s_folder);
    fs::create_directories(s_folder / "data");
    fs::copy(GALDRIC_DATA_DIR, s_folder / "data", fs::copy_options::recursive);
    // The program starts in its data folder, with a configuration of its own.
    const fs::path config = s_folder / "config";
    fs::create_directories(config);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    fs::current_path(s_folder / "data");
    wxApp::SetInstance(new BenchApp(argc, argv));
    int toolkitArgc = 1;
    return wxEntry(toolkitArgc, argv);
}
