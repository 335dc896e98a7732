/*
 * Reads, merges and writes a cheat device's list, a tree of titles, cheats and three-word codes.
 * The stored bytes are XORed with a random byte stream, so the calls go Scramble, Parse, changes
 * to the tree, Serialize and Scramble again. Scramble changes the buffer in place, while Parse and
 * Serialize carry data between that buffer and the tree. MergeCheatSaves runs this path for two
 * saves and hands the result to BuildCheatSave, which adds a checksum record made from the
 * scrambled bytes.
 */
#include "app/ps2/CheatList.h"

#include <algorithm>
#include <cstring>

#include "app/ps2/ByteOrder.h"
#include "app/ps2/SaveImage.h"

namespace
{

using ps2bytes::Get16;
using ps2bytes::Get32;
using ps2bytes::Put16;
using ps2bytes::Put32;

// The 1998 reference MT19937.
class Mt19937
{
public:
    // A state word takes the high 16 bits of two successive values of the 69069 generator, the
    // first as its upper half, the second as its lower. With seed 1 the first value gives 0, the
    // next is 69070 (0x10DCE) and gives 1, so m_state[0] becomes 1.
    void Seed(uint32_t seed)
    {
        for (int i = 0; i < N; ++i)
        {
            m_state[i] = seed & 0xFFFF0000u;
            seed = 69069 * seed + 1;
            m_state[i] |= (seed & 0xFFFF0000u) >> 16;
            seed = 69069 * seed + 1;
        }
        m_index = N;
    }

    // Hands out one tempered word of the block and rebuilds the whole block in place when it is
    // used up. The steps and constants must stay as they are, because another stream would no
    // longer unscramble existing files.
    uint32_t Next()
    {
        static constexpr uint32_t MAG01[2] = {0, 0x9908B0DFu};
        if (m_index >= N)
        {
            if (m_index == N + 1)
                Seed(4357);
            int k = 0;
            for (; k < N - M; ++k)
            {
                const uint32_t y = (m_state[k] & UPPER) | (m_state[k + 1] & LOWER);
                m_state[k] = m_state[k + M] ^ (y >> 1) ^ MAG01[y & 1];
            }
            // From k = 227 on, k + M would pass the end, so the index wraps back by N to words
            // this pass has already renewed: k = 227 reads m_state[0].
            for (; k < N - 1; ++k)
            {
                const uint32_t y = (m_state[k] & UPPER) | (m_state[k + 1] & LOWER);
                m_state[k] = m_state[k + (M - N)] ^ (y >> 1) ^ MAG01[y & 1];
            }
            const uint32_t y = (m_state[N - 1] & UPPER) | (m_state[0] & LOWER);
            m_state[N - 1] = m_state[M - 1] ^ (y >> 1) ^ MAG01[y & 1];
            m_index = 0;
        }
        uint32_t y = m_state[m_index++];
        y ^= y >> 11;
        y ^= (y << 7) & 0x9D2C5680u;
        y ^= (y << 15) & 0xEFC60000u;
        y ^= y >> 18;
        return y;
    }

private:
    static constexpr int N = 624;
    static constexpr int M = 397;
    static constexpr uint32_t UPPER = 0x80000000u;
    static constexpr uint32_t LOWER = 0x7FFFFFFFu;

    uint32_t m_state[N] = {};
    int m_index = N + 1; // never seeded
};

Mt19937& Generator()
{
    static Mt19937 generator;
    return generator;
}

bool IsBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

// Drops leading blanks and then, if a marker follows, the marker and the character after it: "
// ^1Foo" becomes "Foo". A marker that ends the name has nothing after it, so min stops the cut
// there, as substr throws beyond the end.
std::u16string_view Significant(std::u16string_view name)
{
    size_t i = 0;
    while (i < name.size() && IsBlank(name[i]))
        ++i;
    if (i < name.size() && IsCheatMarker(name[i]))
        i = std::min(name.size(), i + 2);
    return name.substr(i);
}

// Walks a user.dat; every read is checked against the end of the buffer.
class Reader
{
public:
    Reader(const uint8_t* data, size_t length) : m_data(data), m_length(length) {}

