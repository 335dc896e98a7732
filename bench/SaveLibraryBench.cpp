// Refreshing the PC save library of one group of 100 to 5000 save containers, beside reading every
// container's info directly (header, AES, inflate and parse, without the class layer), in the same run.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include "GdrDbClientApp/containers/ContainerProfile.h"
#include "GdrDbClientApp/containers/SaveClasses.h"
#include "app/devicemedia/DeviceMedia.h"
#include "app/devicemedia/DeviceMediaHost.h"
#include "app/ui/TextTable.h"
#include "platform/com/Com.h"
#include "platform/com/ServerEntries.h"
#include "platform/fs/Files.h"
#include "platform/fs/UniqueFd.h"
#include "platform/text/Text.h"
#include "platform/xml/Document.h"

namespace fs = std::filesystem;

namespace
{

// Loads the English language node into a fresh table. Any failure aborts, so a QuietHost cannot
// exist with missing texts.
std::shared_ptr<const CTextTable> EnglishTexts()
{
    auto table = std::make_shared<CTextTable>();
    platform::xml::Document doc;
    if (!doc.Load(fs::path(GALDRIC_DATA_DIR) / "Language.xml"))
        std::abort();
    const platform::xml::Node english = doc.SelectSingleNode("/Languages/Language[@id='EN']");
    if (!english || !FillTextTable(english, *table))
        std::abort();
    return table;
}

// A window that shows nothing and answers no; the refresh's wait is not counted.
class QuietHost final : public DeviceMediaHost
{
public:
    std::shared_ptr<const CTextTable> Texts() const override { return m_texts; }
    // Counted rather than shown: BM_RefreshPCList treats any message as a sign that the refresh
    // went wrong.
    void ShowMessage(const std::string&) override { ++messages; }
    bool AskYesNo(const std::string&) override { return false; }
    std::optional<std::string> Choose(const ChooseRequest&) override { return std::nullopt; }
    void ProgressCaption(const std::string&) override {}
    void ProgressStatus(const std::string&) override {}
    void ProgressLabel(const std::string&) override {}
    void ProgressBegin(int) override {}
    void ProgressNext() override {}
    void ProgressShow() override {}
    void ProgressClose() override {}
    void Wait(std::chrono::milliseconds) override {}
    void RowsChanged(ListKind) override {}
    void DetailsChanged(int) override {}
    void FreeSpaceChanged() override {}
    void GreyListText(ListKind) override {}
    std::vector<int> SelectedRows(ListKind) const override { return {}; }
    int DetailColumnWidth(int) const override { return 138; }
    bool RipRunning() const override { return false; }
    std::optional<ImageSize> LoadPreview(const fs::path&) override { return std::nullopt; }
    void ClearPreview() override {}
    void PlacePreview(const PreviewRect&) override {}

    int messages = 0;

private:
    // Loaded once when the host is built, which happens before the timed loop.
    std::shared_ptr<const CTextTable> m_texts = EnglishTexts();
};

// A class registry of the run's own that names the database-client library, as its registration writes
// it, and one save container packed by that library.
struct Setup
{
    fs::path root;
    std::string container;

