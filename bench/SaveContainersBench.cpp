// AES-128 ECB beside OpenSSL's EVP AES-128-ECB, and packing and restoring a 64 MiB save folder beside a
// baseline that runs zlib level 9 and OpenSSL AES on the same bytes. Allocation peaks are reported as
// counters (bytes allocated through operator new during one operation, above what was held before).
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <malloc.h>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include "GdrDbClientApp/containers/AesCipher.h"
#include "GdrDbClientApp/containers/ConsoleSave.h"

namespace fs = std::filesystem;

// ---- allocation accounting -------------------------------------------------------------------------
// operator new and delete below are malloc and free with a count; the pairing is ours.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace
{
// Bytes now held through the operators below, measured by malloc_usable_size. Relaxed atomics are
// enough here: the counters are plain totals and order no other memory.
std::atomic<int64_t> s_current{0};
std::atomic<int64_t> s_peak{0};

// fetch_add returns the value before the addition, so delta is added once more to get the new
// total. With 100 held and a peak of 120, Count(30) gives 130 and lifts the peak to 130; a later
// Count(-30) lowers the total and leaves the peak.
void Count(int64_t delta)
{
    const int64_t now = s_current.fetch_add(delta, std::memory_order_relaxed) + delta;
    int64_t peak = s_peak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends either when this thread has stored its
    // total or when another thread has stored one at least as high.
    while (now > peak && !s_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed))
    {
    }
}

void* Allocate(size_t n)
{
    // malloc(0) may return null, which operator new would take for a failure, so a request for
    // nothing becomes one byte.
    void* p = std::malloc(n ? n : 1);
    if (p)
        Count(static_cast<int64_t>(malloc_usable_size(p)));
    return p;
}

void Free(void* p)
{
    if (!p)
        return;
    // The size has to be read before free, after which the block may no longer be examined.
    Count(-static_cast<int64_t>(malloc_usable_size(p)));
    std::free(p);
}

// Peak of one operation: the high mark is pulled down to what is held now, and PeakMiB reports the
// rise above it. With 10 MiB held at the start and a peak of 74 MiB it gives 64. All scopes share
// s_peak, so they must not overlap: an inner one would reset the outer one's mark.
struct PeakScope
{
    // Member initialisers run before the constructor's body, so start is already set when it is
    // stored as the peak.
    int64_t start = s_current.load();
    PeakScope() { s_peak.store(start); }
    double PeakMiB() const { return static_cast<double>(s_peak.load() - start) / (1 << 20); }
};
} // namespace

