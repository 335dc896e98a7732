/*
 * A container is a 16-byte header, the encrypted data block and then the info document, which is
 * turned into UTF-16, deflated and encrypted. BuildContainer runs these steps forwards and
 * OpenContainerBytes runs them backwards, using n1 to find where the data ends and n2 as the size
 * to inflate to. n1 and both checksums describe the stored, encrypted bytes, while n2 counts the
 * UTF-16 bytes before deflating. Reading checks neither tag nor checksums, so a test that cares
 * must compare them itself.
 */
#pragma once

// Builds and takes apart container files with OpenSSL and zlib, independently of the library's own code,
// so that tests can check the bytes the library writes and hand it containers it did not write.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <zlib.h>

namespace kit
{

using Bytes = std::string;

// Each container class has its own tag and two separate keys, one for the data block and one for
// the info document.
struct ClassKeys
{
    const char* name;
    const char* tag; // three letters
    const char* extension;
    uint8_t dataKey[16];
    uint8_t infoKey[16];
};

// The keys as the GUIDs lie in memory (first group little-endian 32-bit, then two 16-bit, then 8 bytes).
inline const ClassKeys PSP = {
    "PSP",
    "QDP",
    ".QDP",
    {0x7A, 0x6F, 0x5E, 0x4D, 0x9C, 0x8B, 0x4E, 0x4D, 0x8F, 0x5A, 0x6B, 0x7C, 0x8D, 0x9E, 0xAF, 0xB4},
    {0x6F, 0x5E, 0x4D, 0x3C, 0x8B, 0x7A, 0x3D, 0x4C, 0x9E, 0x4F, 0x5A, 0x6B, 0x7C, 0x8D, 0x9E, 0xA3}};
inline const ClassKeys PS3 = {
    "PS3",
    "QD3",
    ".QD3",
    {0x5E, 0x4D, 0x3C, 0x2B, 0x7A, 0x6F, 0x2C, 0x4B, 0x8D, 0x3E, 0x4F, 0x5A, 0x6B, 0x7C, 0x8D, 0x92},
    {0x4D, 0x3C, 0x2B, 0x1A, 0x6F, 0x5E, 0x1B, 0x4A, 0x9C, 0x2D, 0x3E, 0x4F, 0x5A, 0x6B, 0x7C, 0x81}};
inline const ClassKeys WII = {
    "WII",
    "QDW",
    ".QDW",
    {0x9C, 0x8B, 0x7A, 0x6F, 0xBE, 0xAD, 0x6A, 0x4F, 0x8B, 0x7C, 0x8D, 0x9E, 0xAF, 0xB0, 0xC1, 0xD6},
    {0x8B, 0x7A, 0x6F, 0x5E, 0xAD, 0x9C, 0x5F, 0x4E, 0x9A, 0x6B, 0x7C, 0x8D, 0x9E, 0xAF, 0xB0, 0xC5}};

// AES-128 in ECB mode, which takes no IV. With padding, encryption always adds 1 to 16 bytes, so
// 16 bytes become 32; without it the input must be a multiple of 16. Bad lengths or bad padding
// throw.
inline Bytes Aes(const uint8_t* key, const Bytes& in, bool encrypt, bool padding = true)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
    // Room for the padding block and for what the cipher may write ahead; the real length is set
    // at the end.
    Bytes out(in.size() + 32, '\0');
    int n = 0, tail = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    const bool ok = EVP_CipherUpdate(ctx, o, &n, reinterpret_cast<const unsigned char*>(in.data()),
                                     static_cast<int>(in.size())) == 1 &&
                    EVP_CipherFinal_ex(ctx, o + n, &tail) == 1;
    // Freed before the throw, so a failure does not leak the context.
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        throw std::runtime_error("AES failed");
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

inline Bytes Deflate(const Bytes& in)
{
    // The size goes in as the capacity and comes back as the compressed length, which is why the
    // string is cut to it afterwards.
    uLongf size = compressBound(static_cast<uLong>(in.size()));
    Bytes out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(in.data()),
              static_cast<uLong>(in.size()), 9);
    out.resize(size);
    return out;
}

// The size is an upper limit: a shorter result is trimmed, while a stream that needs more room, or
// is incomplete, throws.
inline Bytes Inflate(const Bytes& in, size_t size)
{
    Bytes out(size, '\0');
    uLongf got = size;
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &got, reinterpret_cast<const Bytef*>(in.data()),
                   static_cast<uLong>(in.size())) != Z_OK)
        throw std::runtime_error("inflate failed");
    out.resize(got);
    return out;
}