    Setup()
    {
        std::string pattern = (fs::temp_directory_path() / "galdric-library-bench-XXXXXX").string();
        root = mkdtemp(pattern.data());
        // Has to be set before the library is loaded and registered, so that the class entries
        // land in the run's own folder and not in the user's configuration.
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        void* library = dlopen(GDRDB_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        const auto registerClasses = library ? reinterpret_cast<platform::com::RegisterEntry>(
                                                   dlsym(library, platform::com::REGISTER_ENTRY))
                                             : nullptr;
        // Covers three failures in one test: the library did not load, the entry was not found, or
        // the registration was refused. No benchmark can run without the class, so the program
        // stops.
        if (!registerClasses || registerClasses() != platform::com::S_OK)
            std::abort();

        // The folder's name becomes the container's name: packing RSBE0001 into root yields the
        // RSBE0001.QDW read back below.
        const fs::path save = root / "packing" / "RSBE0001";
        fs::create_directories(save);
        // Both benchmarks compare against this title to prove that a container was really decoded,
        // so a change here must be made there too.
        std::ofstream(save / "_qdpinfo.dat")
            << "<info title=\"Super Racing Season\" name=\"Season 3\" description=\"Cup 4, lap 2\"/>";
        // Each file is 2048 equal letters and its own name, so banner.bin has 2058 bytes and no
        // two files are alike.
        for (const char* name : {"banner.bin", "data.bin", "ghost.bin"})
            std::ofstream(save / name) << std::string(2048, 's') << name;
        // Declared before the pointer, so it is destroyed after it and the object is released
        // while COM is still initialised.
        platform::com::InitScope com;
        platform::com::ComPtr<IWII> wii;
        int32_t error = -1;
        if (platform::com::CreateInstance(CLSID_WII, wii) != platform::com::S_OK ||
            wii->CreateSave(save.string(), root.string(), 1, 0, &error) != platform::com::S_OK || error != 0)
            std::abort();
        std::ifstream in(root / "RSBE0001.QDW", std::ios::binary);
        // Kept in memory, so DataFolder can write thousands of copies without packing again.
        container.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ~Setup()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // "<data>/Saves/Saves/" holding `count` copies of the container, made once.
    fs::path DataFolder(int count) const
    {
        // The count is part of the name, so each size has its own folder. Whichever benchmark asks
        // first builds it, and the other finds it and reads the same files.
        const fs::path data = root / ("data" + std::to_string(count));
        const fs::path group = data / "Saves" / "Saves";
        if (fs::exists(group))
            return data;
        fs::create_directories(group);
        std::ofstream(group / "Saves.sfi") << "SAVEDATA";
        // Starting at 10000 keeps the numbers at five digits, from SAVE10000 to SAVE14999 for 5000
        // copies, so order by name is also order by number.
        for (int i = 0; i < count; ++i)
            std::ofstream(group / ("SAVE" + std::to_string(10000 + i) + ".QDW"), std::ios::binary)
                << container;
        return data;
    }
};

// Built on first use and shared by both benchmarks. The folder is removed when the static is
// destroyed at normal exit.
Setup& TheSetup()
{
    static Setup setup;
    return setup;
}

// The title of one container, read by hand: the header's lengths, the info block after the data block,
// AES-128 ECB, inflate, UTF-16 to UTF-8 and the document's "qdp/info" element.
std::string ReadTitle(const fs::path& path, const containers::Key& key, EVP_CIPHER_CTX* ctx)
{
    const platform::fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const off_t size = ::lseek(fd.Get(), 0, SEEK_END);
    uint8_t h[16];
    // A failed lseek gives -1, which the size test also catches. pread takes its own offset, so it
    // does not matter that the file position is at the end.
    if (size < 16 || ::pread(fd.Get(), h, 16, 0) != 16)
        return {};
    // n1 is the stored length of the data block and n2 the inflated length of the info text; their
    // bytes are interleaved in the header. Bytes 13, 11, 9 and 15 holding 0, 0, 4 and 0 make n2
    // 1024.
    const uint32_t n1 = uint32_t(h[8]) << 24 | uint32_t(h[12]) << 16 | uint32_t(h[14]) << 8 | h[10];
    const uint32_t n2 = uint32_t(h[13]) << 24 | uint32_t(h[11]) << 16 | uint32_t(h[9]) << 8 | h[15];
    // The sum is done in 64 bits, so a large n1 cannot wrap round. A container that ends with its
    // data block has no info, and the title is empty.
    if (16 + uint64_t(n1) >= uint64_t(size))
        return {};
    // Whatever follows the data block is the info block: a file of 5000 bytes with n1 = 4000
    // leaves 984.
    std::vector<uint8_t> stored(static_cast<size_t>(size) - 16 - n1);
    if (::pread(fd.Get(), stored.data(), stored.size(), 16 + n1) != static_cast<ssize_t>(stored.size()))
        return {};
    std::vector<uint8_t> plain(stored.size() + 16);
    int n = 0, tail = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
    EVP_DecryptUpdate(ctx, plain.data(), &n, stored.data(), static_cast<int>(stored.size()));
    EVP_DecryptFinal_ex(ctx, plain.data() + n, &tail);
    // n2 is the room offered to uncompress. It inflates only the n + tail bytes left once the
    // padding is gone, and anything but Z_OK, such as a text longer than n2, ends in an empty
    // title.
    std::string text(n2, '\0');
    uLongf got = n2;
    if (uncompress(reinterpret_cast<Bytef*>(text.data()), &got, plain.data(), static_cast<uLong>(n + tail)) !=
        Z_OK)
        return {};
    // got now holds the real length, so unused zeros at the end do not reach the XML parser.
    text.resize(got);
    platform::xml::Document doc;
    if (!doc.LoadXml(platform::text::FromUtf16Le(text)))
        return {};
    const platform::xml::Node info = doc.SelectSingleNode("qdp/info");
    // A missing element and a missing attribute both come back as an empty string, which the
    // caller's title check would reject.
    return info ? info.GetAttribute("title").value_or(std::string()) : std::string();
}

// The baseline: lists the group folder and decodes each container with one key and one cipher
// context, both made before the timing starts.
void BM_ReadInfoDirectly(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const fs::path group = TheSetup().DataFolder(count) / "Saves" / "Saves";
    const containers::Key key = containers::InfoKey(WII_PROFILE);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state)
    {
        std::vector<std::string> titles;
        // The pattern also lets Saves.sfi through, so the extension decides what counts as a
        // container.
        for (const platform::fs::Entry& e : platform::fs::ListFolder(group, "*.*"))
            if (!e.isFolder && platform::text::EqualsNoCase(fs::path(e.name).extension().string(), ".qdw"))
                titles.push_back(ReadTitle(group / e.name, key, ctx));
        // The number of titles shows that no container was missed, and the first title that
        // decoding worked.
        if (titles.size() != static_cast<size_t>(count) || titles.front() != "Super Racing Season")
            state.SkipWithError("a container was not read");
        benchmark::DoNotOptimize(titles.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

void BM_RefreshPCList(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    QuietHost host;
    // One object serves all passes, so its construction is not timed and each pass refreshes the
    // list again.
    CDeviceMedia media(host, DeviceProfile{TheSetup().DataFolder(count)});
    for (auto _ : state)
    {
        if (!media.RefreshPCList())
            state.SkipWithError("the library was not listed");
    }
    const std::vector<PcEntry>& entries = media.Library().m_entries;
    // Checked once after the loop, on the result of the last refresh. The list holds one entry
    // more than there are containers, 101 for 100, and the last entry must show the container's
    // title.
    if (entries.size() != static_cast<size_t>(count) + 1 || entries.back().display != "Super Racing Season" ||
        host.messages != 0)
        state.SkipWithError("a container was not read");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

// Both benchmarks take the same counts, so each pair of results comes from the same folder and the
// items per second can be compared directly.
BENCHMARK(BM_ReadInfoDirectly)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshPCList)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