    bool Skip(size_t n)
    {
        // m_pos never exceeds m_length, so this subtraction cannot wrap, whereas m_pos + n could
        // for a large n. A failed step leaves the position where it was.
        if (m_length - m_pos < n)
            return false;
        m_pos += n;
        return true;
    }
    bool U16(uint16_t& v)
    {
        if (m_length - m_pos < 2)
            return false;
        v = Get16(m_data + m_pos);
        m_pos += 2;
        return true;
    }
    bool U32(uint32_t& v)
    {
        if (m_length - m_pos < 4)
            return false;
        v = Get32(m_data + m_pos);
        m_pos += 4;
        return true;
    }
    // A terminated UTF-16LE name; the first 127 characters are kept, the rest skipped.
    bool Name(std::u16string& name)
    {
        name.clear();
        for (;;)
        {
            uint16_t c = 0;
            if (!U16(c))
                return false;
            if (c == 0)
                return true;
            if (name.size() < CheatEntry::MAX_NAME)
                name.push_back(static_cast<char16_t>(c));
        }
    }

private:
    const uint8_t* m_data;
    size_t m_length;
    size_t m_pos = 0;
};

// Does no bounds check of its own: Serialize has sized the buffer through GetSerializedSize, which
// counts the terminator too.
void PutName(std::vector<uint8_t>& out, size_t& pos, const std::u16string& name)
{
    for (const char16_t c : name)
    {
        Put16(out.data() + pos, c);
        pos += 2;
    }
    Put16(out.data() + pos, 0);
    pos += 2;
}

} // namespace

void SeedRandom(uint32_t seed)
{
    Generator().Seed(seed);
}

uint32_t NextRandom()
{
    return Generator().Next();
}

bool IsCheatMarker(char16_t c)
{
    return c == u'\\' || c == u'^' || c == u'{' || c == u'|' || c == u'}';
}

bool CheatNamesMatch(std::u16string_view a, std::u16string_view b)
{
    return Significant(a) == Significant(b);
}

void CheatEntry::CopyFrom(CheatEntry& other)
{
    name = other.name;
    value = other.value;
    codes.RemoveAll();
    const uint32_t count = other.codes.GetCount();
    for (uint32_t i = 0; i < count; ++i)
        codes.AddTail() = other.codes.GetAt(i);
}

void CheatTitle::CopyFrom(CheatTitle& other)
{
    name = other.name;
    value = other.value;
    cheats.RemoveAll();
    const uint32_t count = other.cheats.GetCount();
    for (uint32_t i = 0; i < count; ++i)
        cheats.AddTail().CopyFrom(other.cheats.GetAt(i));
}

CCheatList::CCheatList() = default;

CCheatList::CCheatList(std::vector<uint8_t> buffer) : m_owned(std::move(buffer))
{
    m_buffer = m_owned.data();
    m_length = m_owned.size();
}

CCheatList::CCheatList(uint8_t* buffer, size_t length) : m_buffer(buffer), m_length(buffer ? length : 0)
{
}

CCheatList::~CCheatList() = default;

// XOR with the same stream undoes itself, so one method serves both directions. The seed is the
// buffer's length, so bytes must be unscrambled at exactly the length at which they were
// scrambled.
bool CCheatList::Scramble()
{
    if (!m_buffer || m_length == 0)
        return false;
    // Every scramble starts from its own seed, so a generator of its own gives the same bytes and no two
    // scrambles share state.
    Mt19937 generator;
    generator.Seed(static_cast<uint32_t>(m_length));
    for (size_t i = 0; i < m_length; ++i)
        m_buffer[i] ^= static_cast<uint8_t>(generator.Next() & 0xFF);
    return true;
}

// Expects the plain form, so stored bytes go through Scramble first. Titles are added to those
// already in the tree. The result is true even when the buffer is missing or cut short, so it says
// nothing about completeness.
bool CCheatList::Parse()
{
    if (!m_buffer)
        return true;
    Reader in(m_buffer, m_length);
    uint32_t titleCount = 0;
    if (!in.U32(titleCount) || !in.Skip(8))
        return true;
    // A list cut short keeps what was whole before the cut.
    for (uint32_t t = 0; t < titleCount; ++t)
    {
        uint16_t cheatCount = 0;
        std::u16string name;
        uint32_t value = 0;
        if (!in.U16(cheatCount) || !in.Name(name) || !in.U32(value))
            return true;
        CheatTitle& title = m_titles.AddTail();
        title.name = std::move(name);
        title.value = value;
        for (uint16_t c = 0; c < cheatCount; ++c)
        {
            uint16_t codeCount = 0;
            std::u16string cheatName;
            uint32_t cheatValue = 0;
            if (!in.U16(codeCount) || !in.Name(cheatName) || !in.U32(cheatValue))
                return true;
            CheatEntry& cheat = title.cheats.AddTail();
            cheat.name = std::move(cheatName);
            cheat.value = cheatValue;
            for (uint16_t k = 0; k < codeCount; ++k)
            {
                // Read into a local first, so that a code cut in the middle is not added with some
                // of its words left at zero.
                CheatCode code;
                if (!in.U32(code.words[0]) || !in.U32(code.words[1]) || !in.U32(code.words[2]))
                    return true;
                cheat.codes.AddTail() = code;
            }
        }
    }
    return true;
}

