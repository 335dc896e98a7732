/*
 * Keeps the application-id keys in a small sectioned text file. Load parses the whole file into a
 * list of Key, the helpers change that list in memory, and Serialise turns it back into text that
 * replaces the file. Nothing is cached, so each read or change starts from the file on disk.
 * Section and value names match without regard to case, and other sections survive a rewrite in
 * their order, but comment lines and blank lines do not.
 */
#include "app/shell/RegistrationScript.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/fs/Files.h"
#include "platform/text/Text.h"

namespace
{

struct Key
{
    std::string name;
    std::vector<std::pair<std::string, std::string>> values;
};

std::string KeyName(std::string_view sub)
{
    // The backslash is just part of a flat section name, so removing one of these keys cannot
    // touch a section named "AppID" itself.
    return std::string("AppID\\") + std::string(sub);
}

// The file's keys; nothing when it exists but cannot be read. A missing file has none.
std::optional<std::vector<Key>> Load(const std::filesystem::path& path)
{
    std::vector<Key> keys;
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        // A failed open may mean missing or unreadable. Only a definite "does not exist" counts as
        // an empty list; otherwise a later write would replace content that was never read.
        std::error_code ec;
        if (!std::filesystem::exists(path, ec) && !ec)
            return keys;
        return std::nullopt;
    }
    std::string line;
    while (std::getline(in, line))
    {
        // The stream is binary, so a CRLF file leaves a carriage return that would hide the
        // closing bracket and end up in the data.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[' && line.back() == ']')
        {
            keys.push_back({line.substr(1, line.size() - 2), {}});
            continue;
        }
        // Splits at the first equals sign: "a=b=c" gives name "a" and data "b=c". Nothing is
        // trimmed, and lines before the first section are dropped.
        size_t eq = line.find('=');
        if (eq == std::string::npos || keys.empty())
            continue;
        keys.back().values.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    // The loop ends the same way at the end of the file and on a read error; a half-read list must
    // not be written back.
    if (in.bad())
        return std::nullopt;
    return keys;
}

std::string Serialise(const std::vector<Key>& keys)
{
    std::string out;
    for (const Key& k : keys)
    {
        out += "[" + k.name + "]\n";
        for (const auto& [name, value] : k.values)
            out += name + "=" + value + "\n";
    }
    return out;
}

// The pointer goes into the vector, so adding or removing a key makes it invalid.
Key* FindKey(std::vector<Key>& keys, std::string_view name)
{
    for (Key& k : keys)
        if (platform::text::EqualsNoCase(k.name, name))
            return &k;
    return nullptr;
}

void SetValue(std::vector<Key>& keys, const std::string& keyName, std::string_view value,
              std::string_view data)
{
    Key* key = FindKey(keys, keyName);
    if (!key)
    {
        keys.push_back({keyName, {}});
        key = &keys.back();
    }
    for (auto& [name, old] : key->values)
        if (platform::text::EqualsNoCase(name, value))
        {
            old = std::string(data);
            return;
        }
    key->values.emplace_back(std::string(value), std::string(data));
}

void RemoveKey(std::vector<Key>& keys, std::string_view name)
{
    // Removes every section of that name, where FindKey would stop at the first.
    std::erase_if(keys, [&](const Key& k) { return platform::text::EqualsNoCase(k.name, name); });
}

} // namespace

std::filesystem::path AppIdRegistryPath()
{
    std::filesystem::path base;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // An unset, empty or relative value falls back to ".config" under HOME, or under "/" when HOME
    // is unset or empty.
    if (config && config[0] == '/')
        base = config;
    else
    {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home && home[0] ? home : "/") / ".config";
    }
    return base / "Galdric" / "appid.ini";
}

bool ApplyRegistrationScript(bool registerServer)
{
    const std::filesystem::path path = AppIdRegistryPath();
    std::optional<std::vector<Key>> keys = Load(path);
    if (!keys)
        return false;
    if (registerServer)
    {
        // The two keys form a chain: the executable's key gives the id, and the id's key gives the
        // display name.
        SetValue(*keys, KeyName(APP_ID), "@", APP_ID_NAME);
        SetValue(*keys, KeyName(APP_ID_EXE), "AppID", APP_ID);
    }
    else
    {
        RemoveKey(*keys, KeyName(APP_ID));
        RemoveKey(*keys, KeyName(APP_ID_EXE));
    }
    std::error_code ec;
    if (!platform::fs::CreateFolders(path.parent_path(), ec))
        return false;
    return platform::fs::WriteFileAtomic(path, Serialise(*keys), ec);
}

std::optional<std::string> ReadAppIdValue(std::string_view key, std::string_view value)
{
    std::optional<std::vector<Key>> keys = Load(AppIdRegistryPath());
    if (!keys)
        return std::nullopt;
    // Callers pass the key without its "AppID\" prefix, which is added here.
    Key* k = FindKey(*keys, KeyName(key));
    if (!k)
        return std::nullopt;
    for (const auto& [name, data] : k->values)
        if (platform::text::EqualsNoCase(name, value))
            return data;
    return std::nullopt;
}
