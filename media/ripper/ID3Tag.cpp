/*
 * Builds ID3v2.3 tags from text frames, puts them in front of MP3 files, takes tags off again and
 * reads ID3v2.3 and ID3v1 tags back. A setter turns its value into a frame in m_frames, replacing
 * the frame with the same id, and the getters decode those frames. Reading takes the same path:
 * Import and ReadV1 decode stored bytes and hand the values to the setters. Calling the object
 * joins the frames into the finished tag, and += writes that in front of a file. HasTag and Strip
 * work on a file alone and need no tag object.
 */
#include "media/ripper/ID3Tag.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>

#include "media/ripper/CDDBAccess.h"
#include "media/ripper/RipDevice.h"
#include "platform/fs/Files.h"
#include "platform/text/Text.h"

namespace
{

// The ID3v2 tag header and a v2.3 frame header are both ten bytes long, so one constant serves
// both.
constexpr std::size_t HEADER_BYTES = 10;
constexpr std::size_t V1_BYTES = 128;
constexpr uint8_t FLAG_UNSYNCHRONISED = 0x80;
constexpr uint8_t FLAG_EXTENDED_HEADER = 0x40;
constexpr std::size_t COPY_PIECE = 2048;
constexpr std::size_t STRIP_PIECE = 262144;

// Frame sizes in v2.3 are plain big-endian numbers, unlike the tag size, which goes through int28.
// The bytes are widened first because a byte of 0x80 or more promoted to int would reach the sign
// bit when shifted by 24.
uint32_t BigEndian32(const uint8_t* p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The standard rule: a zero goes after every 0xFF that a reader could take for the start of an MPEG
// frame (0xE0 or above) or for an inserted zero (0x00).
bool NeedsZero(const uint8_t* p, std::size_t i, std::size_t n)
{
    // A 0xFF in the last place has no next byte to form a pair with. MakeFrame ends its frames
    // with a zero byte, so no such pair arises across two frames either.
    return p[i] == 0xFF && i + 1 < n && (p[i + 1] >= 0xE0 || p[i + 1] == 0x00);
}

// Gives the number of zeros unsynchronisation adds, so size plus count is the written length. The
// bytes FF FE 48 00 give 1, for the FF before FE.
int32_t FalseSyncs(const std::vector<uint8_t>& bytes)
{
    int32_t count = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        count += NeedsZero(bytes.data(), i, bytes.size()) ? 1 : 0;
    return count;
}

// Lays out the id, the size, two zero flag bytes, the encoding byte, the text and a closing zero.
// "Hi" takes 4 content bytes as ISO-8859-1 (0, two letters, 0) and 9 as UTF-16 (1, FF FE, four
// text bytes, two zeros). The order mark FF FE is itself a false sync, so a UTF-16 frame made with
// unsync on has a falseSyncs of at least 1. The id must hold at least four characters.
CID3Frame MakeFrame(const char* id, const std::string& text, bool ascii, bool unsync)
{
    CID3Frame frame;
    std::vector<uint8_t>& b = frame.bytes;
    b.assign(id, id + 4);
    b.resize(HEADER_BYTES, 0);
    const std::u16string units = platform::text::ToUtf16(text);
    if (ascii)
    {
        b.push_back(0);
        for (std::size_t i = 0; i < units.size(); ++i)
        {
            const char16_t u = units[i];
            // A character ISO-8859-1 cannot hold becomes "?", a surrogate pair one "?".
            if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
                units[i + 1] <= 0xDFFF)
                ++i;
            b.push_back(u <= 0xFF ? static_cast<uint8_t>(u) : '?');
        }
        b.push_back(0);
    }
    else
    {
        // The order mark FF FE announces little-endian text, so the low byte of each unit goes out
        // first below.
        b.insert(b.end(), {1, 0xFF, 0xFE});
        for (char16_t u : units)
        {
            b.push_back(static_cast<uint8_t>(u & 0xFF));
            b.push_back(static_cast<uint8_t>(u >> 8));
        }
        b.insert(b.end(), {0, 0});
    }
    // The size leaves out the ten header bytes and is that of the content before
    // unsynchronisation, which is why Import undoes unsynchronisation before it reads frame sizes.
    const uint32_t size = static_cast<uint32_t>(b.size() - HEADER_BYTES);
    b[4] = static_cast<uint8_t>(size >> 24);
    b[5] = static_cast<uint8_t>(size >> 16);
    b[6] = static_cast<uint8_t>(size >> 8);
    b[7] = static_cast<uint8_t>(size);
    frame.unsync = unsync;
    frame.falseSyncs = unsync ? FalseSyncs(b) : 0;
    return frame;
}

// A frame's text: ISO-8859-1 after the encoding byte, or UTF-16 after its order bytes (little-endian
// when the first is 0xFF); it ends at the first zero character.
std::string DecodeText(const uint8_t* content, std::size_t size)
{
    if (size < 1)
        return {};
    std::u16string units;
    if (content[0] == 1)
    {
        if (size < 3)
            return {};
        const bool little = content[1] == 0xFF;
        // The 3 taken off are the encoding byte and the two order bytes; an odd byte at the end is
        // dropped. A size of 9 gives 3 units, the last of them the closing zero.
        for (std::size_t i = 0; i < (size - 3) / 2; ++i)
        {
            const uint8_t* p = content + 3 + 2 * i;
            const char16_t u =
                little ? static_cast<char16_t>(p[0] | p[1] << 8) : static_cast<char16_t>(p[0] << 8 | p[1]);
            if (u == 0)
                break;
            units.push_back(u);
        }
    }
    else
    {
        // An ISO-8859-1 byte has the same value as its UTF-16 unit, so it is taken over unchanged.
        // Encoding bytes other than 1 are all read this way.
        for (std::size_t i = 1; i < size && content[i] != 0; ++i)
            units.push_back(content[i]);
    }
    return platform::text::FromUtf16(units);
}

// Text without a number gives 0, which Year ignores when the tag has no CDDB source.
int32_t Decimal(const std::string& text)
{
    return platform::text::ScanDecimal(text).value_or(0);
}

// A field that fills its whole width has no closing zero, so the loop stops at the length as well
// as at the first zero. The block must reach to from + length.
std::string V1Text(const std::vector<uint8_t>& block, std::size_t from, std::size_t length)
{
    std::string text;
    for (std::size_t i = from; i < from + length && block[i] != 0; ++i)
        text += static_cast<char>(block[i]);
    return platform::text::FromAnsi(text);
}

// Returns as many bytes as the file could give, so callers compare the size to notice a short
// read. The clear is needed because an earlier read that hit the end leaves the stream failed, and
// the seek would then do nothing.
std::vector<uint8_t> ReadAt(std::ifstream& in, uint64_t offset, std::size_t count)
{
    std::vector<uint8_t> bytes(count);
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

// The fourth byte is the major version, so ID3v2.2 and ID3v2.4 headers are not accepted.
bool IsV23Header(const std::vector<uint8_t>& h)
{
    return h.size() >= 4 && h[0] == 'I' && h[1] == 'D' && h[2] == '3' && h[3] == 3;
}

} // namespace

// ---- int28 ----

int28::int28(int32_t value)
{
    // The cast turns a negative value into 2^31 or more, so one comparison refuses it along with
    // values over 28 bits.
    const uint32_t v = static_cast<uint32_t>(value);
    if (v >= 0x10000000u)
        throw -1;
    // Each 7-bit group gets a byte of its own with the top bit clear: 300 is 2 * 128 + 44 and
    // becomes 0x0000022C. No byte of a size can therefore be 0xFF and look like a sync.
    m_value = (v & 0x7F) | (v >> 7 & 0x7F) << 8 | (v >> 14 & 0x7F) << 16 | (v >> 21 & 0x7F) << 24;
}

// The bytes are kept as read, top bits included; the conversion to int and the writing operator
// mask those bits out.
int28::int28(const uint8_t* bytes)
    : m_value(uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3])
{
}

