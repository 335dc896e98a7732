/*
 * Encrypts and decrypts buffers with AES-128, using lookup tables computed at compile time or the
 * processor's own instructions. Init expands the key into eleven round keys and, for decryption,
 * transforms the inner nine so that both directions can use rounds of the same shape. The block
 * and padded calls then get their block functions from aes_detail::Active, and both forms read the
 * same stored keys. Init must succeed before the padded calls, and its direction decides which of
 * them will run.
 */
#include "GdrDbClientApp/containers/AesCipher.h"

#include <array>
#include <atomic>
#include <cstring>

namespace
{

// The tables are fixed data made by the compiler from the S-box and the MixColumns matrices.
constexpr uint8_t Xtime(uint8_t a)
{
    // Doubling in the AES field: a bit shifted out of the byte is folded back with 0x1B, so 0x80
    // becomes 0x1B.
    return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0x00));
}

// Shift-and-add multiplication: a doubles at each step and is XORed into the result where b has a
// bit set.
constexpr uint8_t GfMul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    while (b)
    {
        if (b & 1)
            r ^= a;
        a = Xtime(a);
        b >>= 1;
    }
    return r;
}

// Each entry is the field inverse of x, found by trial, XORed with its four left rotations and
// 0x63. Zero has no inverse and keeps 0, giving 0x63. For x = 1 the inverse is 1, the rotations
// are 2, 4, 8 and 0x10, the XOR is 0x1F and the entry 0x7C.
constexpr std::array<uint8_t, 256> MakeSbox()
{
    std::array<uint8_t, 256> box{};
    for (int x = 0; x < 256; ++x)
    {
        uint8_t inv = 0;
        if (x != 0)
            for (int y = 1; y < 256; ++y)
                if (GfMul(static_cast<uint8_t>(x), static_cast<uint8_t>(y)) == 1)
                {
                    inv = static_cast<uint8_t>(y);
                    break;
                }
        uint8_t s = inv;
        uint8_t r = inv;
        for (int i = 0; i < 4; ++i)
        {
            r = static_cast<uint8_t>((r << 1) | (r >> 7));
            s ^= r;
        }
        box[x] = static_cast<uint8_t>(s ^ 0x63);
    }
    return box;
}

constexpr std::array<uint8_t, 256> SBOX = MakeSbox();

constexpr std::array<uint8_t, 256> MakeInvSbox()
{
    std::array<uint8_t, 256> inv{};
    for (int x = 0; x < 256; ++x)
        inv[SBOX[x]] = static_cast<uint8_t>(x);
    return inv;
}

constexpr std::array<uint8_t, 256> INV_SBOX = MakeInvSbox();

constexpr uint32_t Rotl(uint32_t v, int n)
{
    // A rotation by 0 needs its own case: shifting a 32-bit value by 32 is undefined and would
    // stop the tables from compiling.
    return n == 0 ? v : (v << n) | (v >> (32 - n));
}

constexpr uint32_t Word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
{
    return uint32_t(b0) | uint32_t(b1) << 8 | uint32_t(b2) << 16 | uint32_t(b3) << 24;
}

// Columns are little-endian words: byte r of a word is row r of the state.
using Table = std::array<std::array<uint32_t, 256>, 4>;

// Joins SubBytes and MixColumns in one lookup. The word holds what a row 0 byte adds to the four
// rows (factors 2, 1, 1, 3); rotating it by 8 * r gives the contribution of row r.
constexpr Table MakeEncTables()
{
    Table t{};
    for (int x = 0; x < 256; ++x)
    {
        uint8_t s = SBOX[x];
        uint32_t w = Word(GfMul(s, 2), s, s, GfMul(s, 3));
        for (int r = 0; r < 4; ++r)
            t[r][x] = Rotl(w, 8 * r);
    }
    return t;
}

// Does the same for InvMixColumns with factors 14, 9, 13 and 11. Passing through the inverse S-box
// gives the table for data rounds; without it the table suits round keys, which need the column
// mix alone.
constexpr Table MakeInvMixTables(bool throughInvSbox)
{
    Table t{};
    for (int x = 0; x < 256; ++x)
    {
        uint8_t s = throughInvSbox ? INV_SBOX[x] : static_cast<uint8_t>(x);
        uint32_t w = Word(GfMul(s, 14), GfMul(s, 9), GfMul(s, 13), GfMul(s, 11));
        for (int r = 0; r < 4; ++r)
            t[r][x] = Rotl(w, 8 * r);
    }
    return t;
}

