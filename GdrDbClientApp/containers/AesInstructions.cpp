// The AES instruction form of the block functions, compiled for processors that have them and
// chosen at run time only where the processor reports them.
#include "GdrDbClientApp/containers/AesCipher.h"

#if defined(__x86_64__) || defined(__i386__)

#include <cpuid.h>
#include <immintrin.h>

#define AES_TARGET __attribute__((target("aes,sse2,ssse3,sse4.1")))

namespace
{

AES_TARGET inline void LoadKeys(const uint8_t (*rk)[16], __m128i k[11])
{
    for (int i = 0; i < 11; ++i)
        k[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(rk[i]));
}

// Eight independent blocks at a time keep the AES unit's pipeline full. The loops are unrolled so that the
// lanes live in registers: left to -O2 the compiler keeps them in memory and each round waits on it.
constexpr int LANES = 8;

AES_TARGET void EncryptBlocksNi(const uint8_t (*rk)[16], const uint8_t* in, uint8_t* out, size_t blocks)
{
    __m128i k[11];
    LoadKeys(rk, k);
    size_t i = 0;
    for (; i + LANES <= blocks; i += LANES)
    {
        __m128i b[LANES];
#pragma GCC unroll 16
        for (int j = 0; j < LANES; ++j)
            b[j] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * (i + j))), k[0]);
#pragma GCC unroll 16
        for (int r = 1; r < 10; ++r)
#pragma GCC unroll 16
            for (int j = 0; j < LANES; ++j)
                b[j] = _mm_aesenc_si128(b[j], k[r]);
#pragma GCC unroll 16
        for (int j = 0; j < LANES; ++j)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * (i + j)),
                             _mm_aesenclast_si128(b[j], k[10]));
    }
    for (; i < blocks; ++i)
    {
        __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)), k[0]);
        for (int r = 1; r < 10; ++r)
            b = _mm_aesenc_si128(b, k[r]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), _mm_aesenclast_si128(b, k[10]));
    }
}

// The stored decryption keys are already those of the equivalent inverse cipher, as the instructions want.
AES_TARGET void DecryptBlocksNi(const uint8_t (*rk)[16], const uint8_t* in, uint8_t* out, size_t blocks)
{
    __m128i k[11];
    LoadKeys(rk, k);
    size_t i = 0;
    for (; i + LANES <= blocks; i += LANES)
    {
        __m128i b[LANES];
#pragma GCC unroll 16
        for (int j = 0; j < LANES; ++j)
            b[j] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * (i + j))), k[10]);
#pragma GCC unroll 16
        for (int r = 9; r >= 1; --r)
#pragma GCC unroll 16
            for (int j = 0; j < LANES; ++j)
                b[j] = _mm_aesdec_si128(b[j], k[r]);
#pragma GCC unroll 16
        for (int j = 0; j < LANES; ++j)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * (i + j)),
                             _mm_aesdeclast_si128(b[j], k[0]));
    }
    for (; i < blocks; ++i)
    {
        __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)), k[10]);
        for (int r = 9; r >= 1; --r)
            b = _mm_aesdec_si128(b, k[r]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), _mm_aesdeclast_si128(b, k[0]));
    }
}

} // namespace

namespace aes_detail
{

bool CpuHasAesInstructions()
{
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    const bool aes = ecx & bit_AES;
    const bool sse41 = ecx & bit_SSE4_1;
    const bool ssse3 = ecx & bit_SSSE3;
    return aes && sse41 && ssse3;
}

const Implementation* InstructionForm()
{
    static const Implementation form{"aes-instructions", EncryptBlocksNi, DecryptBlocksNi};
    return CpuHasAesInstructions() ? &form : nullptr;
}

} // namespace aes_detail

#else

namespace aes_detail
{

bool CpuHasAesInstructions()
{
    return false;
}

const Implementation* InstructionForm()
{
    return nullptr;
}

} // namespace aes_detail

#endif