// Undoes the packing: 0x0000022C gives 2 * 128 + 44 = 300. The result stays below 2^28 and is not
// negative.
int28::operator int() const
{
    return static_cast<int>((m_value & 0x7F) | (m_value >> 8 & 0x7F) << 7 | (m_value >> 16 & 0x7F) << 14 |
                            (m_value >> 24 & 0x7F) << 21);
}

uint8_t* int28::operator()(uint8_t* out) const
{
    out[0] = static_cast<uint8_t>(m_value >> 24 & 0x7F);
    out[1] = static_cast<uint8_t>(m_value >> 16 & 0x7F);
    out[2] = static_cast<uint8_t>(m_value >> 8 & 0x7F);
    out[3] = static_cast<uint8_t>(m_value & 0x7F);
    return out + 4;
}

// ---- CID3Tag ----

const CID3Tag::GenreEntry CID3Tag::Genres[] = {
    {0, "Blues"},
    {1, "Classic Rock"},
    {2, "Country"},
    {3, "Dance"},
    {4, "Disco"},
    {5, "Funk"},
    {6, "Grunge"},
    {7, "Hip-Hop"},
    {8, "Jazz"},
    {9, "Metal"},
    {10, "New Age"},
    {11, "Oldies"},
    {12, "Other"},
    {13, "Pop"},
    {14, "R&B"},
    {15, "Rap"},
    {16, "Reggae"},
    {17, "Rock"},
    {18, "Techno"},
    {19, "Industrial"},
    {20, "Alternative"},
    {21, "Ska"},
    {22, "Death Metal"},
    {23, "Pranks"},
    {24, "Soundtrack"},
    {25, "Euro-Techno"},
    {26, "Ambient"},
    {27, "Trip-Hop"},
    {28, "Vocal"},
    {29, "Jazz+Funk"},
    {30, "Fusion"},
    {31, "Trance"},
    {32, "Classical"},
    {33, "Instrumental"},
    {34, "Acid"},
    {35, "House"},
    {36, "Game"},
    {37, "Sound Clip"},
    {38, "Gospel"},
    {39, "Noise"},
    {40, "AlternRock"},
    {41, "Bass"},
    {42, "Soul"},
    {43, "Punk"},
    {44, "Space"},
    {45, "Meditative"},
    {46, "Instrumental Pop"},
    {47, "Instrumental Rock"},
    {48, "Ethnic"},
    {49, "Gothic"},
    {50, "Darkwave"},
    {51, "Techno-Industrial"},
    {52, "Electronic"},
    {53, "Pop-Folk"},
    {54, "Eurodance"},
    {55, "Dream"},
    {56, "Southern Rock"},
    {57, "Comedy"},
    {58, "Cult"},
    {59, "Gangsta"},
    {60, "Top 40"},
    {61, "Christian Rap"},
    {62, "Pop/Funk"},
    {63, "Jungle"},
    {64, "Native American"},
    {65, "Cabaret"},
    {66, "New Wave"},
    {67, "Psychadelic"},
    {68, "Rave"},
    {69, "Showtunes"},
    {70, "Trailer"},
    {71, "Lo-Fi"},
    {72, "Tribal"},
    {73, "Acid Punk"},
    {74, "Acid Jazz"},
    {75, "Polka"},
    {76, "Retro"},
    {77, "Musical"},
    {78, "Rock & Roll"},
    {79, "Hard Rock"},
    {80, "Folk"},
    {81, "Folk-Rock"},
    {82, "National Folk"},
    {83, "Swing"},
    {84, "Fast Fusion"},
    {85, "Bebob"},
    {86, "Latin"},
    {87, "Revival"},
    {88, "Celtic"},
    {89, "Bluegrass"},
    {90, "Avantgarde"},
    {91, "Gothic Rock"},
    {92, "Progressive Rock"},
    {93, "Psychedelic Rock"},
    {94, "Symphonic Rock"},
    {95, "Slow Rock"},
    {96, "Big Band"},
    {97, "Chorus"},
    {98, "Easy Listening"},
    {99, "Acoustic"},
    {100, "Humour"},
    {101, "Speech"},
    {102, "Chanson"},
    {103, "Opera"},
    {104, "Chamber Music"},
    {105, "Sonata"},
    {106, "Symphony"},
    {107, "Booty Bass"},
    {108, "Primus"},
    {109, "Porn Groove"},
    {110, "Satire"},
    {111, "Slow Jam"},
    {112, "Club"},
    {113, "Tango"},
    {114, "Samba"},
    {115, "Folklore"},
    {116, "Ballad"},
    {117, "Power Ballad"},
    {118, "Rhythmic Soul"},
    {119, "Freestyle"},
    {120, "Duet"},
    {121, "Punk Rock"},
    {122, "Drum Solo"},
    {123, "A capella"},
    {124, "Euro-House"},
    {125, "Dance Hall"},
    {-1, nullptr},
};