// Works in two passes: it drops from the other list the titles that match one here, then moves the
// rest to the end of this list. With A and B here and "^1B" and C there, only C is added. The
// other list's titles are not compared among themselves, so duplicates there both come over.
void CCheatList::Merge(CCheatList& other)
{
    const uint32_t mine = m_titles.GetCount();
    for (uint32_t i = 0; i < mine; ++i)
    {
        const std::u16string name = m_titles.GetAt(i).name;
        for (uint32_t j = 0; j < other.m_titles.GetCount();)
        {
            // After a removal the next title moves into place j, so j advances only when nothing
            // was removed.
            if (CheatNamesMatch(other.m_titles.GetAt(j).name, name))
                other.m_titles.RemoveAt(j);
            else
                ++j;
        }
    }
    while (other.m_titles.GetCount() > 0)
    {
        m_titles.AddTail().CopyFrom(other.m_titles.GetAt(0));
        other.m_titles.RemoveHead();
    }
}

// The 8 bytes per title or cheat are its count (2), the name's terminator (2) and the value (4). A
// title "AB" with one cheat "C" of two codes gives 12 + 12 + 10 + 24 = 58.
uint32_t CCheatList::GetSerializedSize(uint32_t& titles, uint32_t& cheats, uint32_t& codes)
{
    uint64_t size = 12;
    titles = m_titles.GetCount();
    cheats = 0;
    codes = 0;
    for (uint32_t t = 0; t < titles; ++t)
    {
        CheatTitle& title = m_titles.GetAt(t);
        size += 2 * uint64_t{title.name.size()} + 8;
        const uint32_t cheatCount = title.cheats.GetCount();
        cheats += cheatCount;
        for (uint32_t c = 0; c < cheatCount; ++c)
        {
            CheatEntry& cheat = title.cheats.GetAt(c);
            const uint32_t codeCount = cheat.codes.GetCount();
            codes += codeCount;
            size += 2 * uint64_t{cheat.name.size()} + 8 + 12 * uint64_t{codeCount};
        }
    }
    return static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX));
}

bool CCheatList::Serialize()
{
    uint32_t titles = 0, cheats = 0, codes = 0;
    // Size and totals must be taken now, since the loop below empties the tree. The four extra
    // bytes stay zero and form the closing zero.
    const size_t size = GetSerializedSize(titles, cheats, codes);
    std::vector<uint8_t> out(size + 4, 0);
    Put32(out.data(), titles);
    Put32(out.data() + 4, cheats);
    Put32(out.data() + 8, codes);
    size_t pos = 12;
    while (m_titles.GetCount() > 0)
    {
        CheatTitle& title = m_titles.GetAt(0);
        // Counts are 16-bit fields; a larger list keeps what its counts can say.
        const uint16_t cheatCount =
            static_cast<uint16_t>(std::min<uint32_t>(title.cheats.GetCount(), 0xFFFF));
        Put16(out.data() + pos, cheatCount);
        pos += 2;
        PutName(out, pos, title.name);
        Put32(out.data() + pos, title.value);
        pos += 4;
        for (uint16_t c = 0; c < cheatCount; ++c)
        {
            CheatEntry& cheat = title.cheats.GetAt(c);
            const uint16_t codeCount =
                static_cast<uint16_t>(std::min<uint32_t>(cheat.codes.GetCount(), 0xFFFF));
            Put16(out.data() + pos, codeCount);
            pos += 2;
            PutName(out, pos, cheat.name);
            Put32(out.data() + pos, cheat.value);
            pos += 4;
            for (uint16_t k = 0; k < codeCount; ++k)
            {
                const CheatCode& code = cheat.codes.GetAt(k);
                for (int w = 0; w < 3; ++w)
                    Put32(out.data() + pos + 4 * w, code.words[w]);
                pos += 12;
            }
        }
        m_titles.RemoveHead();
    }
    // From here on the object uses its own plain bytes, and a buffer lent by the caller is no
    // longer touched. Scramble has to follow before they are stored.
    m_owned = std::move(out);
    m_buffer = m_owned.data();
    m_length = m_owned.size();
    return true;
}

