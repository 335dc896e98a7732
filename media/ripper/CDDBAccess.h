#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "common/LockedList.h"
#include "media/ripper/RipwellExport.h"

class CRipDevice;

// One CDDB match of a disc: its parsed entry (0 when it could not be fetched) and the texts of the hit.
struct CddbMatch
{
    CddbMatch() = default;
    ~CddbMatch();
    CddbMatch(const CddbMatch&) = delete;
    CddbMatch& operator=(const CddbMatch&) = delete;

    intptr_t entry = 0;
    std::string category;
    std::string artist;
    std::string title;
};

// Looks the disc of a device up in CDDB on a thread of its own and keeps the matches. Callers poll
// IsReady; while a look-up runs every text reads as empty and every count as 0. The texts come from the
// network: they are cut to their fields (27, 80 and 82 characters; track titles 511) and are never
// turned into paths here.
class RIPWELL_EXPORT CCDDBAccess
{
public:
    // Starts from the CDDB settings last handed on in the process (at first the built-in defaults: host
    // gnudb.gnudb.org, port 80, path "/~cddb/cddb.cgi") and hands them on at once. Without a device no
    // look-up starts.
    explicit CCDDBAccess(CRipDevice* device = nullptr);
    // Waits for a running look-up.
    virtual ~CCDDBAccess();
    CCDDBAccess(const CCDDBAccess&) = delete;
    CCDDBAccess& operator=(const CCDDBAccess&) = delete;

    // Each stores its setting and hands all settings on again; the last object to do so decides them
    // for every device.
    void User(const std::string& address);
    void CGI(const std::string& path);
    void Url(const std::string& host);
    void Port(int32_t port);
    void ProxyIP(int32_t proxy);

    // Starts a look-up unless one runs or there is no device. The matches of the last look-up go first.
    void GetCDInfo();
    bool IsReady() const;
    int32_t NumCDDBEntries() const;
    std::string Category(int32_t match) const;
    std::string Artist(int32_t match) const;
    std::string Title(int32_t match) const;
    // The CDDB title of a track (from 1), or "Track_<n>" when there is none.
    std::string TrackTitle(int32_t match, int32_t track) const;
    int32_t NumTracks(int32_t match) const;
    // Does not wait for a running look-up.
    int32_t Year(int32_t match) const;

private:
    enum class Field
    {
        Category,
        Artist,
        Title,
    };

    void SetCDDBParams();
    static int LookupThread(CCDDBAccess* access);
    std::string Text(Field field, int32_t match) const;
    bool NamesMatch(int32_t match) const;

    CRipDevice* m_device;
    std::string m_cgi;
    std::string m_url;
    std::string m_user;
    std::string m_client;
    int32_t m_port;
    int32_t m_proxy = 0;
    bool m_busy = false;
    mutable std::mutex m_busyLock;
    mutable CLockedList<CddbMatch> m_matches;
    // Held while a match is filled or read, so a reader never sees half of one.
    mutable std::mutex m_matchLock;
    std::thread m_lookupThread;
};