// The CDDB pointer is borrowed, not owned. Whether it is null decides in the setters between CDDB
// values and the arguments.
CID3Tag::CID3Tag(CRipDevice* device, bool unsynchronise)
    : m_cddb(device ? device->CDDB() : nullptr), m_unsync(unsynchronise)
{
}

// Without a CDDB source the setters take the values Import hands them. m_unsync stays false, so
// frames read here do not ask for unsynchronisation when the tag is built again. Bytes without an
// ID3v2.3 header leave the tag empty.
CID3Tag::CID3Tag(std::span<const uint8_t> tag)
{
    Import(tag);
}

CID3Tag::CID3Tag(const std::filesystem::path& path)
{
    m_type = HasTag(path);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    if (m_type == TAG_ID3V23)
    {
        const std::vector<uint8_t> header = ReadAt(in, 0, HEADER_BYTES);
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        if (header.size() == HEADER_BYTES && !ec)
        {
            // The header is read alone to learn the size, then the tag is read from the start,
            // because Import wants the header too. The file size caps the count, so a damaged size
            // field cannot ask for a buffer larger than the file.
            const uint64_t declared = static_cast<uint64_t>(static_cast<int>(int28(&header[6])));
            Import(ReadAt(in, 0, static_cast<std::size_t>(std::min<uint64_t>(declared, size))));
        }
    }
    else if (m_type == TAG_ID3V1)
    {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        if (!ec && size > V1_BYTES)
        {
            const std::vector<uint8_t> block = ReadAt(in, size - V1_BYTES, V1_BYTES);
            if (block.size() == V1_BYTES)
                ReadV1(block);
        }
    }
}