CheatCrcFile CheatCrcFile::For(const uint8_t* data, size_t length, uint32_t validation, uint32_t build)
{
    CheatCrcFile f;
    f.crc = CPS2SaveImage::Crc32(data, length);
    f.validation = validation;
    f.build = build;
    return f;
}

// Leaves the output untouched when it refuses, which MergeCheatSaves relies on to keep its default
// words.
bool CheatCrcFile::FromBytes(const uint8_t* bytes, size_t length, CheatCrcFile& out)
{
    if (!bytes || length < SIZE)
        return false;
    out.crc = Get32(bytes);
    out.validation = Get32(bytes + 4);
    out.build = Get32(bytes + 8);
    return true;
}

std::array<uint8_t, CheatCrcFile::SIZE> CheatCrcFile::ToBytes() const
{
    std::array<uint8_t, SIZE> b{};
    Put32(b.data(), crc);
    Put32(b.data() + 4, validation);
    Put32(b.data() + 8, build);
    return b;
}

bool MergeCheatSaves(const CPS2SaveImage& cardSave, const CPS2SaveImage& pcSave, std::string_view cardFolder,
                     CPS2SaveImage& merged, uint32_t validation, uint32_t build)
{
    PS2SaveImageEntry entry;
    const uint8_t* cardDat = cardSave.FindEntry("user.dat", entry);
    if (!cardDat)
        return false;
    // Work on copies: scrambling happens in place and the saves stay as they were.
    CCheatList cardList(std::vector<uint8_t>(cardDat, cardDat + entry.dataSize));
    cardList.Scramble();
    cardList.Parse();

    // The entry is reused here, so the card's data had to be copied with its size before this
    // call.
    const uint8_t* pcDat = pcSave.FindEntry("user.dat", entry);
    if (!pcDat)
        return false;
    // Starts with the caller's words, which user.crc overwrites when it is present and long
    // enough. Its checksum is loaded too but not passed on, as BuildCheatSave computes one for the
    // merged bytes.
    CheatCrcFile kept;
    kept.validation = validation;
    kept.build = build;
    PS2SaveImageEntry crcEntry;
    if (const uint8_t* crc = cardSave.FindEntry("user.crc", crcEntry))
        CheatCrcFile::FromBytes(crc, crcEntry.dataSize, kept);

    CCheatList pcList(std::vector<uint8_t>(pcDat, pcDat + entry.dataSize));
    pcList.Scramble();
    pcList.Parse();
    // The PC list receives, so its games win and come first. The last Scramble must follow
    // Serialize, because it takes its seed from the new length.
    pcList.Merge(cardList);
    pcList.Serialize();
    pcList.Scramble();

    return BuildCheatSave(cardFolder, cardSave.GetTitle(), pcList, kept.validation, kept.build, merged);
}

bool BuildCheatSave(std::string_view folder, std::string_view title, const CCheatList& stored,
                    uint32_t validation, uint32_t build, CPS2SaveImage& image)
{
    // The checksum covers the bytes exactly as they go into user.dat, so the list must already be
    // scrambled.
    const auto crcBytes = CheatCrcFile::For(stored.Buffer(), stored.Length(), validation, build).ToBytes();
    // The steps stop at the first failure, so Pack runs only when both entries are in; what
    // earlier steps did to the image is not undone here.
    return image.CreateFromTemplate(folder, title) &&
           image.AddEntry("user.dat", stored.Buffer(), static_cast<uint32_t>(stored.Length()),
                          PS2SaveImageEntry::FILE_ATTRIBUTES) &&
           image.AddEntry("user.crc", crcBytes.data(), CheatCrcFile::SIZE,
                          PS2SaveImageEntry::FILE_ATTRIBUTES) &&
           image.Pack();
}
