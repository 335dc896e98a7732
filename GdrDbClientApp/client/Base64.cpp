/*
 * Turns bytes into one line of Base64 text and back. Encoding packs three bytes into a 24-bit
 * number and cuts it into four 6-bit indexes into ALPHABET; decoding gathers values from SextetOf
 * until four of them make three bytes. The ranges in SextetOf must stay in step with the order of
 * ALPHABET, or the two directions no longer agree.
 */
#include "GdrDbClientApp/client/Base64.h"

namespace
{

constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int SextetOf(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

std::string EncodeBase64(const uint8_t* data, size_t length)
{
    std::string out;
    // Rounds up to whole groups of four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3)
    {
        const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    if (length - i == 1)
    {
        const uint32_t v = uint32_t{data[i]} << 16;
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += "==";
    }
    else if (length - i == 2)
    {
        const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

bool DecodeBase64(std::string_view text, uint8_t* out, size_t capacity, size_t& written)
{
    // Set first, so a false return reports 0 bytes even when some were already stored in out.
    written = 0;
    if (text.empty())
        return false;
    uint32_t bits = 0;
    int sextets = 0;
    size_t n = 0;
    auto put = [&](uint8_t byte)
    {
        if (n == capacity)
            return false;
        out[n++] = byte;
        return true;
    };
    for (char c : text)
    {
        const int v = SextetOf(c);
        if (v < 0)
            continue;
        bits = (bits << 6) | static_cast<uint32_t>(v);
        if (++sextets == 4)
        {
            if (!put(static_cast<uint8_t>(bits >> 16)) || !put(static_cast<uint8_t>(bits >> 8)) ||
                !put(static_cast<uint8_t>(bits)))
                return false;
            bits = 0;
            sextets = 0;
        }
    }
    if (sextets == 1)
        return false;
    // Two sextets carry 12 bits, the low 4 of them filler: "QQ" gives 16 and 16, bits is 1040, and
    // 1040 >> 4 is 65, the letter A.
    if (sextets == 2 && !put(static_cast<uint8_t>(bits >> 4)))
        return false;
    if (sextets == 3 && (!put(static_cast<uint8_t>(bits >> 10)) || !put(static_cast<uint8_t>(bits >> 2))))
        return false;
    written = n;
    return true;
}
