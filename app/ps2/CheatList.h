#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/LockedList.h"

class CPS2SaveImage;

// One code of a cheat: three words of the cheat device, carried unchanged.
struct CheatCode
{
    uint32_t words[3] = {};
};

struct CheatEntry
{
    static constexpr size_t MAX_NAME = 127;

    std::u16string name;
    uint32_t value = 0;
    CLockedList<CheatCode> codes;

    // A deep copy: name, value and every code, replacing this entry's codes.
    void CopyFrom(CheatEntry& other);
};

struct CheatTitle
{
    std::u16string name;
    uint32_t value = 0;
    CLockedList<CheatEntry> cheats;

    void CopyFrom(CheatTitle& other);
};

// The cheat device's list (user.dat): games, their cheats and the cheats' codes. The buffer is untrusted:
// Parse reads only inside it, whatever the counts and names claim.
class CCheatList
{
public:
    CCheatList();
    // Takes the user.dat bytes.
    explicit CCheatList(std::vector<uint8_t> buffer);
    // Works on the caller's bytes, which must outlive this object (or the next Serialize).
    CCheatList(uint8_t* buffer, size_t length);
    virtual ~CCheatList();
    CCheatList(const CCheatList&) = delete;
    CCheatList& operator=(const CCheatList&) = delete;

    // Toggles the buffer between its plain and its stored (scrambled) form.
    bool Scramble();
    bool Parse();
    // Takes from `other` the games this list does not have; `other` ends empty.
    void Merge(CCheatList& other);
    uint32_t GetSerializedSize(uint32_t& titles, uint32_t& cheats, uint32_t& codes);
    // Writes the tree into a new owned buffer (closing zero included) and empties the tree.
    bool Serialize();

    CLockedList<CheatTitle>& Titles() { return m_titles; }
    const uint8_t* Buffer() const { return m_buffer; }
    size_t Length() const { return m_length; }

private:
    CLockedList<CheatTitle> m_titles;
    std::vector<uint8_t> m_owned;
    uint8_t* m_buffer = nullptr;
    size_t m_length = 0;
};

// The process-wide generator that scrambles user.dat.
void SeedRandom(uint32_t seed);
uint32_t NextRandom();

bool CheatNamesMatch(std::u16string_view a, std::u16string_view b);
bool IsCheatMarker(char16_t c);

// user.crc: the CRC of the stored user.dat and two words of the cheat device.
struct CheatCrcFile
{
    static constexpr size_t SIZE = 12;

    uint32_t crc = 0;
    uint32_t validation = 0;
    uint32_t build = 0;

    // The record for the stored user.dat `data`, with the given validation word and console build.
    static CheatCrcFile For(const uint8_t* data, size_t length, uint32_t validation, uint32_t build);
    // False when fewer than 12 bytes are given.
    static bool FromBytes(const uint8_t* bytes, size_t length, CheatCrcFile& out);
    std::array<uint8_t, SIZE> ToBytes() const;
};

// A cheat save: the template folder and title with the stored (scrambled) user.dat of `stored` and its
// user.crc made of the CRC, the validation word and the console build.
bool BuildCheatSave(std::string_view folder, std::string_view title, const CCheatList& stored,
                    uint32_t validation, uint32_t build, CPS2SaveImage& image);

// The card's cheat save rebuilt under `cardFolder` with the PC save's cheats merged in (the PC's games win,
// the card contributes the others), keeping the card's title and the two device words of its user.crc.
// False when either save has no user.dat or the new image cannot be built. A card save without user.crc gets
// the given validation word and console build, as a new cheat save does.
bool MergeCheatSaves(const CPS2SaveImage& cardSave, const CPS2SaveImage& pcSave, std::string_view cardFolder,
                     CPS2SaveImage& merged, uint32_t validation = 0, uint32_t build = 0);