// These replacements take effect for the whole program, so vectors and strings are counted without
// any change at their call sites. Memory that zlib and OpenSSL take with malloc goes past them.
void* operator new(size_t n)
{
    if (void* p = Allocate(n))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n)
{
    // Forwarding to the scalar form gives arrays the same count and the same bad_alloc on failure.
    return operator new(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept
{
    // The nothrow forms hand the null on to the caller instead of throwing.
    return Allocate(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept
{
    return Allocate(n);
}
void operator delete(void* p) noexcept
{
    Free(p);
}
void operator delete[](void* p) noexcept
{
    Free(p);
}
void operator delete(void* p, size_t) noexcept
{
    // The size passed by the compiler is not used: Free must subtract the usable size that
    // Allocate added, which may be larger.
    Free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    Free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    Free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    Free(p);
}

namespace
{

// 16,777,216 bytes, a whole number of AES blocks. PKCS padding then adds a full block of 16, which
// is why the output buffers are longer than the input.
constexpr size_t AES_BUFFER = 16u << 20;
const uint8_t KEY[16] = {0x9C, 0x8B, 0x7A, 0x6F, 0xBE, 0xAD, 0x6A, 0x4F,
                         0x8B, 0x7C, 0x8D, 0x9E, 0xAF, 0xB0, 0xC1, 0xD6};

// Fills the buffer eight bytes at a time from a seeded generator, so the same seed gives the same
// bytes in each run. A remainder under eight bytes stays zero: n = 20 gets 16 random bytes and 4
// zeros.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937_64 gen(seed);
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i + 8 <= n; i += 8)
    {
        const uint64_t r = gen();
        std::memcpy(v.data() + i, &r, 8);
    }
    return v;
}

// ---- AES ------------------------------------------------------------------------------------------

void AesOurs(benchmark::State& state, bool encrypt, bool tableOnly)
{
    // This setting outlives the function, so it is made before either cipher is initialised and
    // put back to false after the loop for the benchmarks that follow.
    aes_detail::UseTableFormOnly(tableOnly);
    const auto in = RandomBytes(AES_BUFFER, 1);
    std::vector<uint8_t> cipherText(AES_BUFFER + 16), out(AES_BUFFER + 16);
    CAesCipher enc;
    enc.Init(KEY, CAesCipher::ENCRYPT);
    // Done before the timed loop in both directions; the decrypting run needs this ciphertext and
    // its padded length as input.
    const int32_t stored = enc.EncryptPadded(in.data(), static_cast<int32_t>(in.size()), cipherText.data());
    CAesCipher dec;
    dec.Init(KEY, CAesCipher::DECRYPT);
    for (auto _ : state)
    {
        const int32_t n = encrypt ? enc.EncryptPadded(in.data(), static_cast<int32_t>(in.size()), out.data())
                                  : dec.DecryptPadded(cipherText.data(), stored, out.data());
        benchmark::DoNotOptimize(n);
        // Together with DoNotOptimize this keeps the compiler from dropping work whose output is
        // not read afterwards.
        benchmark::ClobberMemory();
    }
    // The plain size is counted in both directions, without the padding, so the rates of
    // encryption and decryption can be compared.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(AES_BUFFER));
    // Read before the setting is put back, so the label belongs to the form that was measured.
    state.SetLabel(aes_detail::Active().name);
    aes_detail::UseTableFormOnly(false);
}

void AesOpenSsl(benchmark::State& state, bool encrypt)
{
    const auto in = RandomBytes(AES_BUFFER, 1);
    // EVP_DecryptUpdate may need room for its input plus one block. The input here is already
    // AES_BUFFER + 16 bytes, hence 32 extra for out.
    std::vector<uint8_t> cipherText(AES_BUFFER + 16), out(AES_BUFFER + 32);
    int n = 0, tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, KEY, nullptr);
    EVP_EncryptUpdate(ctx, cipherText.data(), &n, in.data(), static_cast<int>(in.size()));
    // Final writes the padding block behind the n bytes of Update. Here n is 16,777,216 and tail
    // is 16, so stored is 16,777,232.
    EVP_EncryptFinal_ex(ctx, cipherText.data() + n, &tail);
    const int stored = n + tail;
    for (auto _ : state)
    {
        if (encrypt)
        {
            // Final ends a message, so the context is initialised again in each pass; the context
            // itself is allocated once, outside the timing.
            EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, KEY, nullptr);
            EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
            EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
        }
        else
        {
            EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, KEY, nullptr);
            EVP_DecryptUpdate(ctx, out.data(), &n, cipherText.data(), stored);
            // With padding on, Update holds back the last block until Final has checked it. That
            // block is all padding here, so tail becomes 0 and n alone is the plain length.
            EVP_DecryptFinal_ex(ctx, out.data() + n, &tail);
        }
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(AES_BUFFER));
}

// The two flags are encrypt and tableOnly, in that order. Each default form is registered next to
// its OpenSSL counterpart so that their results print together.
BENCHMARK_CAPTURE(AesOurs, Encrypt, true, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AesOpenSsl, Encrypt, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AesOurs, Decrypt, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AesOpenSsl, Decrypt, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AesOurs, EncryptTableForm, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AesOurs, DecryptTableForm, false, true)->Unit(benchmark::kMillisecond);

// ---- packing and restoring ------------------------------------------------------------------------

constexpr size_t FOLDER_BYTES = 64u << 20;
constexpr int FILES = 32; // 2 MiB each: half text that compresses, half random bytes that do not

// The input folder and the output places shared by the four packing and restoring benchmarks. It
// is built on the first call of TheFixture, which they make before opening a PeakScope, so its
// cost is in neither the time nor the peak.
struct Fixture
{
    fs::path root, save, library, restored, container;
    std::vector<std::string> names;

