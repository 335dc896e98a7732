#pragma once

#include <cstddef>
#include <cstdint>

// AES-128 in ECB mode with PKCS#7 padding over whole buffers; results equal FIPS-197.
// One object serves one direction; the save containers and the online client use it.
class CAesCipher final
{
public:
    enum Result : int32_t
    {
        OK = 0,
        BAD_DIRECTION = -2,
        NO_KEY = -4,
        NOT_READY = -5,
        WRONG_DIRECTION = -6,
        CORRUPTED = -7,
    };
    static constexpr int32_t ENCRYPT = 0;
    static constexpr int32_t DECRYPT = 1;
    static constexpr int32_t MODE_ECB = 0;

    CAesCipher();

    // key: 16 bytes (copied), direction ENCRYPT or DECRYPT. A failure leaves the object not ready.
    int32_t Init(const uint8_t* key, int32_t direction);

    // Writes 16 * (length / 16 + 1) bytes; output must hold length + 16 bytes.
    int32_t EncryptPadded(const uint8_t* input, int32_t length, uint8_t* output);
    // Returns the plaintext length; output must hold length bytes. On a padding failure the
    // blocks before the last are already written and must be discarded.
    int32_t DecryptPadded(const uint8_t* input, int32_t length, uint8_t* output);

    void EncryptBlock(const uint8_t* input, uint8_t* output) const;
    void DecryptBlock(const uint8_t* input, uint8_t* output) const;

    bool IsReady() const { return m_state == 0; }

private:
    void ExpandKey(const uint8_t keyMatrix[4][4]);
    void InvertKeySchedule();

    int32_t m_state;
    int32_t m_mode = MODE_ECB;
    int32_t m_direction = ENCRYPT;
    uint8_t m_chain[16] = {};
    int32_t m_rounds = 10;
    alignas(16) uint8_t m_roundKeys[15][16] = {};
};

namespace aes_detail
{

// Whole blocks in ECB with the round keys of a ready object (decryption keys already inverted).
using BlocksFn = void (*)(const uint8_t (*roundKeys)[16], const uint8_t* in, uint8_t* out, size_t blocks);

struct Implementation
{
    const char* name;
    BlocksFn encrypt;
    BlocksFn decrypt;
};

// The table form runs everywhere; the instruction form only where the processor has AES instructions.
const Implementation& TableForm();
const Implementation* InstructionForm(); // null when the processor lacks them
bool CpuHasAesInstructions();

// The form the cipher uses; tests and benchmarks may pin the table form.
const Implementation& Active();
void UseTableFormOnly(bool tableOnly);

} // namespace aes_detail