CID3Tag::~CID3Tag()
{
    m_frames.RemoveAll();
}

// The offsets are those of the ID3v1 layout: "TAG", then title, artist and album of 30 bytes each,
// a year of 4, and the genre in the last byte. The block must be the full 128 bytes. The match
// index 0 is not used, as a tag read from a file has no CDDB source.
void CID3Tag::ReadV1(const std::vector<uint8_t>& block)
{
    Title(V1Text(block, 3, 30));
    Artist(V1Text(block, 33, 30), 0);
    Album(V1Text(block, 63, 30), 0);
    Year(Decimal(V1Text(block, 93, 4)));
    // The first 126 entries of Genres stand at the index equal to their id, so the byte can be
    // used as an index; a higher byte sets no genre.
    if (block[127] <= 125)
        Category(Genres[block[127]].name, 0);
}

// Returns true once the header is recognised, even when the frames behind it are cut short; those
// read up to that point stay set. The values go through the setters, so with a CDDB source Album,
// Artist and Category would store match 0 instead of the text read.
bool CID3Tag::Import(std::span<const uint8_t> bytes)
{
    if (bytes.size() < HEADER_BYTES || bytes[0] != 'I' || bytes[1] != 'D' || bytes[2] != '3' || bytes[3] != 3)
        return false;
    const uint8_t flags = bytes[5];
    // The size counts the header; a size larger than the bytes given is cut to them.
    const std::size_t declared = static_cast<std::size_t>(static_cast<int>(int28(&bytes[6])));
    std::vector<uint8_t> tag(bytes.begin(),
                             bytes.begin() + static_cast<std::ptrdiff_t>(std::min(declared, bytes.size())));
    if (tag.size() < HEADER_BYTES)
        return true;

    // This comes before the frames are walked because their sizes do not count the added zeros. It
    // works in place, as kept never gets ahead of i: FF 00 E0 becomes FF E0.
    if (flags & FLAG_UNSYNCHRONISED)
    {
        std::size_t kept = HEADER_BYTES;
        for (std::size_t i = HEADER_BYTES; i < tag.size(); ++i)
        {
            tag[kept++] = tag[i];
            if (tag[i] == 0xFF && i + 1 < tag.size() && tag[i + 1] == 0x00)
                ++i;
        }
        tag.resize(kept);
    }

    uint64_t pos = HEADER_BYTES;
    // The extended header begins with its own size, which does not count those four bytes, hence
    // 10 + 4 = 14. The sum is taken in 64 bits so a huge size cannot wrap; a position past the end
    // just skips the loop.
    if (flags & FLAG_EXTENDED_HEADER)
    {
        if (tag.size() < 14)
            return true;
        pos = 14 + uint64_t{BigEndian32(&tag[10])};
    }
    const uint64_t end = tag.size();
    // A frame needs its header and at least one content byte. Testing pos < end first keeps the
    // subtraction from wrapping.
    while (pos < end && end - pos > HEADER_BYTES)
    {
        const uint8_t* header = &tag[static_cast<std::size_t>(pos)];
        // Zeros in place of an id mean that the padding has begun.
        if (header[0] == 0 && header[1] == 0 && header[2] == 0 && header[3] == 0)
            break;
        const uint64_t size = BigEndian32(header + 4);
        // A frame that runs past the end stops the walk, since its size gives no place to look for
        // the next one.
        if (pos + HEADER_BYTES + size > end)
            break;
        const std::string id(reinterpret_cast<const char*>(header), 4);
        const uint8_t* content = header + HEADER_BYTES;
        const bool utf16 = size >= 1 && content[0] == 1;
        // Content too short for its encoding byte, or for the order bytes of UTF-16, is skipped,
        // so it does not replace an earlier value with an empty text.
        if (size >= (utf16 ? 3u : 1u))
        {
            // TPE1 and TPE2 both set the artist, so the later of the two in the tag wins. Frames
            // with other ids are passed over.
            const std::string text = DecodeText(content, static_cast<std::size_t>(size));
            if (id == "TALB")
                Album(text, 0);
            else if (id == "TCON")
                Category(text, 0);
            else if (id == "TIT2")
                Title(text);
            else if (id == "TPE1" || id == "TPE2")
                Artist(text, 0);
            else if (id == "TRCK")
                Track(Decimal(text));
            else if (id == "TYER")
                Year(Decimal(text));
        }
        pos += HEADER_BYTES + size;
    }
    return true;
}