constexpr Table TE = MakeEncTables();
constexpr Table TD = MakeInvMixTables(true);
constexpr Table TK = MakeInvMixTables(false);
// Each constant is the field double of the one before, hence 0x1B after 0x80.
constexpr uint8_t RCON[10] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36};

inline uint32_t Load(const uint8_t* p)
{
    uint32_t v;
    // The copy lets p have any alignment, which a cast to a word pointer would not.
    std::memcpy(&v, p, 4);
    return v; // little-endian host
}

inline void Store(uint8_t* p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

inline uint8_t B(uint32_t w, int r)
{
    return static_cast<uint8_t>(w >> (8 * r));
}

void EncryptOneTable(const uint8_t (*rk)[16], const uint8_t* in, uint8_t* out)
{
    // The whole block is read before any output is written, so in and out may be the same block.
    uint32_t s0 = Load(in) ^ Load(rk[0]);
    uint32_t s1 = Load(in + 4) ^ Load(rk[0] + 4);
    uint32_t s2 = Load(in + 8) ^ Load(rk[0] + 8);
    uint32_t s3 = Load(in + 12) ^ Load(rk[0] + 12);
    for (int round = 1; round < 10; ++round)
    {
        const uint8_t* k = rk[round];
        // ShiftRows is done by the choice of columns: row r of column c comes from column c + r,
        // modulo 4. The t values are needed because each new column reads all four old ones.
        uint32_t t0 = TE[0][B(s0, 0)] ^ TE[1][B(s1, 1)] ^ TE[2][B(s2, 2)] ^ TE[3][B(s3, 3)] ^ Load(k);
        uint32_t t1 = TE[0][B(s1, 0)] ^ TE[1][B(s2, 1)] ^ TE[2][B(s3, 2)] ^ TE[3][B(s0, 3)] ^ Load(k + 4);
        uint32_t t2 = TE[0][B(s2, 0)] ^ TE[1][B(s3, 1)] ^ TE[2][B(s0, 2)] ^ TE[3][B(s1, 3)] ^ Load(k + 8);
        uint32_t t3 = TE[0][B(s3, 0)] ^ TE[1][B(s0, 1)] ^ TE[2][B(s1, 2)] ^ TE[3][B(s2, 3)] ^ Load(k + 12);
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    const uint8_t* k = rk[10];
    // The last round has no MixColumns, so it uses the plain S-box instead of TE.
    Store(out, Word(SBOX[B(s0, 0)], SBOX[B(s1, 1)], SBOX[B(s2, 2)], SBOX[B(s3, 3)]) ^ Load(k));
    Store(out + 4, Word(SBOX[B(s1, 0)], SBOX[B(s2, 1)], SBOX[B(s3, 2)], SBOX[B(s0, 3)]) ^ Load(k + 4));
    Store(out + 8, Word(SBOX[B(s2, 0)], SBOX[B(s3, 1)], SBOX[B(s0, 2)], SBOX[B(s1, 3)]) ^ Load(k + 8));
    Store(out + 12, Word(SBOX[B(s3, 0)], SBOX[B(s0, 1)], SBOX[B(s1, 2)], SBOX[B(s2, 3)]) ^ Load(k + 12));
}

void DecryptOneTable(const uint8_t (*rk)[16], const uint8_t* in, uint8_t* out)
{
    uint32_t s0 = Load(in) ^ Load(rk[10]);
    uint32_t s1 = Load(in + 4) ^ Load(rk[10] + 4);
    uint32_t s2 = Load(in + 8) ^ Load(rk[10] + 8);
    uint32_t s3 = Load(in + 12) ^ Load(rk[10] + 12);
    for (int round = 9; round >= 1; --round)
    {
        const uint8_t* k = rk[round];
        // Here the rows shift the other way, from column c - r. TD mixes the columns before the
        // key is XORed in, so rk[1] to rk[9] must already have been through InvertKeySchedule.
        uint32_t t0 = TD[0][B(s0, 0)] ^ TD[1][B(s3, 1)] ^ TD[2][B(s2, 2)] ^ TD[3][B(s1, 3)] ^ Load(k);
        uint32_t t1 = TD[0][B(s1, 0)] ^ TD[1][B(s0, 1)] ^ TD[2][B(s3, 2)] ^ TD[3][B(s2, 3)] ^ Load(k + 4);
        uint32_t t2 = TD[0][B(s2, 0)] ^ TD[1][B(s1, 1)] ^ TD[2][B(s0, 2)] ^ TD[3][B(s3, 3)] ^ Load(k + 8);
        uint32_t t3 = TD[0][B(s3, 0)] ^ TD[1][B(s2, 1)] ^ TD[2][B(s1, 2)] ^ TD[3][B(s0, 3)] ^ Load(k + 12);
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    const uint8_t* k = rk[0];
    Store(out,
          Word(INV_SBOX[B(s0, 0)], INV_SBOX[B(s3, 1)], INV_SBOX[B(s2, 2)], INV_SBOX[B(s1, 3)]) ^ Load(k));
    Store(out + 4,
          Word(INV_SBOX[B(s1, 0)], INV_SBOX[B(s0, 1)], INV_SBOX[B(s3, 2)], INV_SBOX[B(s2, 3)]) ^ Load(k + 4));
    Store(out + 8,
          Word(INV_SBOX[B(s2, 0)], INV_SBOX[B(s1, 1)], INV_SBOX[B(s0, 2)], INV_SBOX[B(s3, 3)]) ^ Load(k + 8));
    Store(out + 12, Word(INV_SBOX[B(s3, 0)], INV_SBOX[B(s2, 1)], INV_SBOX[B(s1, 2)], INV_SBOX[B(s0, 3)]) ^
                        Load(k + 12));
}

void EncryptBlocksTable(const uint8_t (*rk)[16], const uint8_t* in, uint8_t* out, size_t blocks)
{
    for (size_t i = 0; i < blocks; ++i)
        EncryptOneTable(rk, in + 16 * i, out + 16 * i);
}

void DecryptBlocksTable(const uint8_t (*rk)[16], const uint8_t* in, uint8_t* out, size_t blocks)
{
    for (size_t i = 0; i < blocks; ++i)
        DecryptOneTable(rk, in + 16 * i, out + 16 * i);
}

std::atomic<bool> s_tableOnly{false};

} // namespace

namespace aes_detail
{

const Implementation& TableForm()
{
    static const Implementation form{"table", EncryptBlocksTable, DecryptBlocksTable};
    return form;
}

const Implementation& Active()
{
    // The processor is asked once, on the first call. The pin flag is read on every call, so a
    // change takes effect at the next one; relaxed order is enough because the flag guards no
    // other data.
    static const Implementation* const hardware = CpuHasAesInstructions() ? InstructionForm() : nullptr;
    if (hardware && !s_tableOnly.load(std::memory_order_relaxed))
        return *hardware;
    return TableForm();
}

void UseTableFormOnly(bool tableOnly)
{
    s_tableOnly.store(tableOnly, std::memory_order_relaxed);
}

} // namespace aes_detail

CAesCipher::CAesCipher() : m_state(1)
{
}

int32_t CAesCipher::Init(const uint8_t* key, int32_t direction)
{
    // Marked not ready first, so an early return also disables an object that was ready under an
    // earlier key.
    m_state = 1;
    m_mode = MODE_ECB;
    if (direction != ENCRYPT && direction != DECRYPT)
        return BAD_DIRECTION;
    m_direction = direction;
    std::memset(m_chain, 0, sizeof m_chain);
    m_rounds = 10;
    if (!key)
        return NO_KEY;
    uint8_t matrix[4][4];
    // Four consecutive key bytes form one row, which ExpandKey loads as one word.
    for (int i = 0; i < 16; ++i)
        matrix[i / 4][i % 4] = key[i];
    ExpandKey(matrix);
    if (direction == DECRYPT)
        InvertKeySchedule();
    m_state = 0;
    return OK;
}

void CAesCipher::ExpandKey(const uint8_t keyMatrix[4][4])
{
    uint32_t w[44];
    for (int i = 0; i < 4; ++i)
        w[i] = Load(keyMatrix[i]);
    // Every word is the XOR of the one four back and its predecessor. At each multiple of 4 the
    // predecessor is first rotated, substituted and given a round constant; i = 4 to 40 uses
    // RCON[0] to RCON[9].
    for (int i = 4; i < 44; ++i)
    {
        uint32_t temp = w[i - 1];
        if (i % 4 == 0)
        {
            temp = Rotl(temp, 24); // RotWord: bytes a1 a2 a3 a0
            temp = Word(SBOX[B(temp, 0)], SBOX[B(temp, 1)], SBOX[B(temp, 2)], SBOX[B(temp, 3)]) ^
                   RCON[i / 4 - 1];
        }
        w[i] = w[i - 4] ^ temp;
    }
    // Four words make a round key: w[6] goes to row 1 at byte 8. The 44 words fill rows 0 to 10.
    for (int i = 0; i < 44; ++i)
        Store(m_roundKeys[i / 4] + 4 * (i % 4), w[i]);
}

void CAesCipher::InvertKeySchedule()
{
    // The first and last round keys are left alone because no column mix comes between them and
    // the data in DecryptOneTable.
    for (int round = 1; round < m_rounds; ++round)
        for (int c = 0; c < 4; ++c)
        {
            uint32_t w = Load(m_roundKeys[round] + 4 * c);
            Store(m_roundKeys[round] + 4 * c,
                  TK[0][B(w, 0)] ^ TK[1][B(w, 1)] ^ TK[2][B(w, 2)] ^ TK[3][B(w, 3)]);
        }
}

void CAesCipher::EncryptBlock(const uint8_t* input, uint8_t* output) const
{
    // Needs the keys of an Init with ENCRYPT; a schedule inverted for decryption gives other
    // bytes.
    aes_detail::Active().encrypt(m_roundKeys, input, output, 1);
}

void CAesCipher::DecryptBlock(const uint8_t* input, uint8_t* output) const
{
    // Needs the inverted keys of an Init with DECRYPT.
    aes_detail::Active().decrypt(m_roundKeys, input, output, 1);
}

int32_t CAesCipher::EncryptPadded(const uint8_t* input, int32_t length, uint8_t* output)
{
    if (m_state != 0 || m_direction == DECRYPT)
        return NOT_READY;
    if (!input || length < 1)
        return 0;
    const size_t n = static_cast<size_t>(length) / 16;
    const auto& form = aes_detail::Active();
    form.encrypt(m_roundKeys, input, output, n);
    const size_t rest = static_cast<size_t>(length) - 16 * n;
    // The pad is 1 to 16, never 0: 20 bytes give n = 1, rest 4, pad 12 and a result of 32. A
    // length of 16 gains a whole block of padding, so the reader can find the pad length in the
    // last byte.
    const uint8_t pad = static_cast<uint8_t>(16 - rest);
    uint8_t last[16];
    // The tail is copied aside before its block is written, which lets input and output be the
    // same buffer.
    std::memcpy(last, input + 16 * n, rest);
    std::memset(last + rest, pad, pad);
    form.encrypt(m_roundKeys, last, output + 16 * n, 1);
    return static_cast<int32_t>(16 * n + 16);
}

int32_t CAesCipher::DecryptPadded(const uint8_t* input, int32_t length, uint8_t* output)
{
    if (m_state != 0)
        return NOT_READY;
    if (m_direction == ENCRYPT)
        return WRONG_DIRECTION;
    if (!input || length < 1)
        return 0;
    if (length % 16 != 0)
        return CORRUPTED;
    const size_t n = static_cast<size_t>(length) / 16;
    const auto& form = aes_detail::Active();
    // At least one block exists here, as length is a positive multiple of 16. The last one is
    // decrypted aside so that its padding never reaches output.
    form.decrypt(m_roundKeys, input, output, n - 1);
    uint8_t last[16];
    form.decrypt(m_roundKeys, input + 16 * (n - 1), last, 1);
    const uint8_t pad = last[15];
    // This bound also keeps the loop's start index from going negative.
    if (pad > 16)
        return CORRUPTED;
    for (int i = 16 - pad; i < 16; ++i)
        if (last[i] != pad)
            return CORRUPTED;
    std::memcpy(output + 16 * (n - 1), last, 16 - pad);
    // For 32 bytes ending in a pad of 12, 4 bytes of the last block are copied and the result is
    // 20.
    return static_cast<int32_t>(16 * n - pad);
}
