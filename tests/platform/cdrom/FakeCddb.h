#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/cdrom/Cddb.h"
#include "tests/fakes/http/HttpServer.h"

namespace testsupport
{

// A CDDB server on 127.0.0.1 answering the HTTP commands "cddb query" and "cddb read" with what the test
// chose. Entries not given answer 401.
class FakeCddb
{
public:
    static constexpr const char* PATH = "/~cddb/cddb.cgi";

    FakeCddb();
    ~FakeCddb();
    FakeCddb(const FakeCddb&) = delete;
    FakeCddb& operator=(const FakeCddb&) = delete;

    // Options that point the client at this server.
    platform::cdrom::CddbOptions Options() const;

    // The whole reply to every query, status line included ("200 ...", "211 ...\r\n...\r\n.\r\n").
    void SetQueryReply(std::string body);
    // The entry that "cddb read category discId" gives, sent between a 210 line and the "." line.
    void SetEntry(const std::string& category, const std::string& discId, std::string entry);
    // An HTTP status other than 200 for every request.
    void SetHttpStatus(int status);
    // Queries wait for Release() (at most a minute) before they are answered, so a test can act while a
    // look-up surely runs.
    void HoldQueries();
    void Release();

    // The "cmd" and "hello" values of the requests so far, decoded, and their raw request targets.
    struct Seen
    {
        std::string cmd;
        std::string hello;
        std::string proto;
        std::string target;
    };
    std::vector<Seen> Requests() const;

    fakes::HttpServer server;

private:
    mutable std::mutex m_lock;
    std::string m_query = "202 No match found\r\n";
    std::map<std::pair<std::string, std::string>, std::string> m_entries;
    int m_status = 200;
    std::vector<Seen> m_seen;
    std::condition_variable m_released;
    bool m_hold = false;
};

} // namespace testsupport
