// Reading every record of a save-group file with many small records: record by record number (each read
// walks the file from its start) and in one walk, beside reading the file's bytes whole, in the same run.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "app/ps2/P2MFile.h"
#include "app/ps2/PS2Transfers.h"
#include "platform/fs/UniqueFd.h"

namespace fs = std::filesystem;

namespace
{

// A group file of `count` records with an empty save and a short description each.
fs::path GroupFile(int count)
{
    const char* base = std::getenv("GALDRIC_BENCH_DIR");
    const fs::path folder = fs::path(base ? base : fs::current_path().string()) / "groups-bench";
    fs::create_directories(folder);
    const fs::path path = folder / ("Many" + std::to_string(count) + ".P2M");
    std::error_code ec;
    if (fs::exists(path, ec))
        return path;
    std::vector<std::unique_ptr<CP2MFile>> owned;
    std::vector<CP2MFile*> list;
    for (int i = 0; i < count; ++i)
    {
        owned.push_back(std::make_unique<CP2MFile>());
        owned.back()->SetName("Save " + std::to_string(i));
        owned.back()->SetDescription("d");
        list.push_back(owned.back().get());
    }
    if (!CreateEmptyGroupFile(path, ec) || !AppendGroupRecords(path, list, nullptr, ec))
        std::abort();
    return path;
}

void BM_ReadBytesWhole(benchmark::State& state)
{
    const fs::path path = GroupFile(static_cast<int>(state.range(0)));
    std::vector<char> bytes(fs::file_size(path));
    for (auto _ : state)
    {
        const platform::fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        benchmark::DoNotOptimize(::pread(fd.Get(), bytes.data(), bytes.size(), 0));
    }
}

void BM_ReadByRecordNumber(benchmark::State& state)
{
    const fs::path path = GroupFile(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        const platform::fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        CP2MFile record;
        uint32_t n = 1;
        while (record.Read(fd.Get(), n))
            ++n;
        benchmark::DoNotOptimize(n);
    }
}

void BM_ReadGroupRecords(benchmark::State& state)
{
    const fs::path path = GroupFile(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadGroupRecords(path));
}

BENCHMARK(BM_ReadBytesWhole)->Arg(1000)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadByRecordNumber)->Arg(1000)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadGroupRecords)->Arg(1000)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
