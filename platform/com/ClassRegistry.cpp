/*
 * Keeps class registrations in an INI-style text file and answers look-ups from it. A look-up
 * parses the whole file afresh without taking the lock. Changes go through UpdateRegistry, which
 * locks, reads and parses, lets a callback edit the sections in memory and writes them back. A
 * class has a CLSID section, and each of its ProgIDs a section that points back to the class id,
 * so both kinds must be changed together. Exceptions become an empty result in look-ups and an
 * HRESULT in updates.
 */
#include "platform/com/ClassRegistry.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs/Files.h"
#include "platform/fs/UniqueFd.h"
#include "platform/fs/UserFolders.h"
#include "platform/text/Text.h"
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::com
{

namespace
{

constexpr std::string_view CLSID_PREFIX = "CLSID ";
constexpr std::string_view PROGID_PREFIX = "ProgID ";

struct Section
{
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;

    // The first entry wins when a key is repeated. The pointer leads into entries and is good only
    // until they change.
    const std::string* Find(std::string_view key) const
    {
        for (const auto& [k, v] : entries)
            if (k == key)
                return &v;
        return nullptr;
    }
    // Appends without looking for an earlier entry, so set each key once. An empty value is left
    // out, and FindRegisteredClass reads it back as an empty string.
    void Set(std::string_view key, std::string_view value)
    {
        if (!value.empty())
            entries.emplace_back(std::string(key), std::string(value));
    }
};

using Document = std::vector<Section>;

// Lines without "=" and entries before the first heading are dropped without an error. Blanks are
// not trimmed: "Name = x" has the key "Name " and is not found as "Name".
Document Parse(std::string_view text)
{
    Document doc;
    size_t pos = 0;
    while (pos < text.size())
    {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line.front() == '[' && line.back() == ']')
        {
            doc.push_back({std::string(line.substr(1, line.size() - 2)), {}});
            continue;
        }
        // Only the first "=" splits, so a value such as "/opt/a=b.so" survives whole.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || doc.empty())
            continue;
        doc.back().entries.emplace_back(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    }
    return doc;
}

// Parse skips the blank lines and the comment written here. A Document holds no comments, so any
// added by hand are lost at the next update.
std::string Serialize(const Document& doc)
{
    std::string out = "# Class registrations of this user, written by the class servers' registration.\n";
    for (const Section& s : doc)
    {
        out += '\n';
        out += '[';
        out += s.name;
        out += "]\n";
        for (const auto& [k, v] : s.entries)
        {
            out += k;
            out += '=';
            out += v;
            out += '\n';
        }
    }
    return out;
}

std::optional<CLSID> ClassIdOfSection(const Section& s)
{
    if (!s.name.starts_with(CLSID_PREFIX))
        return std::nullopt;
    return Guid::Parse(std::string_view(s.name).substr(CLSID_PREFIX.size()));
}

// The view points into the section's name and must not outlive it.
std::optional<std::string_view> ProgIdOfSection(const Section& s)
{
    if (!s.name.starts_with(PROGID_PREFIX))
        return std::nullopt;
    return std::string_view(s.name).substr(PROGID_PREFIX.size());
}

// The file's text; nothing when it exists but cannot be read. A missing file is empty.
std::optional<std::string> ReadRegistry(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        // Only a confirmed absence counts as an empty registry. A file that exists but does not
        // open gives nothing, which makes UpdateRegistry stop instead of replacing it.
        std::error_code ec;
        if (!std::filesystem::exists(path, ec) && !ec)
            return std::string();
        return std::nullopt;
    }
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return s.str();
}

std::optional<Document> LoadDocument()
{
    std::optional<std::string> text = ReadRegistry(ClassRegistryPath());
    if (!text)
        return std::nullopt;
    return Parse(*text);
}

// Creates the last folder for the user alone and its parents with default permissions. A folder
// that already exists keeps its mode.
bool EnsureFolder(const std::filesystem::path& folder)
{
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    // EEXIST also covers a plain file of that name, which the is_directory check then turns down.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return std::filesystem::is_directory(folder, ec);
}

// The registry is the user's own: readable by the user alone.
bool WriteRegistry(const std::filesystem::path& path, std::string_view text)
{
    std::error_code ec;
    return platform::fs::WriteFileAtomic(path, text, ec, platform::fs::AtomicOptions{0600});
}

// Holds the writers' lock beside the registry file for its lifetime.
using platform::fs::WriterLock;

// Reads, changes and writes back the registry under the writers' lock.
template <class Change> HRESULT UpdateRegistry(Change change)
{
    try
    {
        const std::filesystem::path path = ClassRegistryPath();
        // Must come before the lock, which is kept in this folder beside the registry file.
        if (!EnsureFolder(path.parent_path()))
            return REGDB_E_WRITEREGDB;
        // Held from before the read until after the write. Otherwise two writers could start from
        // the same text, and the later one would undo the earlier one's change.
        WriterLock lock(path);
        if (!lock.Held())
            return REGDB_E_WRITEREGDB;
        std::optional<std::string> text = ReadRegistry(path);
        if (!text)
            return REGDB_E_WRITEREGDB; // never overwrite registrations that could not be read
        Document doc = Parse(*text);
        change(doc);
        return WriteRegistry(path, Serialize(doc)) ? S_OK : REGDB_E_WRITEREGDB;
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
    catch (...)
    {
        return REGDB_E_WRITEREGDB;
    }
}

// A line break would make Parse see the rest of the value as a line of its own, even as a heading.
bool StorableValue(std::string_view text)
{
    return text.find_first_of("\r\n") == std::string_view::npos;
}

// A ProgID becomes part of a section heading, so brackets and blanks are refused as well. An empty
// one passes, as ProgIDs are optional.
bool StorableProgId(std::string_view progId)
{
    return StorableValue(progId) && progId.find_first_of("[]") == std::string_view::npos &&
           progId.find_first_of(" \t") == std::string_view::npos;
}

// Drops the class's own section and every ProgID section whose CLSID entry names the class,
// including ProgIDs from an earlier registration that the caller no longer lists.
void RemoveClass(Document& doc, const CLSID& clsid)
{
    std::erase_if(doc,
                  [&](const Section& s)
                  {
                      if (std::optional<CLSID> c = ClassIdOfSection(s))
                          return *c == clsid;
                      if (ProgIdOfSection(s))
                      {
                          const std::string* value = s.Find("CLSID");
                          return value && Guid::Parse(*value) == clsid;
                      }
                      return false;
                  });
}

// Ignores case, as FindRegisteredProgId does, so registering "app.link.1" replaces "App.Link.1".
void RemoveProgId(Document& doc, std::string_view progId)
{
    if (progId.empty())
        return;
    std::erase_if(doc,
                  [&](const Section& s)
                  {
                      std::optional<std::string_view> p = ProgIdOfSection(s);
                      return p && platform::text::EqualsNoCase(*p, progId);
                  });
}

} // namespace

std::filesystem::path ClassRegistryPath()
{
    return platform::fs::UserConfigFolder() / "classes.ini";
}

std::optional<ClassRecord> FindRegisteredClass(const CLSID& clsid)
{
    try
    {
        std::optional<Document> doc = LoadDocument();
        if (!doc)
            return std::nullopt;
        for (const Section& s : *doc)
        {
            if (ClassIdOfSection(s) != clsid)
                continue;
            ClassRecord record;
            record.clsid = clsid;
            auto get = [&](std::string_view key) { return s.Find(key) ? *s.Find(key) : std::string(); };
            record.name = get("Name");
            record.progId = get("ProgID");
            record.versionIndependentProgId = get("VersionIndependentProgID");
            record.inprocServer = get("InprocServer");
            record.threadingModel = get("ThreadingModel");
            record.localServer = get("LocalServer");
            return record;
        }
    }
    catch (...)
    {
    }
    return std::nullopt;
}

std::optional<CLSID> FindRegisteredProgId(std::string_view progId)
{
    try
    {
        std::optional<Document> doc = LoadDocument();
        if (!doc)
            return std::nullopt;
        for (const Section& s : *doc)
        {
            std::optional<std::string_view> p = ProgIdOfSection(s);
            if (!p || !platform::text::EqualsNoCase(*p, progId))
                continue;
            // The first matching section decides: without a CLSID entry the answer is nothing, and
            // no later section is tried.
            const std::string* value = s.Find("CLSID");
            return value ? Guid::Parse(*value) : std::nullopt;
        }
    }
    catch (...)
    {
    }
    return std::nullopt;
}

namespace
{

// serverKey names the entry that receives the path. Every class is checked before the file is
// touched, so one bad text leaves the registry unchanged for all of them.
HRESULT RegisterClasses(std::string_view serverKey, const std::filesystem::path& library,
                        std::span<const ClassInfo> classes)
{
    if (!library.is_absolute() || !StorableValue(library.native()))
        return E_INVALIDARG;
    for (const ClassInfo& c : classes)
        if (!StorableValue(c.name) || !StorableProgId(c.progId) ||
            !StorableProgId(c.versionIndependentProgId))
            return E_INVALIDARG;

    return UpdateRegistry(
        [&](Document& doc)
        {
            for (const ClassInfo& c : classes)
            {
                // Look-ups take the first match, so old sections must go before new ones are
                // appended. The class section is replaced whole: a class registered under
                // InprocServer and later under LocalServer keeps only the latter.
                RemoveClass(doc, c.clsid);
                RemoveProgId(doc, c.progId);
                RemoveProgId(doc, c.versionIndependentProgId);
                const std::string id = c.clsid.ToString();

                Section cls{std::string(CLSID_PREFIX) + id, {}};
                cls.Set("Name", c.name);
                cls.Set("ProgID", c.progId);
                cls.Set("VersionIndependentProgID", c.versionIndependentProgId);
                cls.Set(serverKey, library.native());
                cls.Set("ThreadingModel", ThreadingModelName(c.threading));
                doc.push_back(std::move(cls));

                if (!c.progId.empty())
                {
                    Section prog{std::string(PROGID_PREFIX) + std::string(c.progId), {}};
                    prog.Set("Name", c.name);
                    prog.Set("CLSID", id);
                    doc.push_back(std::move(prog));
                }
                // "GdrDbClientApp.Link5" gets the same CLSID entry as "GdrDbClientApp.Link5.1",
                // plus a CurVer that names the latter. Set leaves CurVer out when the class has no
                // ProgID.
                if (!c.versionIndependentProgId.empty())
                {
                    Section prog{std::string(PROGID_PREFIX) + std::string(c.versionIndependentProgId), {}};
                    prog.Set("Name", c.name);
                    prog.Set("CLSID", id);
                    prog.Set("CurVer", c.progId);
                    doc.push_back(std::move(prog));
                }
            }
        });
}

} // namespace

HRESULT RegisterServerClasses(const std::filesystem::path& library, std::span<const ClassInfo> classes)
{
    return RegisterClasses("InprocServer", library, classes);
}

HRESULT RegisterLocalServerClasses(const std::filesystem::path& program, std::span<const ClassInfo> classes)
{
    return RegisterClasses("LocalServer", program, classes);
}

// Goes by class id alone and ignores the ProgIDs listed in classes. The file is written back even
// when nothing matched.
HRESULT UnregisterServerClasses(std::span<const ClassInfo> classes)
{
    return UpdateRegistry(
        [&](Document& doc)
        {
            for (const ClassInfo& c : classes)
                RemoveClass(doc, c.clsid);
        });
}

} // namespace platform::com
