/*
 * Keeps typed settings in an INI file through GLib's key file parser and holds no parsed state
 * between calls. The getters go through Read, which parses the file afresh and finds one value;
 * the setters fill a Value and pass it to Write, which edits and replaces the file. Write keeps a
 * fixed order: mutex, folder, file lock, fresh parse, change, replacement. The file records no
 * types beyond the "hex:" and "str:" prefixes, so Read decides from the text.
 */
#include "platform/settings/Store.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/Files.h"
#include "platform/fs/UniqueFd.h"
#include "platform/fs/UserFolders.h"
#include <glib.h>

namespace platform::settings
{

namespace
{

constexpr std::string_view BINARY_PREFIX = "hex:";
constexpr std::string_view STRING_PREFIX = "str:";

struct KeyFileDeleter
{
    void operator()(GKeyFile* kf) const { g_key_file_free(kf); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileDeleter>;

struct GStrvDeleter
{
    void operator()(gchar** v) const { g_strfreev(v); }
};
using StrvPtr = std::unique_ptr<gchar*, GStrvDeleter>;

struct GFreeDeleter
{
    void operator()(gchar* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

// Missing and Unreadable are kept apart for Write: it may start a new profile where none exists,
// but must stop at one it could not read.
enum class LoadResult
{
    Loaded,
    Missing,
    Unreadable,
};

// Reads the whole file into memory and lets GLib parse it into kf, which the caller still owns.
// Only ENOENT counts as Missing; a refused open, a failed read or a syntax error gives Unreadable.
LoadResult LoadFile(const std::filesystem::path& path, GKeyFile* kf)
{
    platform::fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
        return errno == ENOENT ? LoadResult::Missing : LoadResult::Unreadable;
    std::string data;
    char buf[16384];
    for (;;)
    {
        ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return LoadResult::Unreadable;
        if (n == 0)
            break;
        data.append(buf, static_cast<size_t>(n));
    }
    // An empty file is a profile without sections, so a later Write can fill it.
    if (data.empty())
        return LoadResult::Loaded;
    GError* error = nullptr;
    // Write saves this same key file, so without these flags the comments and translated keys in
    // the profile would vanish at the first write.
    if (!g_key_file_load_from_data(
            kf, data.data(), data.size(),
            static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), &error))
    {
        g_clear_error(&error);
        return LoadResult::Unreadable;
    }
    return LoadResult::Loaded;
}

// Read and Write both start here, so lists are split and joined at the same character. GLib
// escapes a separator inside an item, which keeps "a;b" one item.
KeyFilePtr NewKeyFile()
{
    KeyFilePtr kf(g_key_file_new());
    g_key_file_set_list_separator(kf.get(), ';');
    return kf;
}

// The bytes are taken as unsigned: as plain char, UTF-8 bytes from 0x80 up could be negative and
// pass for control characters.
bool HasControl(std::string_view s)
{
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// UTF-8 without NUL characters: what the file can hold.
bool IsText(std::string_view s)
{
    return s.empty() || (s.find('\0') == std::string_view::npos &&
                         g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr));
}

// Refuses names the INI syntax cannot carry or could misread. The parser trims spaces around a
// key, "=" ends it, brackets mark sections and translated keys, and a line starting with "#" is a
// comment. "Volume 1" passes, "Volume [1]" does not.
bool IsValidName(std::string_view name, bool section)
{
    if (name.empty() || HasControl(name) || !IsText(name))
        return false;
    if (name.front() == ' ' || name.back() == ' ')
        return false;
    if (section)
        return name.find_first_of("[]") == std::string_view::npos;
    return name.find_first_of("=[]") == std::string_view::npos && name.front() != '#';
}

// The name as the file spells it, found ignoring ASCII case.
std::optional<std::string> FindGroup(GKeyFile* kf, std::string_view section)
{
    StrvPtr groups(g_key_file_get_groups(kf, nullptr));
    for (gchar** g = groups.get(); g && *g; ++g)
        if (g_ascii_strcasecmp(*g, std::string(section).c_str()) == 0)
            return std::string(*g);
    return std::nullopt;
}

// Matches as FindGroup does, within one group. Write needs the spelling found here: GLib's own
// lookup is case-sensitive, so storing "volume" beside an existing "Volume" would add a second
// key.
std::optional<std::string> FindKey(GKeyFile* kf, const std::string& group, std::string_view entry)
{
    StrvPtr keys(g_key_file_get_keys(kf, group.c_str(), nullptr, nullptr));
    for (gchar** k = keys.get(); k && *k; ++k)
        if (g_ascii_strcasecmp(*k, std::string(entry).c_str()) == 0)
            return std::string(*k);
    return std::nullopt;
}

std::string ToHex(std::span<const std::uint8_t> bytes)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes)
    {
        out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 0xF]);
    }
    return out;
}

// Reverses ToHex and also takes upper-case digits. One bad character or an odd length rejects the
// whole text, while an empty text gives an empty vector.
std::optional<std::vector<std::uint8_t>> FromHex(std::string_view text)
{
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2)
    {
        int hi = g_ascii_xdigit_value(text[i]), lo = g_ascii_xdigit_value(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // For "2f" this is 2 * 16 + 15 = 47.
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

// Creates the folder and any missing parents, each new one readable by the user alone.
bool MakeFolders(const std::filesystem::path& folder)
{
    std::error_code ec;
    // The empty path ends the recursion for a relative path: "a/b" leads to "a", then to "", which
    // needs no folder.
    if (folder.empty() || std::filesystem::is_directory(folder, ec))
        return true;
    if (!MakeFolders(folder.parent_path()))
        return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// The profile may hold secrets: readable by the user alone, whatever mode an earlier file had.
bool ReplaceFile(const std::filesystem::path& path, const char* data, size_t size)
{
    std::error_code ec;
    return platform::fs::WriteFileAtomic(path, std::string_view(data, size), ec,
                                         platform::fs::AtomicOptions{0600});
}

} // namespace

// Carries one value between the typed methods and Read or Write. Write uses only the member that
// kind names. Read never gives List: for a String it fills both text and list, since the file does
// not tell them apart.
struct Store::Value
{
    enum class Kind
    {
        String,
        Binary,
        List,
    } kind = Kind::String;
    std::string text;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> list;
};

Store::Store(std::filesystem::path file) : m_path(std::move(file))
{
}

Store& Store::Default()
{
    static Store store(DefaultPath());
    return store;
}

std::filesystem::path Store::ProfilePath(std::string_view registryKey, std::string_view profileName)
{
    return platform::fs::UserConfigHome() / std::string(registryKey) / (std::string(profileName) + ".ini");
}

std::filesystem::path Store::DefaultPath()
{
    return ProfilePath("Galdric", "Wii Galdric Media Centre");
}

// An absent name, an unparsable file and damaged hex all end in nullopt. No lock is taken: the
// profile is replaced as a whole, so a read meets either the old file or the new one.
std::optional<Store::Value> Store::Read(std::string_view section, std::string_view entry) const
{
    if (!IsValidName(section, true) || !IsValidName(entry, false))
        return std::nullopt;
    KeyFilePtr kf = NewKeyFile();
    if (LoadFile(m_path, kf.get()) != LoadResult::Loaded)
        return std::nullopt;
    std::optional<std::string> group = FindGroup(kf.get(), section);
    if (!group)
        return std::nullopt;
    std::optional<std::string> key = FindKey(kf.get(), *group, entry);
    if (!key)
        return std::nullopt;
    GCharPtr raw(g_key_file_get_string(kf.get(), group->c_str(), key->c_str(), nullptr));
    if (!raw)
        return std::nullopt;
    std::string_view text(raw.get());
    Value value;
    if (text.substr(0, BINARY_PREFIX.size()) == BINARY_PREFIX)
    {
        std::optional<std::vector<std::uint8_t>> bytes = FromHex(text.substr(BINARY_PREFIX.size()));
        if (!bytes)
            return std::nullopt;
        value.kind = Value::Kind::Binary;
        value.bytes = std::move(*bytes);
        return value;
    }
    // One prefix comes off and no more: "str:hex:1" reads as "hex:1", and "str:str:x" as "str:x".
    value.text =
        text.substr(0, STRING_PREFIX.size()) == STRING_PREFIX ? text.substr(STRING_PREFIX.size()) : text;
    gsize count = 0;
    StrvPtr list(g_key_file_get_string_list(kf.get(), group->c_str(), key->c_str(), &count, nullptr));
    for (gsize i = 0; list && i < count; ++i)
        value.list.emplace_back(list.get()[i]);
    return value;
}

// Changes one value by reading, editing and replacing the whole file. The mutex is taken before
// the file lock and released after it, as locals are destroyed in reverse order.
bool Store::Write(std::string_view section, std::string_view entry, const Value& value)
{
    if (!IsValidName(section, true) || !IsValidName(entry, false))
        return false;
    std::lock_guard<std::mutex> guard(m_writeMutex);
    if (!MakeFolders(m_path.parent_path()))
        return false;

    // Writers in other stores and processes wait here, so each one changes the latest file.
    platform::fs::WriterLock lock(m_path);
    if (!lock.Held())
        return false;

    KeyFilePtr kf = NewKeyFile();
    // This read must come after the lock; an earlier one could miss another writer's change and
    // then overwrite it. A missing file is fine and leaves kf empty.
    if (LoadFile(m_path, kf.get()) == LoadResult::Unreadable)
        return false; // rewriting it would lose whatever it holds
    const std::string group = FindGroup(kf.get(), section).value_or(std::string(section));
    const std::string key = FindKey(kf.get(), group, entry).value_or(std::string(entry));
    switch (value.kind)
    {
    case Value::Kind::String:
    {
        std::string_view text = value.text;
        // Text that already looks marked gets "str:" in front, or Read would take "hex:00" for one
        // zero byte and cut "str:x" to "x".
        bool prefixed = text.substr(0, BINARY_PREFIX.size()) == BINARY_PREFIX ||
                        text.substr(0, STRING_PREFIX.size()) == STRING_PREFIX;
        g_key_file_set_string(kf.get(), group.c_str(), key.c_str(),
                              ((prefixed ? std::string(STRING_PREFIX) : std::string()) + value.text).c_str());
        break;
    }
    case Value::Kind::Binary:
        g_key_file_set_string(kf.get(), group.c_str(), key.c_str(),
                              (std::string(BINARY_PREFIX) + ToHex(value.bytes)).c_str());
        break;
    case Value::Kind::List:
    {
        std::vector<const gchar*> items;
        for (const std::string& s : value.list)
            items.push_back(s.c_str());
        g_key_file_set_string_list(kf.get(), group.c_str(), key.c_str(), items.data(), items.size());
        break;
    }
    }
    gsize length = 0;
    GCharPtr data(g_key_file_to_data(kf.get(), &length, nullptr));
    return data && ReplaceFile(m_path, data.get(), length);
}

std::string Store::GetProfileString(std::string_view section, std::string_view entry,
                                    std::string_view defaultValue) const
{
    std::optional<Value> v = Read(section, entry);
    if (!v || v->kind != Value::Kind::String)
        return std::string(defaultValue);
    return v->text;
}

// Spaces around the number are dropped, but anything else beside it, or a value outside int, gives
// the default: " 42 " reads as 42, while "12px" and "+5" are refused.
int Store::GetProfileInt(std::string_view section, std::string_view entry, int defaultValue) const
{
    std::optional<Value> v = Read(section, entry);
    if (!v || v->kind != Value::Kind::String)
        return defaultValue;
    std::string_view text = v->text;
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return defaultValue;
    return value;
}

std::optional<std::vector<std::uint8_t>> Store::GetProfileBinary(std::string_view section,
                                                                 std::string_view entry) const
{
    std::optional<Value> v = Read(section, entry);
    if (!v || v->kind != Value::Kind::Binary)
        return std::nullopt;
    return v->bytes;
}

std::vector<std::string> Store::GetProfileStringList(std::string_view section, std::string_view entry) const
{
    std::optional<Value> v = Read(section, entry);
    if (!v || v->kind != Value::Kind::String)
        return {};
    return v->list;
}

bool Store::WriteProfileString(std::string_view section, std::string_view entry, std::string_view value)
{
    if (!IsText(value))
        return false;
    Value v;
    v.text = value;
    return Write(section, entry, v);
}

bool Store::WriteProfileInt(std::string_view section, std::string_view entry, int value)
{
    Value v;
    v.text = std::to_string(value);
    return Write(section, entry, v);
}

bool Store::WriteProfileBinary(std::string_view section, std::string_view entry,
                               std::span<const std::uint8_t> value)
{
    Value v;
    v.kind = Value::Kind::Binary;
    v.bytes.assign(value.begin(), value.end());
    return Write(section, entry, v);
}

bool Store::WriteProfileStringList(std::string_view section, std::string_view entry,
                                   const std::vector<std::string>& values)
{
    // All items are checked before anything is written, so one bad item keeps the whole list out.
    for (const std::string& s : values)
        if (!IsText(s))
            return false;
    Value v;
    v.kind = Value::Kind::List;
    v.list = values;
    return Write(section, entry, v);
}

} // namespace platform::settings
