/*
 * Checks the AES-128 cipher class against fixed vectors, against OpenSSL and against its own
 * refusal rules. The AesForms tests run once for each implementation form, chosen by a switch
 * outside the cipher objects that SetUp sets and TearDown puts back. An object is initialised for
 * one direction, so most tests keep an encrypting and a decrypting object with the same key, and
 * use the first to make the blocks that the second must accept or refuse.
 */
#include "GdrDbClientApp/containers/AesCipher.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

namespace
{

// Takes two digits at a time, so "69c4" gives the bytes 0x69 and 0xc4. A single digit left over at
// the end is dropped by the i + 1 bound.
std::vector<uint8_t> Hex(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The generator's sequence is fixed by the C++ standard for a given seed, so a failing length can
// be reproduced with the same bytes. Each byte is the low eight bits of one output.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out)
        b = static_cast<uint8_t>(gen());
    return out;
}

// Gives the reference result for the padded operations, computed by OpenSSL in a single pass over
// the whole input.
std::vector<uint8_t> OpenSslEcb(const std::vector<uint8_t>& key, const std::vector<uint8_t>& in, bool encrypt)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EXPECT_EQ(1, EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0));
    EVP_CIPHER_CTX_set_padding(ctx, 1); // PKCS#7
    // Padding adds between 1 and 16 bytes, so one more block is room enough: 32 bytes of input
    // give 48 of output.
    std::vector<uint8_t> out(in.size() + 16);
    int n = 0, tail = 0;
    EXPECT_EQ(1, EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())));
    EXPECT_EQ(1, EVP_CipherFinal_ex(ctx, out.data() + n, &tail));
    EVP_CIPHER_CTX_free(ctx);
    // The last step writes its tail behind the n bytes already there, so the true length is the
    // sum of both.
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

// Every test runs once on the table form and once on the processor's instructions (where present).
class AesForms : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        // The parameter is true for the table form, which is present everywhere, so only the other
        // run can be skipped.
        if (!GetParam() && !aes_detail::InstructionForm())
            GTEST_SKIP() << "this processor has no AES instructions";
        aes_detail::UseTableFormOnly(GetParam());
        // Confirms that the switch took effect. Without this check both runs could use the same
        // form and still pass.
        ASSERT_STREQ(GetParam() ? "table" : "aes-instructions", aes_detail::Active().name);
    }
    // Puts the free choice of form back, or the tests outside this fixture would go on with the
    // table form.
    void TearDown() override { aes_detail::UseTableFormOnly(false); }
};