// Stops at the first match, because StringTag removes the old frame before it adds one and an id
// thus occurs at most once. The return follows the deletion directly, as the node must not be used
// to step on.
void CID3Tag::Remove(const char* id)
{
    if (m_frames.GetCount() == 0)
        return;
    for (auto* node = m_frames.GetNodeAt(0); node; node = node->Next())
    {
        if (std::memcmp(node->Element().bytes.data(), id, 4) == 0)
        {
            m_frames.DeleteNode(node);
            return;
        }
    }
}

// The new frame goes to the end, so setting a value again also moves it. Encoding and
// unsynchronisation are fixed here: ASCIITags and UnSync affect just the frames set after them.
// Clearing m_built makes TagSize give 0 until the tag is built again.
void CID3Tag::StringTag(const char* id, const std::string& value)
{
    Remove(id);
    m_frames.AddTail() = MakeFrame(id, value, m_asciiTexts, m_unsync);
    m_built = false;
}

// A missing frame and a frame with empty text both give an empty string.
std::string CID3Tag::StringTag(const char* id) const
{
    if (m_frames.GetCount() == 0)
        return {};
    for (auto* node = m_frames.GetNodeAt(0); node; node = node->Next())
    {
        const std::vector<uint8_t>& b = node->Element().bytes;
        if (std::memcmp(b.data(), id, 4) == 0)
            return DecodeText(b.data() + HEADER_BYTES, b.size() - HEADER_BYTES);
    }
    return {};
}

// The test for empty text covers the argument alone; an empty CDDB title is stored as an empty
// frame.
void CID3Tag::Album(const std::string& text, int32_t match)
{
    if (m_cddb)
        StringTag("TALB", m_cddb->Title(match));
    else if (!text.empty())
        StringTag("TALB", text);
}

