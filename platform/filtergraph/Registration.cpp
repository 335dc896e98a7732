/*
 * Keeps filter registrations in a text file with one section per class id, holding a name, a merit
 * and one line per pin. Registering and unregistering both go through Rewrite, which reads the
 * whole text, changes it and writes it back while holding a lock, so that concurrent writers do
 * not lose each other's entries. Lookups take no lock and parse the file on each call. PinLine and
 * ParsePin must agree on the order of the fields, as must RegisterFilter and FindRegisteredFilter
 * on the keys.
 */
#include "platform/filtergraph/Registration.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/com/ClassRegistry.h"
#include "platform/fs/Files.h"
#include "platform/fs/UserFolders.h"

namespace platform::filtergraph
{

namespace
{

constexpr std::string_view SECTION_PREFIX = "[Filter ";

bool Storable(std::string_view text)
{
    // These characters separate fields, types, lines or section headers, so a name containing one
    // would not read back as written. An empty name passes.
    return text.find_first_of(";|\n\r]") == std::string_view::npos;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    // No empty part is produced after a final separator: "a;b;" gives two parts, while "a;;" gives
    // "a" and an empty one.
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

std::string PinLine(const PinRegistration& pin)
{
    // The semicolon after connectsToPin is needed even without types: it keeps an empty pin name
    // as a seventh field, which ParsePin requires.
    std::string line = std::string(pin.name) + ";" + (pin.output ? "out" : "in") + ";" +
                       (pin.rendered ? "1" : "0") + ";" + (pin.zero ? "1" : "0") + ";" +
                       (pin.many ? "1" : "0") + ";" + pin.connectsToFilter.ToString() + ";" +
                       std::string(pin.connectsToPin) + ";";
    for (size_t i = 0; i < pin.types.size(); ++i)
    {
        if (i)
            line += '|';
        // The two ids are joined without a separator, and ParsePin splits them by length.
        line += pin.types[i].majorType.ToString();
        line += pin.types[i].subType.ToString();
    }
    return line;
}

std::optional<PinRecord> ParsePin(const std::string& line)
{
    const auto f = Split(line, ';');
    // The eighth field, the type list, is absent when the pin was stored without types.
    if (f.size() < 7)
        return std::nullopt;
    PinRecord pin;
    pin.name = f[0];
    pin.output = f[1] == "out";
    pin.rendered = f[2] == "1";
    pin.zero = f[3] == "1";
    pin.many = f[4] == "1";
    const auto filter = Guid::Parse(f[5]);
    if (!filter)
        return std::nullopt;
    pin.connectsToFilter = *filter;
    pin.connectsToPin = f[6];
    if (f.size() > 7)
        for (const std::string& t : Split(f[7], '|'))
        {
            // An id in braces takes 38 characters, so a pair takes 76. One malformed pair rejects
            // the whole pin.
            if (t.size() != 76)
                return std::nullopt;
            const auto major = Guid::Parse(t.substr(0, 38));
            const auto sub = Guid::Parse(t.substr(38));
            if (!major || !sub)
                return std::nullopt;
            pin.types.push_back({*major, *sub});
        }
    return pin;
}

// The registry's text without the section of `clsid`.
std::string WithoutFilter(const std::string& text, const CLSID& clsid)
{
    const std::string header = std::string(SECTION_PREFIX) + clsid.ToString() + "]";
    std::istringstream in(text);
    std::string out;
    std::string line;
    bool skipping = false;
    while (std::getline(in, line))
    {
        // Each header line decides anew whether to skip, so every section with this id is dropped
        // and the others are kept. Each kept line ends in a newline, which lets a caller append a
        // section directly.
        if (!line.empty() && line[0] == '[')
            skipping = line == header;
        if (!skipping)
            out += line + "\n";
    }
    return out;
}

std::string ReadAll(const std::filesystem::path& path)
{
    // A missing file yields empty text, so the first registration starts from an empty registry
    // and a lookup finds nothing.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Rewrites the registry under the writers' lock.
template <class Change> HRESULT Rewrite(Change change)
{
    const std::filesystem::path path = FilterRegistryPath();
    std::error_code ec;
    // An error here is not reported by itself; if the folder is missing, opening the lock file
    // fails next.
    std::filesystem::create_directories(path.parent_path(), ec);
    const std::string lockPath = path.string() + ".lock";
    // The lock sits on a file of its own, so it does not depend on the registry file existing or
    // staying the same file.
    const int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd < 0)
        return com::REGDB_E_WRITEREGDB;
    int rc;
    // A signal can interrupt the wait for another writer, in which case the lock is requested
    // again.
    while ((rc = flock(lockFd, LOCK_EX)) != 0 && errno == EINTR)
    {
    }
    HRESULT result = com::REGDB_E_WRITEREGDB;
    if (rc == 0)
    {
        std::error_code written;
        // The text is read only once the lock is held, so the change applies to the last writer's
        // result.
        if (platform::fs::WriteFileAtomic(path, change(ReadAll(path)), written,
                                          platform::fs::AtomicOptions{0600}))
            result = com::S_OK;
    }
    // Closing the descriptor also releases the lock.
    close(lockFd);
    return result;
}

} // namespace

std::filesystem::path FilterRegistryPath()
{
    return platform::fs::UserConfigFolder() / "filters.ini";
}

HRESULT RegisterFilter(const FilterRegistration& filter)
{
    // The whole section is built and checked before Rewrite runs, so an unsuitable name leaves the
    // file untouched.
    if (!Storable(filter.name))
        return com::E_INVALIDARG;
    std::string section = std::string(SECTION_PREFIX) + filter.clsid.ToString() + "]\n";
    section += "Name=" + std::string(filter.name) + "\n";
    char merit[16];
    std::snprintf(merit, sizeof merit, "0x%08X", filter.merit);
    section += std::string("Merit=") + merit + "\n";
    for (const PinRegistration& pin : filter.pins)
    {
        if (!Storable(pin.name) || !Storable(pin.connectsToPin))
            return com::E_INVALIDARG;
        section += "Pin=" + PinLine(pin) + "\n";
    }
    // The old entry is removed and the new one appended, so a filter registered again moves to the
    // end.
    return Rewrite([&](const std::string& text) { return WithoutFilter(text, filter.clsid) + section; });
}

HRESULT UnregisterFilter(const CLSID& clsid)
{
    return Rewrite([&](const std::string& text) { return WithoutFilter(text, clsid); });
}

std::optional<FilterRecord> FindRegisteredFilter(const CLSID& clsid)
{
    const std::string header = std::string(SECTION_PREFIX) + clsid.ToString() + "]";
    std::istringstream in(ReadAll(FilterRegistryPath()));
    std::string line;
    std::optional<FilterRecord> record;
    while (std::getline(in, line))
    {
        if (!line.empty() && line[0] == '[')
        {
            // The next header ends the wanted section, so only the first section with this id is
            // read.
            if (record)
                break;
            if (line == header)
            {
                record.emplace();
                record->clsid = clsid;
            }
            continue;
        }
        if (!record)
            continue;
        if (line.rfind("Name=", 0) == 0)
            record->name = line.substr(5);
        else if (line.rfind("Merit=", 0) == 0)
            record->merit = static_cast<uint32_t>(std::stoul(line.substr(6), nullptr, 16));
        else if (line.rfind("Pin=", 0) == 0)
        {
            auto pin = ParsePin(line.substr(4));
            // One unreadable pin makes the filter look unregistered instead of returning a partial
            // record.
            if (!pin)
                return std::nullopt;
            record->pins.push_back(std::move(*pin));
        }
    }
    return record;
}

} // namespace platform::filtergraph
