/*
 * Answers CDDB requests over local HTTP with replies a test has set, and keeps a record of each
 * request. The handler runs on the server's side while the test calls the setters, so both take
 * the same mutex for the replies, the status, the hold flag and the record. Options() gives a
 * client the address and port to reach it.
 */
#include "tests/platform/cdrom/FakeCddb.h"

#include <sstream>

namespace testsupport
{

FakeCddb::FakeCddb()
{
    server.Route(
        "GET", PATH,
        [this](const httplib::Request& request, httplib::Response& response)
        {
            Seen seen{request.get_param_value("cmd"), request.get_param_value("hello"),
                      request.get_param_value("proto"), request.target};
            std::unique_lock lock(m_lock);
            // Recorded before any wait, so Requests() already shows a query that is still being
            // held.
            m_seen.push_back(seen);
            // Waiting gives up the mutex, so the test can still call the setters and Release().
            // The reply is chosen after the wait and reflects what was set meanwhile.
            if (seen.cmd.rfind("cddb query", 0) == 0)
                m_released.wait_for(lock, std::chrono::minutes(1), [this] { return !m_hold; });
            if (m_status != 200)
            {
                response.status = m_status;
                return;
            }
            std::istringstream words(seen.cmd);
            std::string cddb, verb, category, discId;
            // "cddb read rock 940aac0d" gives category "rock" and id "940aac0d"; words that are
            // not there stay empty and end in the 401 reply.
            words >> cddb >> verb >> category >> discId;
            std::string body;
            if (verb == "query")
                body = m_query;
            else if (auto it = m_entries.find({category, discId}); verb == "read" && it != m_entries.end())
                body = "210 " + category + " " + discId +
                       " CD database entry follows (until terminating `.')\r\n" + it->second + ".\r\n";
            else
                body = "401 " + category + " " + discId + " No such CD entry in database.\r\n";
            response.set_content(body, "text/plain; charset=ISO-8859-1");
        });
}

FakeCddb::~FakeCddb()
{
    // The handler reaches this object's members: no request may still run once they are gone.
    Release();
    // Release comes first so that a held handler need not sit out its minute.
    server.Stop();
}

platform::cdrom::CddbOptions FakeCddb::Options() const
{
    platform::cdrom::CddbOptions o;
    o.host = "127.0.0.1";
    o.port = server.Port();
    o.path = PATH;
    o.user = "tester@example.invalid";
    return o;
}

void FakeCddb::SetQueryReply(std::string body)
{
    std::lock_guard lock(m_lock);
    m_query = std::move(body);
}

void FakeCddb::SetEntry(const std::string& category, const std::string& discId, std::string entry)
{
    std::lock_guard lock(m_lock);
    m_entries[{category, discId}] = std::move(entry);
}

void FakeCddb::SetHttpStatus(int status)
{
    std::lock_guard lock(m_lock);
    m_status = status;
}

void FakeCddb::HoldQueries()
{
    std::lock_guard lock(m_lock);
    m_hold = true;
}

void FakeCddb::Release()
{
    {
        std::lock_guard lock(m_lock);
        m_hold = false;
    }
    m_released.notify_all();
}

std::vector<FakeCddb::Seen> FakeCddb::Requests() const
{
    std::lock_guard lock(m_lock);
    return m_seen;
}

} // namespace testsupport