    Fixture()
    {
        // mkdtemp replaces the X's in place, so it needs a writable string rather than a literal.
        std::string pattern = (fs::temp_directory_path() / "galdric-bench-XXXXXX").string();
        root = mkdtemp(pattern.data());
        save = root / "BENCHSAVE";
        library = root / "lib";
        restored = root / "card";
        fs::create_directories(save);
        fs::create_directories(library);
        fs::create_directories(restored);
        const size_t each = FOLDER_BYTES / FILES;
        for (int i = 0; i < FILES; ++i)
        {
            std::string bytes;
            if (i % 2 == 0)
            {
                // Seeding with the file's index makes the files differ from one another yet stay
                // the same from run to run.
                std::mt19937 gen(static_cast<uint32_t>(i));
                while (bytes.size() < each)
                    bytes += "record " + std::to_string(gen() % 100000) + " score " +
                             std::to_string(gen() % 977) + " level " + std::to_string(gen() % 64) + "\n";
                // The last record usually overshoots, so the text is cut to exactly 2 MiB and the
                // 32 files add up to FOLDER_BYTES.
                bytes.resize(each);
            }
            else
            {
                const auto r = RandomBytes(each, static_cast<uint32_t>(i));
                bytes.assign(r.begin(), r.end());
            }
            const std::string name = "FILE" + std::to_string(i) + (i % 2 ? ".BIN" : ".TXT");
            std::ofstream(save / name, std::ios::binary)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            names.push_back(name);
        }
        // Only the path is set here. The file appears when PackSave or EnsureContainer packs the
        // folder.
        container = library / "BENCHSAVE.QDW";
    }
    ~Fixture()
    {
        // The overload with an error code reports a failed removal there instead of throwing out
        // of the destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Fixture& TheFixture()
{
    static Fixture f;
    return f;
}

std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PackSave(benchmark::State& state)
{
    Fixture& f = TheFixture();
    double peak = 0;
    for (auto _ : state)
    {
        // Opened before the save object, so the object's own allocations count towards the peak.
        PeakScope scope;
        CConsoleSave save(WII_PROFILE);
        // Starts as a failure, so a call that leaves err untouched is not taken for success.
        int32_t err = -1;
        save.CreateSave(f.save.string(), f.library.string(), 1, 0, err);
        if (err != 0)
            state.SkipWithError("pack failed");
        peak = std::max(peak, scope.PeakMiB());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(FOLDER_BYTES));
    state.counters["peak_alloc_MiB"] = peak;
}

// The same bytes through zlib level 9 and OpenSSL AES, without the container around them.
void PackBaseline(benchmark::State& state)
{
    Fixture& f = TheFixture();
    double peak = 0;
    for (auto _ : state)
    {
        PeakScope scope;
        std::vector<uint8_t> packed;
        for (const auto& name : f.names)
        {
            const std::string bytes = ReadAll(f.save / name);
            // compressBound gives the largest size zlib can need. compress2 then overwrites size
            // with the length it really used.
            uLongf size = compressBound(static_cast<uLong>(bytes.size()));
            std::vector<uint8_t> z(size);
            compress2(z.data(), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                      static_cast<uLong>(bytes.size()), 9);
            // A file is kept compressed only if that made it smaller. The random files do not
            // shrink, so their original bytes go in.
            if (size < bytes.size())
                packed.insert(packed.end(), z.begin(), z.begin() + static_cast<long>(size));
            else
                packed.insert(packed.end(), bytes.begin(), bytes.end());
        }
        std::vector<uint8_t> out(packed.size() + 16);
        int n = 0, tail = 0;
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, KEY, nullptr);
        EVP_EncryptUpdate(ctx, out.data(), &n, packed.data(), static_cast<int>(packed.size()));
        EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(out.data());
        // Taken while packed and out are both alive, so the peak covers the two buffers together.
        peak = std::max(peak, scope.PeakMiB());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(FOLDER_BYTES));
    state.counters["peak_alloc_MiB"] = peak;
}

// Lets the restore benchmarks run alone under a filter. When PackSave has already run, its
// container is found and used.
void EnsureContainer()
{
    Fixture& f = TheFixture();
    if (fs::exists(f.container))
        return;
    CConsoleSave save(WII_PROFILE);
    int32_t err = -1;
    save.CreateSave(f.save.string(), f.library.string(), 1, 0, err);
}

void RestoreSave(benchmark::State& state)
{
    Fixture& f = TheFixture();
    EnsureContainer();
    double peak = 0;
    for (auto _ : state)
    {
        PeakScope scope;
        CConsoleSave save(WII_PROFILE);
        int32_t err = -1;
        save.RestoreSave(f.container.string(), f.restored.string(), 1, 0, err);
        if (err != 0)
            state.SkipWithError("restore failed");
        peak = std::max(peak, scope.PeakMiB());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(FOLDER_BYTES));
    state.counters["peak_alloc_MiB"] = peak;
}

// OpenSSL AES decryption of the container's data block and zlib inflation of every packed file.
void RestoreBaseline(benchmark::State& state)
{
    Fixture& f = TheFixture();
    EnsureContainer();
    const std::string file = ReadAll(f.container);
    // char may be signed, so the byte goes through uint8_t first; otherwise 0xF0 would widen to
    // 0xFFFFFFF0 and spoil the sum below.
    const auto u = [&](int i) { return static_cast<uint32_t>(static_cast<uint8_t>(file[i])); };
    // Length of the encrypted data block, its bytes scattered over the header. Bytes 8, 12, 14 and
    // 10 holding 0, 1, 2 and 3 give 0x00010203, or 66,051.
    const uint32_t n1 = u(8) << 24 | u(12) << 16 | u(14) << 8 | u(10);
    // Where each file lies, from a restore's info document.
    CConsoleSave reader(WII_PROFILE);
    std::string xml;
    int32_t err = -1;
    reader.GetSaveInfo(f.container.string(), xml, err);
    struct Piece
    {
        uint32_t offs, pack, size;
        bool zip;
    };
    std::vector<Piece> pieces;
    // The list is gathered once, before the timing. Each offset counts from the start of the
    // decrypted data block, not of the container.
    for (const auto& node : reader.InfoDocument()->SelectNodes("/qdp/files/file"))
        pieces.push_back({static_cast<uint32_t>(std::stoul(*node.GetAttribute("offs"))),
                          static_cast<uint32_t>(std::stoul(*node.GetAttribute("pack"))),
                          static_cast<uint32_t>(std::stoul(*node.GetAttribute("size"))),
                          node.GetAttribute("type") == "zip"});
    double peak = 0;
    for (auto _ : state)
    {
        PeakScope scope;
        // Read again in each pass so that file access is part of the measured work. The block
        // starts behind the 16-byte header.
        const std::string stored = ReadAll(f.container).substr(16, n1);
        std::vector<uint8_t> plain(stored.size() + 16);
        int n = 0, tail = 0;
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_DecryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, KEY, nullptr);
        EVP_DecryptUpdate(ctx, plain.data(), &n, reinterpret_cast<const uint8_t*>(stored.data()),
                          static_cast<int>(stored.size()));
        EVP_DecryptFinal_ex(ctx, plain.data() + n, &tail);
        EVP_CIPHER_CTX_free(ctx);
        for (const Piece& p : pieces)
        {
            std::vector<uint8_t> out(p.size);
            if (p.zip)
            {
                // On entry got is the room in out, and on return the number of bytes inflated.
                uLongf got = p.size;
                uncompress(out.data(), &got, plain.data() + p.offs, p.pack);
            }
            else
            {
                std::memcpy(out.data(), plain.data() + p.offs, p.size);
            }
            benchmark::DoNotOptimize(out.data());
        }
        peak = std::max(peak, scope.PeakMiB());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(FOLDER_BYTES));
    state.counters["peak_alloc_MiB"] = peak;
}

// A fixed number of passes keeps these long operations from being repeated until the library's
// minimum time is reached.
BENCHMARK(PackSave)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PackBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(RestoreSave)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(RestoreBaseline)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
