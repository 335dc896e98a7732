#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

constexpr int CDDB_MAX_TRACKS = 100;
constexpr int CDDB_MAX_DISC_IDS = 10;
constexpr std::size_t CDDB_MAX_LINE = 256;

// A growing text; an absent one (std::nullopt) has never been made by a line.
using CddbText = std::string;

struct CddbTrack
{
    int32_t frameOffset = 0;
    CddbText title;
    std::optional<CddbText> extt;
};

// The record behind a Discmemo handle.
class CddbEntry final
{
public:
    explicit CddbEntry(const char* text);

    void SetText(const char* text) { m_text = text; }
    void SetOption(int option, int value);
    bool Parse();

    const std::optional<CddbText>& Artist() const { return m_artist; }
    const std::optional<CddbText>& Title() const { return m_title; }
    const std::optional<CddbText>& DGenre() const { return m_dgenre; }
    const std::optional<CddbText>& DYear() const { return m_dyear; }
    const std::optional<CddbTrack>& Track(int index) const { return m_tracks[index]; }
    int32_t TrackCount() const { return m_trackCount; }
    int32_t Revision() const { return m_revision; }

private:
    bool HandleLine(std::string_view line);
    bool HeaderLine(std::string_view line);
    bool KeywordLine(std::string_view line);
    bool KeywordValue(int32_t kind, std::string_view line, std::string_view afterKeyword);
    bool DiscIds(std::string_view value);
    static int32_t TrackIndex(std::string_view afterKeyword);
    bool InSequence(int32_t index) const;
    bool TrackTitle(int32_t index, std::string_view value, int32_t previous);
    bool TrackExtension(int32_t index, std::string_view value, bool hasEquals, int32_t previous);
    bool ReadHeaderNumber(std::string_view line, std::string_view key, int32_t& number, int32_t nextStage);
    bool FinalValidation() const;
    void SplitDTitle();

    int32_t m_finalValidation = 1;
    int32_t m_yearAndGenre = 1;
    // While the header is read, its stage (0 to 4); afterwards the kind of the last keyword line.
    int32_t m_parserState = 0;
    int32_t m_lastTrack = -1;
    int32_t m_numDiscIds = 0;
    bool m_headerMode = false;
    std::string m_text;
    std::optional<CddbText> m_artist;
    std::optional<CddbText> m_title;
    std::optional<CddbText> m_dtitle;
    std::optional<CddbText> m_extd;
    std::optional<CddbText> m_dgenre;
    std::optional<CddbText> m_dyear;
    int32_t m_revision = 0;
    int32_t m_trackCount = 0;
    int32_t m_discLength = 0;
    std::array<uint32_t, CDDB_MAX_DISC_IDS> m_discIds{};
    std::array<std::optional<CddbTrack>, CDDB_MAX_TRACKS> m_tracks;
};

// Reads a decimal number as the C library's scanners do (leading blanks, an optional sign), clamped to the
// 32-bit range so that hostile entries cannot overflow; false when no digit follows.
bool ReadDecimal(std::string_view text, int32_t& number);
