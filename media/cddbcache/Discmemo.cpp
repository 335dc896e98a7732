/*
 * Exposes CddbEntry to C callers as plain functions over an integer handle. cddbNewEntry creates
 * the object, cddbParseEntry fills it, the getters hand results out, and cddbFreeEntry ends its
 * life. The calls between creation and release go through Guarded, which turns handle 0 and
 * exceptions alike into the result 0.
 */
#include "media/cddbcache/Discmemo.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "media/cddbcache/CddbEntry.h"

namespace
{

CddbEntry* FromHandle(intptr_t handle)
{
    return reinterpret_cast<CddbEntry*>(handle);
}

// Cuts rather than fails when the buffer is short: "Hello" with size 4 arrives as "Hel" and still
// returns 1. An absent text returns 0 and leaves the buffer untouched, while an empty one returns
// 1 and writes only the zero byte.
int CopyText(const std::optional<CddbText>& text, char* destination, int size)
{
    if (!destination || !text || size < 1)
        return 0;
    std::size_t length = std::min(text->size(), static_cast<std::size_t>(size) - 1);
    std::memcpy(destination, text->data(), length);
    destination[length] = '\0';
    return 1;
}

// No exception may cross into a caller that only knows C.
template <typename F> int Guarded(intptr_t handle, F&& body)
{
    // Zero is the only bad handle that can be recognised; any other value must come from
    // cddbNewEntry and not have been freed.
    if (handle == 0)
        return 0;
    try
    {
        return body(*FromHandle(handle));
    }
    catch (...)
    {
        return 0;
    }
}

} // namespace

extern "C"
{

    intptr_t cddbNewEntry(const char* entryText)
    {
        try
        {
            return reinterpret_cast<intptr_t>(std::make_unique<CddbEntry>(entryText).release());
        }
        catch (...)
        {
            return 0;
        }
    }

    int cddbSetEntry(intptr_t entry, const char* entryText)
    {
        return Guarded(entry,
                       [&](CddbEntry& e)
                       {
                           // SetText assigns the pointer straight to a string, so a null has to
                           // stop here.
                           if (entryText)
                               e.SetText(entryText);
                           return 1;
                       });
    }

    int cddbParseEntry(intptr_t entry)
    {
        return Guarded(entry, [](CddbEntry& e) { return e.Parse() ? 1 : 0; });
    }

    int cddbSetOption(intptr_t entry, int option, int value)
    {
        return Guarded(entry,
                       [&](CddbEntry& e)
                       {
                           e.SetOption(option, value);
                           return 1;
                       });
    }

    int cddbGetArtist(intptr_t entry, char* destination, int size)
    {
        // The artist is set by the last step of Parse, so it is absent until a parse has
        // succeeded.
        return Guarded(entry, [&](CddbEntry& e) { return CopyText(e.Artist(), destination, size); });
    }

    int cddbGetTitle(intptr_t entry, char* destination, int size)
    {
        return Guarded(entry, [&](CddbEntry& e) { return CopyText(e.Title(), destination, size); });
    }

    int cddbGetTrackTitle(intptr_t entry, int track, char* destination, int size)
    {
        return Guarded(entry,
                       [&](CddbEntry& e)
                       {
                           // The range test must come first, since Track indexes its array
                           // directly.
                           if (track < 0 || track >= CDDB_MAX_TRACKS || !e.Track(track))
                               return 0;
                           return CopyText(e.Track(track)->title, destination, size);
                       });
    }

    int cddbGetNumTracks(intptr_t entry)
    {
        // The parser refuses more than 100 offsets, so narrowing the count to 8 bits loses
        // nothing.
        return Guarded(entry,
                       [](CddbEntry& e) { return static_cast<int>(static_cast<uint8_t>(e.TrackCount())); });
    }

    int cddbGetEntryVersion(intptr_t entry)
    {
        return Guarded(entry, [](CddbEntry& e) { return static_cast<int>(e.Revision()); });
    }

    int cddbGetDYear(intptr_t entry)
    {
        return Guarded(entry,
                       [](CddbEntry& e)
                       {
                           int32_t year = 0;
                           if (!e.DYear() || !ReadDecimal(*e.DYear(), year))
                               return 0;
                           return static_cast<int>(year);
                       });
    }

    int cddbGetDGenre(intptr_t entry, char* destination, int size)
    {
        return Guarded(entry, [&](CddbEntry& e) { return CopyText(e.DGenre(), destination, size); });
    }

    int cddbFreeEntry(intptr_t entry)
    {
        if (entry == 0)
            return 0;
        // The entry is destroyed when owned leaves scope, and the handle must not be used
        // afterwards.
        std::unique_ptr<CddbEntry> owned(FromHandle(entry));
        return 1;
    }

} // extern "C"
