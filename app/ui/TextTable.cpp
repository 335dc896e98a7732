/*
 * Maps each text key to its path in the language XML and loads all texts from there into a table.
 */
#include "app/ui/TextTable.h"

#include "platform/xml/Document.h"

namespace
{

// Rows expand from the same list as the enum, so a key's value is its row index.
constexpr TextKeyInfo KEY_INFO[] = {
#define UI_TEXT(id, group, name) {group, name},
#include "app/ui/TextKeys.inc"
#undef UI_TEXT
};

static_assert(std::size(KEY_INFO) == TEXT_KEY_COUNT);

} // namespace

const TextKeyInfo& KeyInfo(TextKey key)
{
    return KEY_INFO[static_cast<std::size_t>(key)];
}

std::string KeyPath(TextKey key)
{
    const TextKeyInfo& info = KeyInfo(key);
    std::string path(info.group);
    path += '/';
    path += info.name;
    return path;
}

bool FillTextTable(const platform::xml::Node& language, CTextTable& table)
{
    for (std::size_t i = 0; i < TEXT_KEY_COUNT; ++i)
    {
        const auto key = static_cast<TextKey>(i);
        const platform::xml::Node element = language.SelectSingleNode(KeyPath(key));
        if (!element)
            return false;
        // An element without text still counts as found.
        table.Set(key, element.Text());
    }
    return true;
}
