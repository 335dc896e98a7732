/*
 * Runs a CDDB query on a worker thread and hands out the resulting matches by index. GetCDInfo
 * empties the list and starts LookupThread, which queries the drive, parses each hit's entry into
 * the list and clears the busy flag last. The readers check the index, then copy the text or
 * number out under m_matchLock. Where both locks are held, m_busyLock is taken before m_matchLock;
 * neither is recursive. Server settings take a separate path: each setter stores its value and
 * publishes the whole set for the process.
 */
#include "media/ripper/CDDBAccess.h"

#include <vector>

#include "media/cddbcache/Discmemo.h"
#include "media/ripper/RipDevice.h"
#include "platform/cdrom/Cddb.h"
#include "platform/text/Text.h"

namespace cd = platform::cdrom;

namespace
{

constexpr std::size_t MAX_HITS = 32;
constexpr std::size_t ENTRY_BYTES = 32000;
constexpr int TRACK_TITLE_BYTES = 512;
constexpr std::size_t SETTING_BYTES = 512;

// Settings travel as 8-bit texts of fewer than 512 bytes.
std::string Narrow(const std::string& text)
{
    // The cut is made after conversion because the limit counts bytes: a 600-byte text comes out
    // as 511.
    std::string narrow = platform::text::ToAnsi(text);
    if (narrow.size() >= SETTING_BYTES)
        narrow.resize(SETTING_BYTES - 1);
    return narrow;
}

} // namespace

CddbMatch::~CddbMatch()
{
    // A match owns its entry handle and cannot be copied, so the handle is freed once; 0 means
    // there is none.
    if (entry)
        cddbFreeEntry(entry);
}

CCDDBAccess::CCDDBAccess(CRipDevice* device) : m_device(device)
{
    const cd::CddbOptions settings = cd::GetCddbOptions();
    m_cgi = settings.path;
    m_url = settings.host;
    m_user = settings.user;
    m_client = settings.client;
    m_port = settings.port;
    SetCDDBParams();
}

CCDDBAccess::~CCDDBAccess()
{
    // Join before locking: the worker takes m_matchLock for each match, so waiting for it with
    // that lock held could deadlock.
    if (m_lookupThread.joinable())
        m_lookupThread.join();
    std::lock_guard lock(m_matchLock);
    m_matches.RemoveAll();
}

void CCDDBAccess::SetCDDBParams()
{
    // Only the published copies are shortened; the members keep the full text.
    cd::CddbOptions options;
    options.host = Narrow(m_url);
    options.port = m_port;
    options.path = Narrow(m_cgi);
    options.user = Narrow(m_user);
    options.client = Narrow(m_client);
    cd::SetCddbOptions(options);
}

void CCDDBAccess::User(const std::string& address)
{
    m_user = address;
    SetCDDBParams();
}

void CCDDBAccess::CGI(const std::string& path)
{
    m_cgi = path;
    SetCDDBParams();
}

void CCDDBAccess::Url(const std::string& host)
{
    m_url = host;
    SetCDDBParams();
}

void CCDDBAccess::Port(int32_t port)
{
    m_port = port;
    SetCDDBParams();
}

void CCDDBAccess::ProxyIP(int32_t proxy)
{
    // Requests follow the environment's proxy settings; the value is kept and configures nothing.
    m_proxy = proxy;
    SetCDDBParams();
}

void CCDDBAccess::GetCDInfo()
{
    std::lock_guard lock(m_busyLock);
    if (!m_device || m_busy)
        return;
    // The last look-up's thread has cleared the busy flag and only returns from here on.
    if (m_lookupThread.joinable())
        m_lookupThread.join();
    {
        std::lock_guard matches(m_matchLock);
        m_matches.RemoveAll();
    }
    // Set before the thread starts, with m_busyLock still held, so the worker's final clear cannot
    // come first and be overwritten.
    m_busy = true;
    m_lookupThread = std::thread(LookupThread, this);
}

