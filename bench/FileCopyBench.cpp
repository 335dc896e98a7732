// Copying a 1 GiB file through CFileCopyThread beside `cp` of the same file, in the same run. The copier
// flushes its temporary file to disk before it renames it; `cp` leaves the data in the page cache, so a
// second baseline runs `cp` and then flushes the copy as well.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "app/devicemedia/FileCopyThread.h"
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
        std::error_code ec;
        if (fs::file_size(source, ec) == FILE_SIZE)
            return;
        const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::vector<char> block(1 << 20);
        for (std::uint64_t written = 0; written < FILE_SIZE; written += block.size())
        {
            for (std::size_t i = 0; i < block.size(); i += 4096)
                block[i] = static_cast<char>((written >> 12) + i);
            if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                std::abort();
        }
        ::fsync(fd);
        ::close(fd);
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
