// Copying a 1 GiB file through CFileCopyThread beside `cp` of the same file, in the same run. The copier
// flushes its temporary file to disk before it renames it; `cp` leaves the data in the page cache, so a
// second baseline runs `cp` and then flushes the copy as well.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "app/devicemedia/FileCopyThread.h"
#include "bench/SourceFile.h"
#include "platform/process/Process.h"

namespace fs = std::filesystem;

namespace
{

constexpr std::uint64_t FILE_SIZE = 1ull << 30;

// One source file for the whole run, written once, in the build folder's file system.
struct Fixture
{
    fs::path folder;
    fs::path source;

    Fixture()
    {
        const char* base = std::getenv("GALDRIC_BENCH_DIR");
        folder = fs::path(base ? base : fs::current_path().string()) / "filecopy-bench";
        fs::create_directories(folder);
        source = folder / "source.bin";
        bench::EnsureSourceFile(source, FILE_SIZE);
    }
    ~Fixture() { fs::remove_all(folder); }
};

Fixture& TheFixture()
{
    static Fixture fixture;
    return fixture;
}

void RunCp(const fs::path& source, const fs::path& destination)
{
    const auto pid = platform::process::Start("cp", {source.string(), destination.string()});
    int code = -1;
    if (pid < 0 ||
        platform::process::Wait(pid, std::chrono::milliseconds::max(), &code) !=
            platform::process::WaitResult::Exited ||
        code != 0)
        std::abort();
}

void FlushFile(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ::fsync(fd);
    ::close(fd);
}

void BM_FileCopyThread(benchmark::State& state)
{
    Fixture& f = TheFixture();
    const fs::path destination = f.folder / "copy.bin";
    for (auto _ : state)
    {
        CFileCopyThread copier(f.source, destination);
        if (copier.Wait() != CFileCopyThread::Result::Done)
            state.SkipWithError("copy failed");
        state.PauseTiming();
        fs::remove(destination);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FILE_SIZE));
}

void BM_Cp(benchmark::State& state)
{
    Fixture& f = TheFixture();
    const fs::path destination = f.folder / "copy.bin";
    for (auto _ : state)
    {
        RunCp(f.source, destination);
        state.PauseTiming();
        fs::remove(destination);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FILE_SIZE));
}

void BM_CpThenFlush(benchmark::State& state)
{
    Fixture& f = TheFixture();
    const fs::path destination = f.folder / "copy.bin";
    for (auto _ : state)
    {
        RunCp(f.source, destination);
        FlushFile(destination);
        state.PauseTiming();
        fs::remove(destination);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FILE_SIZE));
}

} // namespace

BENCHMARK(BM_Cp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FileCopyThread)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CpThenFlush)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
