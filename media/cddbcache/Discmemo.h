#pragma once

// Holds one CDDB database entry per handle, parses it and answers questions about the result.
// A handle is the address of the entry; 0 is no entry, and every function given 0 does nothing and
// returns 0. Texts are 8-bit (ANSI) and NUL-terminated.

#include <stdint.h>

#if defined(__GNUC__)
#define DISCMEMO_API __attribute__((visibility("default")))
#else
#define DISCMEMO_API
#endif

#ifdef __cplusplus
extern "C"
{
#endif

    // A new entry holding its own copy of entryText (or an empty text for null); 0 when out of memory.
    DISCMEMO_API intptr_t cddbNewEntry(const char* entryText);
    // Replaces the entry's text; results of an earlier parse stay. A null text changes nothing.
    DISCMEMO_API int cddbSetEntry(intptr_t entry, const char* entryText);
    // 1 when the text is a well-formed entry; 0 when it is refused. Fields read before a refused line stay.
    DISCMEMO_API int cddbParseEntry(intptr_t entry);
    // Option 100: final validation (default 1); option 101: DYEAR and DGENRE lines allowed (default 1).
    DISCMEMO_API int cddbSetOption(intptr_t entry, int option, int value);
    // The copying functions write at most size bytes, always ending with a zero byte; size must be at
    // least 1.
    DISCMEMO_API int cddbGetArtist(intptr_t entry, char* destination, int size);
    DISCMEMO_API int cddbGetTitle(intptr_t entry, char* destination, int size);
    // track is 0-based (0 to 99); 0 when that track does not exist.
    DISCMEMO_API int cddbGetTrackTitle(intptr_t entry, int track, char* destination, int size);
    DISCMEMO_API int cddbGetNumTracks(intptr_t entry);
    DISCMEMO_API int cddbGetEntryVersion(intptr_t entry);
    // DYEAR as a decimal number; 0 when there is none.
    DISCMEMO_API int cddbGetDYear(intptr_t entry);
    DISCMEMO_API int cddbGetDGenre(intptr_t entry, char* destination, int size);
    DISCMEMO_API int cddbFreeEntry(intptr_t entry);

#ifdef __cplusplus
}
#endif