// Works for ASCII only, since each character simply gets a zero high byte: "AB" becomes 41 00 42
// 00.
inline Bytes Utf16Le(const std::string& ascii)
{
    Bytes out;
    for (char c : ascii)
    {
        out += c;
        out += '\0';
    }
    return out;
}

inline std::string FromUtf16Le(const Bytes& bytes)
{
    std::string out;
    // Stops before an odd last byte, which would be half a character.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out += bytes[i]; // the tests' texts are ASCII
    return out;
}

inline uint8_t Checksum(const Bytes& b)
{
    // Empty input therefore gives 0xFF, the same value a default Header carries for both sums.
    uint8_t sum = 0xFF;
    for (char c : b)
        sum ^= static_cast<uint8_t>(c);
    return sum;
}

struct Header
{
    std::string tagAndVersion = "QDW01"; // five bytes, then byte 5 = 0
    uint32_t n1 = 0, n2 = 0;
    uint8_t dataSum = 0xFF, infoSum = 0xFF;
};

inline Bytes EncodeHeader(const Header& h)
{
    Bytes b(16, '\0');
    // At most five characters are copied, so byte 5 stays zero whatever the string holds.
    for (size_t i = 0; i < 5 && i < h.tagAndVersion.size(); ++i)
        b[i] = h.tagAndVersion[i];
    b[6] = static_cast<char>(h.dataSum);
    b[7] = static_cast<char>(h.infoSum);
    // The numbers are scattered, highest byte first: n1 = 0x01020304 puts 01 at 8, 02 at 12, 03 at
    // 14 and 04 at 10.
    b[8] = static_cast<char>(h.n1 >> 24);
    b[12] = static_cast<char>(h.n1 >> 16);
    b[14] = static_cast<char>(h.n1 >> 8);
    b[10] = static_cast<char>(h.n1);
    b[13] = static_cast<char>(h.n2 >> 24);
    b[11] = static_cast<char>(h.n2 >> 16);
    b[9] = static_cast<char>(h.n2 >> 8);
    b[15] = static_cast<char>(h.n2);
    return b;
}

// Needs at least 16 bytes, as the indexing is unchecked.
inline Header DecodeHeader(const Bytes& b)
{
    Header h;
    h.tagAndVersion = b.substr(0, 5);
    // Goes through uint8_t first; where char is signed, a byte such as 0x80 would otherwise spread
    // ones over the higher bytes.
    auto u = [&](int i) { return static_cast<uint32_t>(static_cast<uint8_t>(b[i])); };
    h.dataSum = static_cast<uint8_t>(b[6]);
    h.infoSum = static_cast<uint8_t>(b[7]);
    h.n1 = u(8) << 24 | u(12) << 16 | u(14) << 8 | u(10);
    h.n2 = u(13) << 24 | u(11) << 16 | u(9) << 8 | u(15);
    return h;
}

// A whole container: the plain packed data and the info document's text (ASCII XML).
inline Bytes BuildContainer(const ClassKeys& keys, const Bytes& packedData, const std::string& infoXml)
{
    // Empty data stays empty with n1 = 0; encrypting it would produce a whole block of padding.
    const Bytes data = packedData.empty() ? Bytes() : Aes(keys.dataKey, packedData, true);
    const Bytes text = Utf16Le(infoXml);
    const Bytes info = Aes(keys.infoKey, Deflate(text), true);
    Header h;
    h.tagAndVersion = std::string(keys.tag) + "01";
    h.n1 = static_cast<uint32_t>(data.size());
    h.n2 = static_cast<uint32_t>(text.size());
    h.dataSum = Checksum(data);
    h.infoSum = Checksum(info);
    return EncodeHeader(h) + data + info;
}

struct Opened
{
    Header header;
    Bytes storedData, storedInfo;
    Bytes packedData; // decrypted
    std::string infoXml;
};

inline Opened OpenContainerBytes(const ClassKeys& keys, const Bytes& file)
{
    Opened o;
    o.header = DecodeHeader(file.substr(0, 16));
    o.storedData = file.substr(16, o.header.n1);
    // Throws when n1 points past the end of the file, whereas the line above would only return
    // fewer bytes.
    o.storedInfo = file.substr(16 + o.header.n1);
    // Decrypting nothing would fail for lack of a padding block.
    if (!o.storedData.empty())
        o.packedData = Aes(keys.dataKey, o.storedData, false);
    o.infoXml = FromUtf16Le(Inflate(Aes(keys.infoKey, o.storedInfo, false), o.header.n2));
    return o;
}

} // namespace kit
