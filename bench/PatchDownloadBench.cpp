// The updater's peak memory for one patch download (fetch, store, check, hand-over) beside holding the same
// reply whole in memory, as the updater once did. The patch is made on the fly by a local server, so the
// process's own memory is the updater's alone. Counters: peak_MB (the process's resident high-water mark
// during the run) and growth_MB (that mark above the resident size just before the run).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <malloc.h>
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include "Patchwell/HttpClient.h"
#include "Patchwell/PatchDownload.h"
#include "tests/Patchwell/UpdateSigner.h"
#include "tests/fakes/http/HttpServer.h"

namespace
{

constexpr size_t BLOCK = 64 << 10;
constexpr const char* PATCH_PATH = "/liveupdate/7/7406/1.2/upgrade.msp";

// The patch's bytes: a block of varied bytes, repeated.
const std::string& Block()
{
    static const std::string s_block = []
    {
        std::string block(BLOCK, '\0');
        uint32_t x = 2463534242u;
        for (char& c : block)
        {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x);
        }
        return block;
    }();
    return s_block;
}

// Resets the resident high-water mark to the resident size now; returns that size in kB.
long ResetPeak()
{
    // What an earlier run freed is given back first, so that it does not count as this run's.
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    long rss = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            rss = std::strtol(line.c_str() + 6, nullptr, 10);
    return rss;
}

long PeakKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// A server of one patch of `size` bytes and its signature, and a fresh data folder on a memory-backed file
// system where there is one, so that the disk does not set the pace.
class Fixture final
{
public:
    explicit Fixture(size_t size) : m_size(size)
    {
        const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/patchbench.XXXXXX";
        m_dir = mkdtemp(pattern.data()) ? pattern : std::string();

        Sha512 hash;
        for (size_t at = 0; at < size; at += BLOCK)
            hash.Update(Block().data(), std::min(BLOCK, size - at));
        m_request = {0, (std::filesystem::path(m_dir) / "app").string(), "7406", "upgrade.msp", "1.2", "7"};
        m_signature = m_signer.Sign(PatchSignatureMessage(m_request, hash.HexDigest()));

        const size_t total = size;
        m_server.Route("GET", PATCH_PATH,
                       [total](const httplib::Request&, httplib::Response& response)
                       {
                           response.set_content_provider(
                               total, "application/octet-stream",
                               [](size_t offset, size_t length, httplib::DataSink& sink)
                               {
                                   const size_t at = offset % BLOCK;
                                   return sink.write(Block().data() + at, std::min(length, BLOCK - at));
                               });
                       });
        m_server.Route("GET", std::string(PATCH_PATH) + ".sig", fakes::Reply{200, {}, m_signature});
        m_settings.host = m_server.Url("");
        m_settings.publicKey = m_signer.PublicKeyHex();
        m_settings.applyCommand = {"/bin/true"};
    }
    ~Fixture()
    {
        std::error_code ec;
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir, ec);
    }

    int32_t Download()
    {
        UpdaterHost host;
        host.showMessage = [](const std::string& text, const std::string& caption)
        { std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str()); };
        host.start = &StartProgram;
        return DownloadAndInstall(m_request, m_settings, host);
    }

    // The reply whole in memory, as a string.
    size_t HoldWhole()
    {
        CHttpClient client;
        client.OpenSession("Galdric Updater");
        std::string reply, comment;
        const std::optional<UpdateHost> where = ParseUpdateHost(m_settings.host);
        client.Request("GET", where->host, PATCH_PATH, "", "", where->port, where->secure, &reply, &comment);
        return reply.size();
    }

    size_t Size() const { return m_size; }

private:
    size_t m_size;
    std::string m_dir;
    UpdateSigner m_signer;
    UpdateRequest m_request;
    UpdaterSettings m_settings;
    std::string m_signature;
    fakes::HttpServer m_server;
};

void Report(benchmark::State& state, long peak, long growth, size_t bytes)
{
    state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
    state.counters["growth_MB"] = static_cast<double>(growth) / 1024.0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_PatchDownload(benchmark::State& state)
{
    Fixture fixture(static_cast<size_t>(state.range(0)) << 20);
    long peak = 0, growth = 0;
    for (auto _ : state)
    {
        const long before = ResetPeak();
        const int32_t result = fixture.Download();
        const long high = PeakKb();
        if (result != UPDATE_DONE)
        {
            state.SkipWithError("the download failed");
            break;
        }
        peak = std::max(peak, high);
        growth = std::max(growth, high - before);
    }
    Report(state, peak, growth, fixture.Size());
}

void BM_HoldWholeReply(benchmark::State& state)
{
    Fixture fixture(static_cast<size_t>(state.range(0)) << 20);
    long peak = 0, growth = 0;
    for (auto _ : state)
    {
        const long before = ResetPeak();
        const size_t size = fixture.HoldWhole();
        const long high = PeakKb();
        if (size != fixture.Size())
        {
            state.SkipWithError("the reply was cut short");
            break;
        }
        peak = std::max(peak, high);
        growth = std::max(growth, high - before);
    }
    Report(state, peak, growth, fixture.Size());
}

} // namespace

BENCHMARK(BM_PatchDownload)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HoldWholeReply)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
