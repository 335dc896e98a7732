#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::com
{

// A 128-bit identifier of a class or an interface, written "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
struct Guid
{
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};

    friend constexpr bool operator==(const Guid&, const Guid&) = default;
    friend constexpr std::strong_ordering operator<=>(const Guid&, const Guid&) = default;

    // Reads the braced text form; hex digits in either case. Nothing else is accepted.
    static constexpr std::optional<Guid> Parse(std::string_view text);

    // The braced text form with upper-case hex digits.
    std::string ToString() const;
};

namespace detail
{

constexpr int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads `digits` hex digits at `pos`; false when any is not a hex digit.
constexpr bool ReadHex(std::string_view text, size_t pos, size_t digits, uint32_t& out)
{
    uint32_t value = 0;
    for (size_t i = 0; i < digits; ++i)
    {
        const int v = HexValue(text[pos + i]);
        if (v < 0)
            return false;
        value = (value << 4) | static_cast<uint32_t>(v);
    }
    out = value;
    return true;
}

} // namespace detail

constexpr std::optional<Guid> Guid::Parse(std::string_view text)
{
    // {01234567-0123-0123-0123-0123456789AB}
    if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
        text[19] != '-' || text[24] != '-')
        return std::nullopt;
    Guid g;
    uint32_t v = 0;
    if (!detail::ReadHex(text, 1, 8, v))
        return std::nullopt;
    g.data1 = v;
    if (!detail::ReadHex(text, 10, 4, v))
        return std::nullopt;
    g.data2 = static_cast<uint16_t>(v);
    if (!detail::ReadHex(text, 15, 4, v))
        return std::nullopt;
    g.data3 = static_cast<uint16_t>(v);
    constexpr size_t BYTE_POS[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (size_t i = 0; i < 8; ++i)
    {
        if (!detail::ReadHex(text, BYTE_POS[i], 2, v))
            return std::nullopt;
        g.data4[i] = static_cast<uint8_t>(v);
    }
    return g;
}

// A Guid from its braced text at compile time; malformed text does not compile.
consteval Guid MakeGuid(std::string_view text)
{
    const std::optional<Guid> g = Guid::Parse(text);
    if (!g)
        throw "malformed GUID text";
    return *g;
}

using IID = Guid;
using CLSID = Guid;

inline constexpr Guid GUID_NULL{};

} // namespace platform::com

template <> struct std::hash<platform::com::Guid>
{
    size_t operator()(const platform::com::Guid& g) const noexcept
    {
        uint64_t hi = (uint64_t{g.data1} << 32) | (uint64_t{g.data2} << 16) | g.data3;
        uint64_t lo = 0;
        for (uint8_t b : g.data4)
            lo = (lo << 8) | b;
        return std::hash<uint64_t>{}(hi ^ (lo * 0x9E3779B97F4A7C15ull));
    }
};
