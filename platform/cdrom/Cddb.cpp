/*
 * Turns a drive's table of contents into a CDDB query, sends it as an HTTP GET and parses the text
 * reply into hits, whose category and disc id then fetch an entry. Both requests go through
 * Command, which expects words already escaped by Words, adds the greeting and gathers the reply
 * with ReadLines; the callers then judge the code on the first line. The process-wide options are
 * copied for each command, so a change takes effect from the next one.
 */
#include "platform/cdrom/Cddb.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/http/Http.h"

namespace platform::cdrom
{

namespace
{

constexpr int PROTOCOL_LEVEL = 5;
// A query reply lists one line a hit; more than this is not a reply to read on.
constexpr std::size_t MAX_QUERY_REPLY_BYTES = 256 * 1024;
constexpr std::size_t PIECE_BYTES = 4096;

std::mutex s_optionsLock;
CddbOptions s_options;

// Joins the big-endian bytes into one number: 00 00 3A 98 gives 15000. It is a frame number only
// when the table was read with Addressing::Lba.
uint32_t Address(const TocEntry& entry)
{
    return uint32_t{entry.address[0]} << 24 | uint32_t{entry.address[1]} << 16 |
           uint32_t{entry.address[2]} << 8 | entry.address[3];
}

// Sum of the decimal digits: 202 gives 4.
int DigitSum(uint32_t n)
{
    int sum = 0;
    for (; n > 0; n /= 10)
        sum += static_cast<int>(n % 10);
    return sum;
}

// Server texts go back into the next request's address; only unreserved characters pass unescaped.
std::string Escape(std::string_view text)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text)
    {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~')
            out += static_cast<char>(c);
        else
        {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

// A command's words joined by "+", each escaped.
std::string Words(const std::vector<std::string>& words)
{
    // A plus sign inside a word is escaped to %2B, so a bare one can only be a separator.
    std::string out;
    for (const auto& w : words)
    {
        if (!out.empty())
            out += '+';
        out += Escape(w);
    }
    return out;
}

// Gives user, host, program name and version: "anonymous@localhost" and "VoskCD v0.05" become
// anonymous+localhost+VoskCD+v0.05. Without "@" the host is localhost; without a blank the version
// is 0.
std::string Greeting(const CddbOptions& o)
{
    std::string user = o.user, host = "localhost";
    if (auto at = o.user.find('@'); at != std::string::npos)
    {
        user = o.user.substr(0, at);
        host = o.user.substr(at + 1);
    }
    std::string name = o.client, version = "0";
    if (auto blank = o.client.find(' '); blank != std::string::npos)
    {
        name = o.client.substr(0, blank);
        version = o.client.substr(blank + 1);
    }
    return Words({user.empty() ? "anonymous" : user, host.empty() ? "localhost" : host, name, version});
}

// Reads the reply's lines until the "." line, the end of the body or `limit` bytes of lines. Line ends
// (CR LF or LF) are dropped. False when the transfer fails before a "." line or the end of the body.
bool ReadLines(http::Request& request, std::vector<std::string>& lines, std::size_t limit, bool& cut)
{
    std::string pending;
    std::size_t taken = 0;
    cut = false;
    char piece[PIECE_BYTES];
    for (;;)
    {
        // A piece may end in the middle of a line, even between CR and LF; the remainder waits in
        // pending for the next piece.
        std::size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos)
        {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line == "." && !lines.empty())
                return true;
            // The line that crosses the limit is dropped, and the reply still counts as a success,
            // with cut set.
            taken += line.size() + 1;
            if (taken > limit)
            {
                cut = true;
                return true;
            }
            lines.push_back(std::move(line));
        }
        // Without this check a reply that has no line feed would grow pending without bound.
        if (pending.size() > limit)
        {
            cut = true;
            return true;
        }
        http::Error error = http::Error::None;
        const std::size_t n = request.Read(piece, sizeof piece, error);
        if (error != http::Error::None)
            return false;
        if (n == 0)
        {
            // The body may end without a line feed; what is left is then the last line, unless it
            // is the end marker.
            if (!pending.empty())
            {
                if (pending.back() == '\r')
                    pending.pop_back();
                if (pending != ".")
                    lines.push_back(std::move(pending));
            }
            return true;
        }
        pending.append(piece, n);
    }
}

// Sends one command and hands back the reply's lines (its status line first).
bool Command(const std::string& command, std::vector<std::string>& lines, std::size_t limit, bool& cut)
{
    const CddbOptions o = GetCddbOptions();
    auto session = http::Session::Open(o.client);
    if (!session)
        return false;
    std::string path = o.path.empty() || o.path.front() != '/' ? "/" + o.path : o.path;
    const std::string url = "http://" + o.host + path + "?cmd=" + command + "&hello=" + Greeting(o) +
                            "&proto=" + std::to_string(PROTOCOL_LEVEL);
    // Checked before the narrowing cast, which would turn 65616 into port 80.
    if (o.port <= 0 || o.port > 65535)
        return false;
    http::Request request(*session, "GET", url, "", "", static_cast<uint16_t>(o.port));
    if (request.Send() != http::Error::None || request.StatusCode() != 200)
        return false;
    // An empty reply is a failure, so callers may use lines[0] after true.
    return ReadLines(request, lines, limit, cut) && !lines.empty();
}

// The number must end exactly at the third character: "210 Found" gives 210, while "21" and "2x0"
// give nothing.
std::optional<int> Code(const std::string& line)
{
    int code = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + std::min<std::size_t>(line.size(), 3), code);
    if (ec != std::errc() || end != line.data() + 3 || line.size() < 3)
        return std::nullopt;
    return code;
}