int CCDDBAccess::LookupThread(CCDDBAccess* access)
{
    CCDDBAccess& a = *access;
    std::vector<cd::CddbHit> hits;
    cd::Drive* drive = *a.m_device;
    if (drive && cd::CddbQuery(*drive, hits, MAX_HITS))
    {
        std::string entry;
        for (std::size_t i = 0; i < hits.size(); ++i)
        {
            // The entry is fetched before m_matchLock is taken, so readers never wait for the
            // network. A failed fetch does not shift later matches: if hit 1 fails, hit 2 is still
            // stored at index 2.
            if (!cd::CddbReadEntry(hits[i], entry, ENTRY_BYTES))
                continue;
            std::lock_guard lock(a.m_matchLock);
            CddbMatch& match = a.m_matches.GetAt(static_cast<uint32_t>(i));
            if (match.entry)
                cddbFreeEntry(match.entry);
            match.entry = cddbNewEntry(entry.c_str());
            // A refused entry keeps the fields read before the line it refused.
            cddbParseEntry(match.entry);
            match.category = platform::text::FromAnsi(hits[i].category);
            match.artist = platform::text::FromAnsi(hits[i].artist);
            match.title = platform::text::FromAnsi(hits[i].title);
        }
    }
    // Reached also without a drive or after a failed query, so a failed look-up ends as ready with
    // no matches.
    std::lock_guard lock(a.m_busyLock);
    a.m_busy = false;
    return 0;
}

bool CCDDBAccess::IsReady() const
{
    std::lock_guard lock(m_busyLock);
    return !m_busy;
}

int32_t CCDDBAccess::NumCDDBEntries() const
{
    if (!IsReady())
        return 0;
    std::lock_guard lock(m_matchLock);
    return static_cast<int32_t>(m_matches.GetCount());
}

bool CCDDBAccess::NamesMatch(int32_t match) const
{
    // Call this before taking m_matchLock, which NumCDDBEntries locks itself. It refuses every
    // index while a look-up runs.
    return match >= 0 && match < NumCDDBEntries();
}

std::string CCDDBAccess::Text(Field field, int32_t match) const
{
    if (!NamesMatch(match))
        return {};
    std::lock_guard lock(m_matchLock);
    // Checked again because no lock was held since NamesMatch, and a new GetCDInfo may have
    // emptied the list meanwhile.
    if (static_cast<uint32_t>(match) >= m_matches.GetCount())
        return {};
    const CddbMatch& m = m_matches.GetAt(static_cast<uint32_t>(match));
    switch (field)
    {
    case Field::Category:
        return m.category;
    case Field::Artist:
        return m.artist;
    case Field::Title:
        return m.title;
    }
    return {};
}

std::string CCDDBAccess::Category(int32_t match) const
{
    return Text(Field::Category, match);
}

std::string CCDDBAccess::Artist(int32_t match) const
{
    return Text(Field::Artist, match);
}

std::string CCDDBAccess::Title(int32_t match) const
{
    return Text(Field::Title, match);
}

std::string CCDDBAccess::TrackTitle(int32_t match, int32_t track) const
{
    const std::string fallback = platform::text::Format("Track_%d", track);
    // The upper bound is the track count of the device's disc, not that of the CDDB entry.
    if (!NamesMatch(match) || track < 1 || !m_device || track > m_device->NumTracks())
        return fallback;
    std::lock_guard lock(m_matchLock);
    if (static_cast<uint32_t>(match) >= m_matches.GetCount())
        return fallback;
    char title[TRACK_TITLE_BYTES] = {};
    // An empty title would make an empty file name later; it counts as none.
    if (!cddbGetTrackTitle(m_matches.GetAt(static_cast<uint32_t>(match)).entry, track - 1, title,
                           sizeof title) ||
        title[0] == '\0')
        return fallback;
    return platform::text::FromAnsi(title);
}

int32_t CCDDBAccess::NumTracks(int32_t match) const
{
    if (!NamesMatch(match))
        return 0;
    std::lock_guard lock(m_matchLock);
    if (static_cast<uint32_t>(match) >= m_matches.GetCount())
        return 0;
    return cddbGetNumTracks(m_matches.GetAt(static_cast<uint32_t>(match)).entry);
}

int32_t CCDDBAccess::Year(int32_t match) const
{
    std::lock_guard lock(m_matchLock);
    // The range is checked directly against the list, without NamesMatch, so a match already
    // stored can be read during a look-up.
    if (match < 0 || static_cast<uint32_t>(match) >= m_matches.GetCount())
        return 0;
    return cddbGetDYear(m_matches.GetAt(static_cast<uint32_t>(match)).entry);
}
