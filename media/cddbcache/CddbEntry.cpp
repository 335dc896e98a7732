/*
 * Parses the text of one CDDB entry line by line, as a small state machine, into tracks, texts and
 * numbers. Parse feeds each line to HandleLine, which sends '#' lines to the header stages and the
 * others to the keyword rules; the first refused line ends the parse. m_parserState serves both
 * halves: first the header stage, then the kind of the previous keyword line, by which the order
 * of keywords is checked. The header's frame offsets create the track slots, and titles and
 * extensions can only fill slots that exist. A final check and the split of DTITLE come last.
 */
#include "media/cddbcache/CddbEntry.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace
{

// Starts at 1 because m_parserState is 0 until the first keyword line has been accepted.
enum Kind : int32_t
{
    KIND_DISCID = 1,
    KIND_DTITLE,
    KIND_DYEAR,
    KIND_DGENRE,
    KIND_TTITLE,
    KIND_EXTD,
    KIND_EXTT,
    KIND_PLAYORDER,
};

constexpr int OPTION_FINAL_VALIDATION = 100;
constexpr int OPTION_YEAR_AND_GENRE = 101;
constexpr int64_t FRAMES_PER_SECOND = 75;

bool IsBlank(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string_view SkipBlanks(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    return text;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A disc id; 0 when none can be read, clamped to 32 bits.
uint32_t ReadHex(std::string_view text)
{
    text = SkipBlanks(text);
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && HexDigit(text[2]) >= 0)
        text.remove_prefix(2);
    uint64_t value = 0;
    for (char c : text)
    {
        int digit = HexDigit(c);
        if (digit < 0)
            break;
        value = value * 16 + static_cast<uint64_t>(digit);
        // Tested after each digit, so the 64-bit value cannot overflow however long the text is.
        if (value > std::numeric_limits<uint32_t>::max())
            return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(value);
}

// Takes the next line from text at pos. False when there are no more lines: the text is used up, or the
// line is longer than a line may be (the rest of the text is then not parsed).
bool TakeLine(std::string_view text, std::size_t& pos, std::string_view& line)
{
    if (pos >= text.size())
        return false;
    std::size_t end = pos;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n')
        ++end;
    if (end - pos > CDDB_MAX_LINE)
    {
        pos = text.size();
        return false;
    }
    line = text.substr(pos, end - pos);
    pos = end;
    if (pos < text.size())
    {
        char first = text[pos++];
        // CR LF and LF CR end one line; CR CR or LF LF end two.
        if (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n') && text[pos] != first)
            ++pos;
    }
    return true;
}

// Even an empty value makes the text present, which tells a line without content from no line.
void Append(std::optional<CddbText>& text, std::string_view value)
{
    if (!text)
        text.emplace();
    text->append(value);
}

} // namespace

bool ReadDecimal(std::string_view text, int32_t& number)
{
    text = SkipBlanks(text);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-'))
    {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front())))
        return false;
    constexpr int64_t LIMIT = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    int64_t value = 0;
    for (char c : text)
    {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        // Holding at 2147483648 keeps the product small and still leaves room for the most
        // negative number, whose size is one more than the largest positive one.
        value = std::min(value * 10 + (c - '0'), LIMIT);
    }
    if (negative)
        number = static_cast<int32_t>(-value);
    else
        number = static_cast<int32_t>(std::min<int64_t>(value, std::numeric_limits<int32_t>::max()));
    return true;
}

CddbEntry::CddbEntry(const char* text)
{
    if (text)
        m_text = text;
}

void CddbEntry::SetOption(int option, int value)
{
    if (option == OPTION_FINAL_VALIDATION)
        m_finalValidation = value;
    else if (option == OPTION_YEAR_AND_GENRE)
        m_yearAndGenre = value;
}

bool CddbEntry::Parse()
{
    if (m_text.empty())
        return false;
    // Only the reading position and the disc id count start afresh; texts, tracks and numbers of
    // an earlier parse are kept.
    m_parserState = 0;
    m_numDiscIds = 0;
    m_lastTrack = -1;
    m_headerMode = true;

    std::string_view text = m_text;
    std::size_t pos = 0;
    std::string_view line;
    while (TakeLine(text, pos, line))
    {
        if (!HandleLine(line))
            return false;
    }
    if (m_finalValidation && !FinalValidation())
        return false;
    SplitDTitle();
    return true;
}

bool CddbEntry::HandleLine(std::string_view line)
{
    if (line.empty())
        return false;
    if (line.front() == '#')
        return HeaderLine(line);
    return KeywordLine(line);
}

bool CddbEntry::HeaderLine(std::string_view line)
{
    if (!m_headerMode)
        return false;
    switch (m_parserState)
    {
    case 0:
        if (line.find("Track frame offsets:") != std::string_view::npos)
        {
            m_parserState = 1;
            m_lastTrack = -1;
        }
        return true;
    case 1:
        // The text after '#' is read, so "# 150" gives offset 150. The first line without a number
        // ends the list: after three offsets m_lastTrack is 2 and the count becomes 3. That same
        // line may already hold the disc length, so it is tried at once.
        if (int32_t offset = 0; ReadDecimal(line.substr(1), offset))
        {
            // A disc has at most 99 tracks; an entry listing more offsets than the slots hold is refused.
            if (m_lastTrack + 1 >= CDDB_MAX_TRACKS)
                return false;
            ++m_lastTrack;
            auto& track = m_tracks[m_lastTrack];
            if (!track)
                track.emplace();
            track->frameOffset = offset;
            return true;
        }
        m_trackCount = m_lastTrack + 1;
        m_parserState = 2;
        return ReadHeaderNumber(line, "Disc length:", m_discLength, 3);
    case 2:
        return ReadHeaderNumber(line, "Disc length:", m_discLength, 3);
    case 3:
        return ReadHeaderNumber(line, "Revision:", m_revision, 4);
    default:
        return true;
    }
}

// A line without the key is skipped and the stage stays; a key with no number after it refuses the
// entry. "# Disc length: 200 seconds" yields 200 and moves on to the next stage.
bool CddbEntry::ReadHeaderNumber(std::string_view line, std::string_view key, int32_t& number,
                                 int32_t nextStage)
{
    std::size_t at = line.find(key);
    if (at == std::string_view::npos)
        return true;
    if (!ReadDecimal(line.substr(at + key.size()), number))
        return false;
    m_parserState = nextStage;
    return true;
}

bool CddbEntry::KeywordLine(std::string_view line)
{
    if (m_headerMode)
    {
        // Stage 4 is reached only through the offsets, the disc length and the revision, so a
        // keyword line before these refuses the entry. The state then changes meaning, and
        // m_lastTrack starts again for the titles.
        if (m_parserState != 4)
            return false;
        m_headerMode = false;
        m_parserState = 0;
        m_lastTrack = -1;
    }

    // TTITLE and EXTT carry no '=' here because a track number comes between.
    static constexpr std::pair<std::string_view, Kind> KINDS[] = {
        {"DISCID=", KIND_DISCID}, {"DTITLE=", KIND_DTITLE},       {"DYEAR=", KIND_DYEAR},
        {"DGENRE=", KIND_DGENRE}, {"TTITLE", KIND_TTITLE},        {"EXTD=", KIND_EXTD},
        {"EXTT", KIND_EXTT},      {"PLAYORDER=", KIND_PLAYORDER},
    };
    for (const auto& [prefix, kind] : KINDS)
    {
        if (!line.starts_with(prefix))
            continue;
        if (!KeywordValue(kind, line, line.substr(prefix.size())))
            return false;
        // Set only after KeywordValue, which still needs the kind of the line before.
        m_parserState = kind;
        return true;
    }
    return false;
}

// One keyword line of the given kind; afterKeyword is what follows its keyword (a track number and "=...").
bool CddbEntry::KeywordValue(int32_t kind, std::string_view line, std::string_view afterKeyword)
{
    std::size_t equals = line.find('=');
    bool hasEquals = equals != std::string_view::npos;
    std::string_view value = hasEquals ? line.substr(equals + 1) : std::string_view{};
    int32_t previous = m_parserState;

    switch (kind)
    {
    case KIND_DISCID:
        return DiscIds(value);
    case KIND_DTITLE:
        // Consecutive DTITLE lines are joined, so a long title can span several; once another
        // keyword has come between, a non-empty title takes no more.
        if (m_dtitle && !m_dtitle->empty() && previous != KIND_DTITLE)
            return false;
        Append(m_dtitle, value);
        return true;
    case KIND_DYEAR:
        // DYEAR must directly follow DTITLE, and DGENRE must directly follow DYEAR, so neither can
        // span two lines.
        if (m_yearAndGenre == 0 || previous != KIND_DTITLE)
            return false;
        Append(m_dyear, value);
        return true;
    case KIND_DGENRE:
        if (m_yearAndGenre == 0 || previous != KIND_DYEAR)
            return false;
        Append(m_dgenre, value);
        return true;
    case KIND_TTITLE:
        return TrackTitle(TrackIndex(afterKeyword), value, previous);
    case KIND_EXTD:
        if ((previous != KIND_TTITLE && previous != KIND_EXTD) || !hasEquals)
            return false;
        if (!value.empty())
            Append(m_extd, value);
        return true;
    case KIND_EXTT:
        return TrackExtension(TrackIndex(afterKeyword), value, hasEquals, previous);
    default: // PLAYORDER: accepted, not kept
        return true;
    }
}

// Several DISCID lines add to one list, and ids past CDDB_MAX_DISC_IDS are dropped. "1f,2a" stores
// 31 and 42; only the first id has to be non-zero for the line to pass.
bool CddbEntry::DiscIds(std::string_view value)
{
    for (std::string_view rest = value;;)
    {
        std::size_t comma = rest.find(',');
        if (m_numDiscIds < CDDB_MAX_DISC_IDS)
            m_discIds[m_numDiscIds++] = ReadHex(rest.substr(0, comma));
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return m_discIds[0] != 0;
}

// Track numbers come from the network: range-checked by the callers before they index anything.
int32_t CddbEntry::TrackIndex(std::string_view afterKeyword)
{
    int32_t index = 0;
    // Reading stops at the '=', so "12=Song" gives 12.
    ReadDecimal(afterKeyword, index);
    return index;
}

// The same track again continues its text and the next one starts a new text: after track 3 only 3
// and 4 pass.
bool CddbEntry::InSequence(int32_t index) const
{
    return index == m_lastTrack || index == m_lastTrack + 1;
}

bool CddbEntry::TrackTitle(int32_t index, std::string_view value, int32_t previous)
{
    if (index < 0 || index >= CDDB_MAX_TRACKS)
        return false;
    if (previous == KIND_DTITLE && m_lastTrack != -1)
        return false;
    if (previous == KIND_TTITLE && !InSequence(index))
        return false;
    // Slots come from the header's offsets, so a title for a track without an offset is refused,
    // as is an empty one.
    if (!m_tracks[index] || value.empty())
        return false;
    m_tracks[index]->title.append(value);
    m_lastTrack = index;
    return true;
}

bool CddbEntry::TrackExtension(int32_t index, std::string_view value, bool hasEquals, int32_t previous)
{
    if (index < 0 || index >= CDDB_MAX_TRACKS)
        return false;
    if (previous != KIND_EXTD && previous != KIND_EXTT)
        return false;
    if (previous == KIND_EXTT && !InSequence(index))
        return false;
    if (!m_tracks[index] || !hasEquals)
        return false;
    // An empty value leaves extt as it was, but the line still counts for the sequence.
    if (!value.empty())
        Append(m_tracks[index]->extt, value);
    m_lastTrack = index;
    return true;
}

bool CddbEntry::FinalValidation() const
{
    // An entry without tracks has no last offset to check against the disc length; it names no disc.
    if (m_trackCount < 1 || m_trackCount > CDDB_MAX_TRACKS)
        return false;
    for (int32_t i = 0; i < m_trackCount; ++i)
    {
        if (!m_tracks[i] || m_tracks[i]->title.empty())
            return false;
    }
    // With 75 frames to the second, a disc of 200 seconds needs its last track to start before
    // frame 15000. The 64-bit product cannot overflow on a huge disc length.
    return m_tracks[m_trackCount - 1]->frameOffset < int64_t{m_discLength} * FRAMES_PER_SECOND;
}

// Splits at the first separator: "A / B / C" gives artist "A" and title "B / C", and m_dtitle is
// cut to the artist part. Without a separator both get the whole text. Both are made present even
// when there is no DTITLE to split.
void CddbEntry::SplitDTitle()
{
    if (!m_artist)
        m_artist.emplace();
    if (!m_title)
        m_title.emplace();
    if (!m_dtitle)
        return;
    constexpr std::string_view SEPARATOR = " / ";
    std::size_t at = m_dtitle->find(SEPARATOR);
    if (at == std::string::npos)
    {
        m_artist->append(*m_dtitle);
        m_title->append(*m_dtitle);
        return;
    }
    m_artist->append(*m_dtitle, 0, at);
    m_title->append(*m_dtitle, at + SEPARATOR.size());
    m_dtitle->resize(at);
}