// The artist is kept under TPE2, the id GetArtist looks for.
void CID3Tag::Artist(const std::string& text, int32_t match)
{
    if (m_cddb)
        StringTag("TPE2", m_cddb->Artist(match));
    else if (!text.empty())
        StringTag("TPE2", text);
}

void CID3Tag::Category(const std::string& text, int32_t match)
{
    const std::string category = m_cddb ? m_cddb->Category(match) : text;
    if (category.empty())
        return;
    // A listed name is stored as its number, whatever its case: "rock" becomes "(17)". Other text
    // is stored as it stands, including a "(17)" read by Import, so GetCategory can return a
    // number in brackets instead of a name.
    for (const GenreEntry* g = Genres; g->name; ++g)
    {
        if (platform::text::EqualsNoCase(category, g->name))
        {
            StringTag("TCON", platform::text::Format("(%d)", g->id));
            return;
        }
    }
    StringTag("TCON", category);
}

// Uses the text even when the tag has a CDDB source, and stores an empty one too.
void CID3Tag::Title(const std::string& text)
{
    StringTag("TIT2", text);
}

void CID3Tag::Title(int32_t track, int32_t match)
{
    if (m_cddb)
        StringTag("TIT2", m_cddb->TrackTitle(match, track));
}

void CID3Tag::Track(int32_t track)
{
    StringTag("TRCK", platform::text::Format("%d", track));
}

void CID3Tag::Year(int32_t year)
{
    const int32_t value = m_cddb ? m_cddb->Year(year) : year;
    // The width of 4 pads a shorter number with blanks in front, so 987 is stored as " 987".
    if (value != 0)
        StringTag("TYER", platform::text::Format("%4d", value));
}

std::string CID3Tag::GetAlbum() const
{
    return StringTag("TALB");
}

std::string CID3Tag::GetArtist() const
{
    return StringTag("TPE2");
}

std::string CID3Tag::GetCategory() const
{
    return StringTag("TCON");
}

std::string CID3Tag::GetTitle() const
{
    return StringTag("TIT2");
}

int32_t CID3Tag::GetTrack() const
{
    return Decimal(StringTag("TRCK"));
}

int32_t CID3Tag::GetYear() const
{
    return Decimal(StringTag("TYER"));
}

// Goes over the frames once to decide on unsynchronisation, once to add up the size and once to
// write. m_built and m_size are reset first, so TagSize gives 0 if there are no frames or an
// exception ends the build.
std::vector<uint8_t> CID3Tag::operator()()
{
    m_built = false;
    m_size = 0;
    if (m_frames.GetCount() == 0)
        return {};
    // Readers undo unsynchronisation over the whole tag, so once one frame needs it every frame gets
    // it; a frame left as it is would lose the zero after each of its 0xFF bytes.
    bool unsynchronised = false;
    for (auto* node = m_frames.GetNodeAt(0); node; node = node->Next())
        unsynchronised |= node->Element().unsync && node->Element().falseSyncs > 0;

    std::size_t sum = 0;
    for (auto* node = m_frames.GetNodeAt(0); node; node = node->Next())
    {
        const std::vector<uint8_t>& b = node->Element().bytes;
        // The zeros are counted afresh because a frame made with unsync off has a falseSyncs of 0.
        // An ISO-8859-1 "Hi" of 14 bytes and a UTF-16 one of 19 with one false sync give a sum of
        // 34.
        sum += b.size() + (unsynchronised ? static_cast<std::size_t>(FalseSyncs(b)) : 0);
    }
    std::vector<uint8_t> tag;
    tag.reserve(sum + HEADER_BYTES);
    tag.insert(tag.end(),
               {'I', 'D', '3', 3, 0, static_cast<uint8_t>(unsynchronised ? FLAG_UNSYNCHRONISED : 0)});
    tag.resize(tag.size() + 4);
    // The clamp keeps the cast from producing a wrong or negative number. int28 still throws -1
    // from 2^28 on, so a tag that large is not built.
    int28(static_cast<int32_t>(std::min<std::size_t>(sum + HEADER_BYTES, 0x7FFFFFFF)))(&tag[6]);
    for (auto* node = m_frames.GetNodeAt(0); node; node = node->Next())
    {
        const std::vector<uint8_t>& b = node->Element().bytes;
        for (std::size_t i = 0; i < b.size(); ++i)
        {
            tag.push_back(b[i]);
            if (unsynchronised && NeedsZero(b.data(), i, b.size()))
                tag.push_back(0);
        }
    }
    m_built = true;
    m_size = static_cast<int32_t>(tag.size());
    return tag;
}

