#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::xml
{
class Node;
}

// One key of the UI text table; TextKey::PSPMemoryStickFull names the text `PSPMemoryStickFull`,
// TextKey::EditSaveDescription_Title the text `EditSaveDescription/Title`.
enum class TextKey : std::uint16_t
{
#define UI_TEXT(id, group, name) id,
#include "app/ui/TextKeys.inc"
#undef UI_TEXT
};

inline constexpr std::size_t TEXT_KEY_COUNT = 0
#define UI_TEXT(id, group, name) +1
#include "app/ui/TextKeys.inc"
#undef UI_TEXT
    ;

struct TextKeyInfo
{
    std::string_view group; // "WarningMessages/PSPMessages"
    std::string_view name;  // "PSPMemoryStickFull"
};

// The group path and element name of a key.
const TextKeyInfo& KeyInfo(TextKey key);
// The key's path below the Language element: group, "/", name.
std::string KeyPath(TextKey key);

// Every user-visible text of the main program, one per key. A table is filled once and then only read,
// so threads may share it.
class CTextTable final
{
public:
    const std::string& operator[](TextKey key) const { return m_texts[static_cast<std::size_t>(key)]; }
    void Set(TextKey key, std::string text) { m_texts[static_cast<std::size_t>(key)] = std::move(text); }

private:
    std::array<std::string, TEXT_KEY_COUNT> m_texts;
};

// Reads every key, in key order, from the element at its path below the language element; false at the
// first key that has no element (the table then holds the keys read before it).
bool FillTextTable(const platform::xml::Node& language, CTextTable& table);