// Takes the next word off the front of text, together with leading blanks and the one blank after
// it; empty when no word is left. The result points into the caller's string.
std::string_view NextWord(std::string_view& text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    auto blank = text.find(' ');
    std::string_view word = text.substr(0, blank);
    text.remove_prefix(blank == std::string_view::npos ? text.size() : blank + 1);
    return word;
}

std::string Cut(std::string_view text, std::size_t bytes)
{
    return std::string(text.substr(0, bytes));
}

// "category discid artist / title"; a title without " / " names the artist too.
std::optional<CddbHit> ParseHit(std::string_view line)
{
    CddbHit hit;
    std::string_view category = NextWord(line);
    std::string_view discId = NextWord(line);
    if (category.empty() || discId.empty())
        return std::nullopt;
    hit.category = Cut(category, CDDB_CATEGORY_BYTES);
    hit.discId = Cut(discId, 8);
    // The first separator decides: "Some Band / Songs / Live" gives the artist "Some Band" and the
    // title "Songs / Live".
    auto separator = line.find(" / ");
    hit.artist = Cut(line.substr(0, separator), CDDB_ARTIST_BYTES);
    hit.title =
        Cut(separator == std::string_view::npos ? line : line.substr(separator + 3), CDDB_TITLE_BYTES);
    return hit;
}

} // namespace

void SetCddbOptions(const CddbOptions& options)
{
    std::lock_guard lock(s_optionsLock);
    s_options = options;
}

CddbOptions GetCddbOptions()
{
    std::lock_guard lock(s_optionsLock);
    return s_options;
}

// Top byte: the digit sums of the tracks' start seconds, modulo 255. Middle: seconds from the
// first track to the lead-out. Lowest byte: the track count. One track at frame 0 with the
// lead-out at 15000 starts at second 2 and ends at 202, so the parts are 2, 200 (0xC8) and 1, and
// the id is 0200c801.
uint32_t CddbDiscId(const Toc& toc)
{
    if (toc.firstTrack == 0 || toc.lastTrack < toc.firstTrack)
        return 0;
    const int tracks = toc.lastTrack - toc.firstTrack + 1;
    // The lead-out is read from entries[tracks], so at most 99 tracks fit beside it.
    if (tracks >= MAX_TOC_ENTRIES)
        return 0;
    int sum = 0;
    for (int i = 0; i < tracks; ++i)
        sum += DigitSum((Address(toc.entries[i]) + MSF_OFFSET_FRAMES) / FRAMES_PER_SECOND);
    const uint32_t first = (Address(toc.entries[0]) + MSF_OFFSET_FRAMES) / FRAMES_PER_SECOND;
    const uint32_t end = (Address(toc.entries[tracks]) + MSF_OFFSET_FRAMES) / FRAMES_PER_SECOND;
    return static_cast<uint32_t>(sum % 0xFF) << 24 | (end - first) << 8 | static_cast<uint32_t>(tracks);
}

bool CddbQuery(Drive& drive, std::vector<CddbHit>& hits, std::size_t room)
{
    hits.clear();
    Toc toc;
    if (drive.ReadToc(toc, Addressing::Lba) != Status::Done)
        return false;
    const uint32_t id = CddbDiscId(toc);
    if (id == 0)
        return false;
    const int tracks = toc.lastTrack - toc.firstTrack + 1;
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", id);
    // After the id come the track count, each track's start in frames from the disc's start, and
    // the lead-out in whole seconds. One track at frame 0 with the lead-out at 15000 ends the
    // query with 1, 150, 202.
    std::vector<std::string> words = {"cddb", "query", hex, std::to_string(tracks)};
    for (int i = 0; i < tracks; ++i)
        words.push_back(std::to_string(Address(toc.entries[i]) + MSF_OFFSET_FRAMES));
    words.push_back(std::to_string((Address(toc.entries[tracks]) + MSF_OFFSET_FRAMES) / FRAMES_PER_SECOND));

    std::vector<std::string> lines;
    bool cut = false;
    if (!Command(Words(words), lines, MAX_QUERY_REPLY_BYTES, cut))
        return false;
    const auto code = Code(lines[0]);
    if (!code)
        return false;
    switch (*code)
    {
    case 200: // one exact match on the status line itself
        if (room == 0)
            return true;
        // Code has already matched three characters, so substr(3) is in range.
        if (auto hit = ParseHit(std::string_view(lines[0]).substr(3)))
            hits.push_back(std::move(*hit));
        return true;
    case 210: // exact matches, one a line
    case 211: // close matches, one a line
        for (std::size_t i = 1; i < lines.size() && hits.size() < room; ++i)
            if (auto hit = ParseHit(lines[i]))
                hits.push_back(std::move(*hit));
        return true;
    case 202: // no match
        return true;
    default:
        return false;
    }
}

bool CddbReadEntry(const CddbHit& hit, std::string& entry, std::size_t capacity)
{
    entry.clear();
    // With zero, capacity - 1 would wrap round to a huge size.
    if (capacity == 0)
        return false;
    std::vector<std::string> lines;
    bool cut = false;
    // The status line comes on top of the entry's lines.
    if (!Command(Words({"cddb", "read", hit.category, hit.discId}), lines, capacity + 512, cut))
        return false;
    if (Code(lines[0]) != 210)
        return false;
    for (std::size_t i = 1; i < lines.size(); ++i)
    {
        entry += lines[i];
        entry += '\n';
        // The cut may fall inside a line: with capacity 100 the entry stops at 99 bytes.
        if (entry.size() >= capacity - 1)
        {
            entry.resize(capacity - 1);
            break;
        }
    }
    return true;
}

} // namespace platform::cdrom