// The tag is built before the MP3 file is opened, so an exception from an oversized tag comes
// before any file work. Without frames the file is left alone.
void CID3Tag::operator+=(const std::filesystem::path& mp3)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(mp3, ec))
        return;
    const std::vector<uint8_t> tag = (*this)();
    if (tag.empty())
        return;
    std::ifstream in(mp3, std::ios::binary);
    if (!in)
        return;
    platform::fs::AtomicFile out(mp3);
    if (!out.Write(std::string_view(reinterpret_cast<const char*>(tag.data()), tag.size())))
        return;
    char piece[COPY_PIECE];
    // The last read is normally short and sets eof and fail together, so its bytes are taken by
    // gcount before the loop tests the stream again.
    while (in)
    {
        in.read(piece, sizeof piece);
        const std::streamsize n = in.gcount();
        if (n > 0 && !out.Write(std::string_view(piece, static_cast<std::size_t>(n))))
            return;
    }
    // Anything but the end of the file leaves the old file in place.
    if (in.bad() || !in.eof())
        return;
    out.Commit();
}

// Takes off one tag per call: when an ID3v2.3 tag stands in front, an ID3v1 tag at the end stays.
void CID3Tag::Strip(const std::filesystem::path& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return;
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (ec)
        return;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    const std::vector<uint8_t> header = ReadAt(in, 0, HEADER_BYTES);
    if (header.size() == HEADER_BYTES && IsV23Header(header))
    {
        const uint64_t length = static_cast<uint64_t>(static_cast<int>(int28(&header[6])));
        // With nothing behind the tag, or a size that runs past the end, the file is left as it
        // is.
        if (size <= length)
            return;
        // The rest goes into a new file beside the old one, so a failure leaves the file whole.
        platform::fs::AtomicFile out(path);
        // The length counts from the start of the file, so it is also the offset of the first byte
        // to keep.
        in.clear();
        in.seekg(static_cast<std::streamoff>(length));
        std::vector<char> piece(STRIP_PIECE);
        while (in)
        {
            in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
            const std::streamsize n = in.gcount();
            if (n > 0 && !out.Write(std::string_view(piece.data(), static_cast<std::size_t>(n))))
                return;
        }
        if (in.bad() || !in.eof())
            return;
        out.Commit();
        return;
    }
    if (size > V1_BYTES)
    {
        const std::vector<uint8_t> last = ReadAt(in, size - V1_BYTES, 3);
        if (last.size() == 3 && last[0] == 'T' && last[1] == 'A' && last[2] == 'G')
        {
            // An ID3v1 tag lies at the very end, so shortening the file in place is enough and
            // nothing is copied. The stream is closed first so that it does not hold the file open
            // during the cut. A failure does not throw and is not reported.
            in.close();
            std::filesystem::resize_file(path, size - V1_BYTES, ec);
        }
    }
}

// Looks at the front first, so a file with both tags gives TAG_ID3V23. A path that is not a
// regular file or cannot be opened gives TAG_NONE.
CID3Tag::TAGTYPE CID3Tag::HasTag(const std::filesystem::path& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return TAG_NONE;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return TAG_NONE;
    if (IsV23Header(ReadAt(in, 0, 4)))
        return TAG_ID3V23;
    const uint64_t size = std::filesystem::file_size(path, ec);
    // A file must be longer than the tag block itself to count as tagged; this also keeps size -
    // V1_BYTES from wrapping.
    if (ec || size <= V1_BYTES)
        return TAG_NONE;
    const std::vector<uint8_t> last = ReadAt(in, size - V1_BYTES, 3);
    if (last.size() == 3 && last[0] == 'T' && last[1] == 'A' && last[2] == 'G')
        return TAG_ID3V1;
    return TAG_NONE;
}