TEST_P(AesForms, PublishedVectorsHoldBlockByBlock)
{
    struct Case
    {
        const char* name;
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Case cases[] = {
        {"FIPS-197 appendix C.1", "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"FIPS-197 appendix B", "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32"},
        {"SP 800-38A F.1.1 block 1", "2b7e151628aed2a6abf7158809cf4f3c", "6bc1bee22e409f96e93d7e117393172a",
         "3ad77bb40d7a3660a89ecaf32466ef97"},
        {"SP 800-38A F.1.1 block 2", "2b7e151628aed2a6abf7158809cf4f3c", "ae2d8a571e03ac9c9eb76fac45af8e51",
         "f5d3d58503b9699de785895a96fdbaaf"},
        {"SP 800-38A F.1.1 block 3", "2b7e151628aed2a6abf7158809cf4f3c", "30c81c46a35ce411e5fbc1191a0a52ef",
         "43b1cd7f598ece23881b00e3ed030688"},
        {"SP 800-38A F.1.1 block 4", "2b7e151628aed2a6abf7158809cf4f3c", "f69f2445df4f9b17ad2b417be66c3710",
         "7b0c785e27e8ad3f8223207104725dd4"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto key = Hex(c.key), plain = Hex(c.plain), cipher = Hex(c.cipher);
        CAesCipher enc, dec;
        ASSERT_EQ(0, enc.Init(key.data(), CAesCipher::ENCRYPT));
        ASSERT_EQ(0, dec.Init(key.data(), CAesCipher::DECRYPT));
        uint8_t out[16], back[16];
        // The decrypting object gets the block just computed rather than the listed cipher text,
        // so the pair of calls is also checked as a round trip.
        enc.EncryptBlock(plain.data(), out);
        EXPECT_EQ(cipher, std::vector<uint8_t>(out, out + 16));
        dec.DecryptBlock(out, back);
        EXPECT_EQ(plain, std::vector<uint8_t>(back, back + 16));
    }
}

TEST_P(AesForms, Sp80038aEcbMessageEncryptsAsFourBlocksPlusPadding)
{
    const auto key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
    const auto plain = Hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                           "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const auto expected = Hex("3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
                              "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4");
    CAesCipher enc;
    ASSERT_EQ(0, enc.Init(key.data(), CAesCipher::ENCRYPT));
    std::vector<uint8_t> out(plain.size() + 16);
    // The 64 bytes are four whole blocks, and a text that ends on a block boundary still gains a
    // full block of padding: 64 + 16 = 80.
    ASSERT_EQ(80, enc.EncryptPadded(plain.data(), static_cast<int32_t>(plain.size()), out.data()));
    EXPECT_EQ(expected, std::vector<uint8_t>(out.begin(), out.begin() + 64));
    // The fifth block is a whole block of padding.
    uint8_t pad[16], padCipher[16];
    std::memset(pad, 16, 16);
    enc.EncryptBlock(pad, padCipher);
    EXPECT_EQ(0, std::memcmp(out.data() + 64, padCipher, 16));
}

// Lengths 1 to 300 cover every remainder of a division by 16, with results from 1 to 19 blocks
// long. Each result must equal OpenSSL's and decrypt back to the input.
TEST_P(AesForms, PaddedOperationsEqualOpenSslOnRandomDataOfEveryLength)
{
    const auto key = RandomBytes(16, 7);
    CAesCipher enc, dec;
    ASSERT_EQ(0, enc.Init(key.data(), CAesCipher::ENCRYPT));
    ASSERT_EQ(0, dec.Init(key.data(), CAesCipher::DECRYPT));
    std::vector<size_t> lengths;
    for (size_t n = 1; n <= 300; ++n)
        lengths.push_back(n);
    // Two longer inputs: 4096 is exactly 256 blocks, and 65541 is 4096 blocks and 5 bytes.
    lengths.push_back(4096);
    lengths.push_back(65536 + 5);
    for (size_t n : lengths)
    {
        SCOPED_TRACE(n);
        const auto plain = RandomBytes(n, static_cast<uint32_t>(n));
        std::vector<uint8_t> out(n + 16);
        const int32_t len = enc.EncryptPadded(plain.data(), static_cast<int32_t>(n), out.data());
        // The integer division rounds down before the extra block is added: for n = 300 it gives
        // 18, so the result is 16 * 19 = 304 bytes.
        ASSERT_EQ(static_cast<int32_t>(16 * (n / 16 + 1)), len);
        out.resize(static_cast<size_t>(len));
        ASSERT_EQ(OpenSslEcb(key, plain, true), out);
        // The output has room for the padded length, and is cut to n only after the returned
        // length has been checked.
        std::vector<uint8_t> back(out.size());
        ASSERT_EQ(static_cast<int32_t>(n), dec.DecryptPadded(out.data(), len, back.data()));
        back.resize(n);
        ASSERT_EQ(plain, back);
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, AesForms, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Table" : "Instructions"; });

TEST(AesCipher, PaddingLengthsOfTheWriter)
{
    struct Case
    {
        const char* name;
        int32_t length;
        int32_t expected;
        // Both the number of padding bytes and the value that each of them holds.
        uint8_t lastPad;
    };
    const Case cases[] = {
        {"one byte gets fifteen of padding", 1, 16, 15},
        {"fifteen bytes get one", 15, 16, 1},
        {"sixteen bytes get a whole block", 16, 32, 16},
        {"seventeen bytes", 17, 32, 15},
        {"thirty-two bytes", 32, 48, 16},
        {"thirty-three bytes", 33, 48, 15},
    };
    const auto key = RandomBytes(16, 1);
    CAesCipher enc, dec;
    ASSERT_EQ(0, enc.Init(key.data(), CAesCipher::ENCRYPT));
    ASSERT_EQ(0, dec.Init(key.data(), CAesCipher::DECRYPT));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto plain = RandomBytes(static_cast<size_t>(c.length), 3);
        std::vector<uint8_t> out(plain.size() + 16, 0xEE);
        ASSERT_EQ(c.expected, enc.EncryptPadded(plain.data(), c.length, out.data()));
        uint8_t last[16];
        // DecryptBlock does not strip padding, which makes the padding bytes visible here. The
        // last block starts at expected - 16, so for 33 bytes of input it is the one at offset 32.
        dec.DecryptBlock(out.data() + c.expected - 16, last);
        // With lastPad 15 the check covers indexes 1 to 15; index 0 is the last byte of the text.
        for (int i = 16 - c.lastPad; i < 16; ++i)
            EXPECT_EQ(c.lastPad, last[i]);
    }
}

// Walks an object through its states: never initialised, ready, and made unusable by a bad
// direction or a missing key. A refused call reports its reason as its result, where a successful
// one gives a length.
TEST(AesCipher, RefusalsAndTheirResults)
{
    const auto key = RandomBytes(16, 2);
    uint8_t in[32] = {1, 2, 3}, out[48];

    CAesCipher fresh;
    EXPECT_EQ(CAesCipher::NOT_READY, fresh.EncryptPadded(in, 16, out));
    EXPECT_EQ(CAesCipher::NOT_READY, fresh.DecryptPadded(in, 16, out));

    CAesCipher c;
    ASSERT_EQ(0, c.Init(key.data(), CAesCipher::ENCRYPT));
    EXPECT_EQ(CAesCipher::BAD_DIRECTION, c.Init(key.data(), 2));
    EXPECT_FALSE(c.IsReady()); // a failed Init leaves even a ready object not ready
    EXPECT_EQ(CAesCipher::NOT_READY, c.EncryptPadded(in, 16, out));
    EXPECT_EQ(CAesCipher::NO_KEY, c.Init(nullptr, CAesCipher::ENCRYPT));
    EXPECT_EQ(CAesCipher::NOT_READY, c.EncryptPadded(in, 16, out));

    CAesCipher dec;
    ASSERT_EQ(0, dec.Init(key.data(), CAesCipher::DECRYPT));
    // The two mismatches report differently: encrypting with a decrypting object counts as not
    // ready, while decrypting with an encrypting one is named a wrong direction.
    EXPECT_EQ(CAesCipher::NOT_READY, dec.EncryptPadded(in, 16, out));
    CAesCipher enc;
    ASSERT_EQ(0, enc.Init(key.data(), CAesCipher::ENCRYPT));
    EXPECT_EQ(CAesCipher::WRONG_DIRECTION, enc.DecryptPadded(in, 16, out));

    // Nothing to do: 0, and nothing written.
    std::memset(out, 0xAA, sizeof out);
    EXPECT_EQ(0, enc.EncryptPadded(in, 0, out));
    EXPECT_EQ(0, enc.EncryptPadded(in, -5, out));
    EXPECT_EQ(0, enc.EncryptPadded(nullptr, 16, out));
    EXPECT_EQ(0, dec.DecryptPadded(in, 0, out));
    EXPECT_EQ(0, dec.DecryptPadded(nullptr, 16, out));
    for (uint8_t b : out)
        ASSERT_EQ(0xAA, b);
    // 20 is not a multiple of 16, so it cannot be the length of whole blocks.
    EXPECT_EQ(CAesCipher::CORRUPTED, dec.DecryptPadded(in, 20, out));
}

// The stored text is built with EncryptBlock, which adds no padding, so the last plain block can
// end in whatever bytes a case needs.
TEST(AesCipher, DecryptionChecksThePadding)
{
    const auto key = RandomBytes(16, 4);
    CAesCipher enc, dec;
    ASSERT_EQ(0, enc.Init(key.data(), CAesCipher::ENCRYPT));
    ASSERT_EQ(0, dec.Init(key.data(), CAesCipher::DECRYPT));
    struct Case
    {
        const char* name;
        std::vector<uint8_t> lastPlainBlock;
        int32_t expected;
    };
    // Each block is filled with one value and then given its ending: 17 is more than a block can
    // hold, and 4, 3, 3 breaks a run that should be three times 3. The filler of the accepted
    // blocks, 7 and 9, differs from their endings.
    std::vector<uint8_t> bad17(16, 0), badRun(16, 0), zero(16, 7), good3(16, 9);
    bad17[15] = 17;
    badRun[15] = 3;
    badRun[14] = 3;
    badRun[13] = 4;
    zero[15] = 0;
    good3[15] = good3[14] = good3[13] = 3;
    const Case cases[] = {
        {"a last byte of 17 is refused", bad17, CAesCipher::CORRUPTED},
        {"three pad bytes that are not all 3", badRun, CAesCipher::CORRUPTED},
        {"a last byte of 0 removes nothing", zero, 32},
        {"three bytes of 3 are removed", good3, 29},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        uint8_t stored[32];
        const auto first = RandomBytes(16, 5);
        enc.EncryptBlock(first.data(), stored);
        enc.EncryptBlock(c.lastPlainBlock.data(), stored + 16);
        uint8_t out[32];
        ASSERT_EQ(c.expected, dec.DecryptPadded(stored, 32, out));
        if (c.expected > 0)
        {
            EXPECT_EQ(0, std::memcmp(out, first.data(), 16));
            // Only the bytes kept from the second block are compared: 13 when 29 are returned, all
            // 16 when 32 are.
            EXPECT_EQ(0,
                      std::memcmp(out + 16, c.lastPlainBlock.data(), static_cast<size_t>(c.expected - 16)));
        }
    }
}

} // namespace
