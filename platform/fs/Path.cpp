/*
 * Turns Windows-style path text into paths that exist on a case-sensitive file system, and matches
 * names against wildcards. FindNoCase and MatchCase both walk a path one component at a time and
 * let MatchInFolder find each on-disk spelling, so each folder matched becomes the place where the
 * next component is looked up. They differ on a miss: FindNoCase gives nothing, MatchCase still
 * returns a path.
 */
#include "platform/fs/Path.h"

#include <algorithm>
#include <system_error>

#include "platform/text/Text.h"

namespace platform::fs
{
namespace
{

namespace stdfs = std::filesystem;

// Does not follow links, so a dangling link counts as existing; a status error counts as absent.
bool Exists(const stdfs::path& p)
{
    std::error_code ec;
    return stdfs::symlink_status(p, ec).type() != stdfs::file_type::not_found && !ec;
}

// The on-disk name in `folder` for `name`: the exact spelling when it exists, else the first entry that
// equals it ignoring ASCII case.
std::optional<stdfs::path> MatchInFolder(const stdfs::path& folder, const stdfs::path& name)
{
    const stdfs::path exact = folder.empty() ? name : folder / name;
    if (Exists(exact))
        return exact;
    std::error_code ec;
    const std::string wanted = name.string();
    // An empty folder means the current directory, and the result then stays a bare relative name.
    // If several entries differ only in case, the first one the directory yields wins.
    for (stdfs::directory_iterator it(folder.empty() ? stdfs::path(".") : folder, ec), end; !ec && it != end;
         it.increment(ec))
    {
        const std::string candidate = it->path().filename().string();
        if (text::EqualsNoCase(candidate, wanted))
            return folder.empty() ? stdfs::path(candidate) : folder / candidate;
    }
    return std::nullopt;
}

bool IsPlain(const stdfs::path& component)
{
    return !component.empty() && component != "." && component != "..";
}

} // namespace

std::string FromWindowsPath(std::string_view text)
{
    std::string out(text);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string WithTrailingSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

std::optional<stdfs::path> FindNoCase(const stdfs::path& folder, const stdfs::path& relative)
{
    // An absolute `relative` starts at its own root and `folder` is ignored.
    stdfs::path current = relative.is_absolute() ? relative.root_path() : folder;
    for (const stdfs::path& component : relative.relative_path())
    {
        if (!IsPlain(component))
        {
            current /= component;
            continue;
        }
        auto match = MatchInFolder(current, component);
        if (!match)
            return std::nullopt;
        current = std::move(*match);
    }
    // Components such as ".." were appended unchecked, and an empty `relative` skips the loop, so
    // the end result needs its own check.
    if (!Exists(current.empty() ? stdfs::path(".") : current))
        return std::nullopt;
    return current;
}

stdfs::path MatchCase(const stdfs::path& path)
{
    stdfs::path current = path.root_path();
    bool matching = true;
    for (const stdfs::path& component : path.relative_path())
    {
        if (matching && IsPlain(component))
        {
            if (auto match = MatchInFolder(current, component))
            {
                current = std::move(*match);
                continue;
            }
            // Nothing can exist below a missing component, so the rest is kept as written: with
            // only "/data" on disk, "/Data/New/A" gives "/data/New/A".
            matching = false;
        }
        current /= component;
    }
    return current;
}

bool MatchesWildcard(std::string_view name, std::string_view pattern)
{
    // Greedy match with one back-track point, the usual linear-time form for "*" and "?".
    auto match = [](std::string_view s, std::string_view p)
    {
        std::size_t si = 0, pi = 0;
        std::size_t star = std::string_view::npos, resume = 0;
        while (si < s.size())
        {
            if (pi < p.size() && (p[pi] == '?' || text::ToLowerAscii(p[pi]) == text::ToLowerAscii(s[si])))
            {
                ++si;
                ++pi;
            }
            else if (pi < p.size() && p[pi] == '*')
            {
                star = pi++;
                resume = si;
            }
            else if (star != std::string_view::npos)
            {
                // Lets the last star swallow one more character and retries: "aab" against "*ab"
                // fails at the second "a", then matches from there.
                pi = star + 1;
                si = ++resume;
            }
            else
            {
                return false;
            }
        }
        while (pi < p.size() && p[pi] == '*')
            ++pi;
        return pi == p.size();
    };
    if (match(name, pattern))
        return true;
    // A final ".*" may also match no extension at all, so "*.*" accepts "README" by way of "*".
    if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*")
        return match(name, pattern.substr(0, pattern.size() - 2));
    return false;
}

} // namespace platform::fs
