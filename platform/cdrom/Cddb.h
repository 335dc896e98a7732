#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/cdrom/CdRom.h"

// The CDDB protocol over HTTP: the disc id of a table of contents, the query for the entries that match a
// disc, and the read of one entry. Texts are 8-bit, as the server sends them (protocol level 5).
namespace platform::cdrom
{

// Where queries go and how the client introduces itself; the defaults hold until a caller sets others.
// Process-wide: the last caller that set them decides them for every drive.
struct CddbOptions
{
    std::string host = "gnudb.gnudb.org";
    int port = 80;
    std::string path = "/~cddb/cddb.cgi";
    std::string user = "anonymous@localhost"; // the e-mail address the protocol's greeting carries
    std::string client = "VoskCD v0.05";      // program name and version, split at the first blank
};

void SetCddbOptions(const CddbOptions& options);
CddbOptions GetCddbOptions();

// One entry that matches a disc. Texts are cut to fit the fields that hold them: 27, 80 and 82 bytes.
struct CddbHit
{
    std::string category;
    std::string discId; // 8 hexadecimal digits as the server wrote them
    std::string artist;
    std::string title;
};

constexpr std::size_t CDDB_CATEGORY_BYTES = 27;
constexpr std::size_t CDDB_ARTIST_BYTES = 80;
constexpr std::size_t CDDB_TITLE_BYTES = 82;

// The disc id of a table read with LBA addressing; 0 when the table holds no tracks.
uint32_t CddbDiscId(const Toc& toc);

// Asks the server which entries match the disc in the drive; at most `room` hits. True when the server
// answered the query (a disc it does not know gives no hits), false when the table of contents cannot be
// read, the server cannot be reached or it refused the query.
bool CddbQuery(Drive& drive, std::vector<CddbHit>& hits, std::size_t room);

// Fetches a hit's entry: its lines up to the "." line, each ended by a line feed, at most capacity - 1
// bytes (the rest of a longer entry is dropped). False when the server has no such entry or cannot be
// reached.
bool CddbReadEntry(const CddbHit& hit, std::string& entry, std::size_t capacity);

} // namespace platform::cdrom
