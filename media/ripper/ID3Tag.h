#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/LockedList.h"
#include "media/ripper/RipwellExport.h"

class CCDDBAccess;
class CRipDevice;

// The 28-bit synchsafe integer of ID3v2 sizes: four 7-bit groups, the lowest in the lowest byte.
class RIPWELL_EXPORT int28
{
public:
    int28() = default;
    // Throws the integer -1 for 2^28 or more.
    int28(int32_t value);
    // Four bytes as stored, the highest group first.
    explicit int28(const uint8_t* bytes);
    int28(const int28&) = default;
    int28& operator=(const int28&) = default;
    virtual ~int28() = default;

    operator int() const;
    // Writes the four groups, highest first; returns the position after them.
    uint8_t* operator()(uint8_t* out) const;

private:
    uint32_t m_value = 0;
};

// One text frame as it will be written: header and content, before unsynchronisation.
struct CID3Frame
{
    int32_t falseSyncs = 0;
    std::vector<uint8_t> bytes;
    bool unsync = false;
};

// An ID3v2.3 tag of text frames (album, artist, genre, title, track, year), written in front of an MP3
// file; reads ID3v2.3 and ID3v1 tags back. Texts are UTF-8. A tag made for a device takes its values
// from the device's CDDB matches and must not outlive the device.
class RIPWELL_EXPORT CID3Tag
{
public:
    enum TAGTYPE
    {
        TAG_NONE = 0,
        TAG_ID3V1 = 1,
        TAG_ID3V23 = 2,
    };

    struct GenreEntry
    {
        int32_t id;
        const char* name;
    };
    // The 126 genres of the ID3v1 list and its extensions, ended by {-1, nullptr}.
    static const GenreEntry Genres[];

    explicit CID3Tag(CRipDevice* device = nullptr, bool unsynchronise = true);
    // Imports the tag in these bytes; nothing past them is read, whatever the tag's size says.
    explicit CID3Tag(std::span<const uint8_t> tag);
    // Reads the file's ID3v2.3 or ID3v1 tag; a file that cannot be read gives an empty tag.
    explicit CID3Tag(const std::filesystem::path& path);
    virtual ~CID3Tag();
    CID3Tag(const CID3Tag&) = delete;
    CID3Tag& operator=(const CID3Tag&) = delete;

    // The built tag; empty when there are no frames.
    std::vector<uint8_t> operator()();
    // Writes the tag in front of the file's content. The new file is written beside the old one and
    // replaces it only when complete, so a failure leaves the file as it was. A missing file stays
    // missing; a tag already in the file stays behind the new one.
    void operator+=(const std::filesystem::path& mp3);

    // False unless the bytes begin with an ID3v2.3 header.
    bool Import(std::span<const uint8_t> tag);
    void ASCIITags(bool ascii) { m_asciiTexts = ascii; }
    void UnSync(bool unsync) { m_unsync = unsync; }

    // With a device each value comes from CDDB match `match` and the text is not used (Category looks
    // the match's category up); without one the text is used, and Album and Artist ignore an empty text.
    void Album(const std::string& text, int32_t match);
    void Artist(const std::string& text, int32_t match);
    void Category(const std::string& text, int32_t match);
    void Title(const std::string& text);
    // With a device, the CDDB title of the track; without one, nothing.
    void Title(int32_t track, int32_t match);
    void Track(int32_t track);
    // With a device the number is a match index, without one the year; a year of 0 sets nothing.
    void Year(int32_t year);

    std::string GetAlbum() const;
    std::string GetArtist() const;
    std::string GetCategory() const;
    std::string GetTitle() const;
    int32_t GetTrack() const;
    int32_t GetYear() const;

    // The size of the last built tag while the frames are unchanged, else 0.
    int32_t TagSize() const { return m_built ? m_size : 0; }

    static void Strip(const std::filesystem::path& path);
    static TAGTYPE HasTag(const std::filesystem::path& path);

private:
    void Remove(const char* id);
    void StringTag(const char* id, const std::string& value);
    std::string StringTag(const char* id) const;
    void ReadV1(const std::vector<uint8_t>& last128);

    CCDDBAccess* m_cddb = nullptr;
    mutable CLockedList<CID3Frame> m_frames;
    bool m_unsync = false;
    bool m_asciiTexts = false;
    bool m_built = false;
    int32_t m_size = 0;
    TAGTYPE m_type = TAG_ID3V23;
};
