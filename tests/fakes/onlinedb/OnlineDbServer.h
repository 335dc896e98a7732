#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fakes/http/HttpServer.h"

namespace platform::xml
{
class Document;
}

// A local save-and-cheat database server for tests, on 127.0.0.1 at a port the system picks. It speaks
// protocol version 2 (or version 1, when made so): every request is checked byte for byte against the form
// its message type must have (declaration, msg element, header block, element order); a request that is off
// gets an error reply with SHAPE_ERROR_CODE and is listed in ShapeErrors(). It keeps accounts, sessions,
// saves, lists (ROMs) and the submissions it took, and serves them back. Tests script error replies, raw HTTP
// replies and body shapes for the next request of a kind.
namespace fakes
{

// What a request asks for.
enum class DbRequest
{
    SignIn,   // typeid 2
    Register, // typeid 3
    SignOut,  // typeid 4
    Search,   // typeid 10
    Cheats,   // typeid 11 with a cheat request
    Save,     // typeid 11 with <save>
    Rom,      // typeid 11 with <rom>
    Submit,   // typeid 13, saves (with a binary) and cheats
    Unknown,
};

struct DbExchange
{
    DbRequest kind = DbRequest::Unknown;
    std::string body; // the request bytes as they came
    std::string sessionId;
    std::string shapeError; // empty when the request had its form
};

struct DbSave
{
    int32_t id = 0;
    std::string gameTitle;
    std::string name;
    std::string description;
    std::string date; // "2008-03-01T10:00:00"
    std::string mdname;
    std::vector<uint8_t> data;
};

struct DbRom
{
    int32_t id = 0;
    std::string name; // "wii_ids_uk"
    std::string date;
    std::vector<uint8_t> data;
    bool encrypted = false; // served as the first 16 bytes, then AES-128 ECB with padding under RomKey
    std::optional<std::string> version = std::nullopt; // a "version" child in search replies when set
};

// A cheat with its codes, each "ADDR VALUE" in hexadecimal digits.
struct DbCheat
{
    std::string id; // as the request names it: "11", "0x20"
    std::vector<std::string> codes;
};

struct DbSubmission
{
    int32_t saveId = 0; // 0 for a cheat submission
    std::string sessionId;
    std::string document; // the submitted root element, its binary element emptied
    std::vector<uint8_t> data;
};

// The version of the protocol a server expects its requests in; both get the same replies.
enum class DbProtocol
{
    Version2,
    Version1, // older declarations, no version attribute, sign-in and registration without a session id
};

class OnlineDbServer final
{
public:
    static constexpr std::string_view PATH = "/galdric/galdricserv.asp ";
    static constexpr int32_t SHAPE_ERROR_CODE = 9000;
    static constexpr int32_t PASSWORD_FAILURE = 1002;
    static constexpr int32_t SESSION_FAILURE = 1006;
    static constexpr int32_t NOT_FOUND = 2001;
    static constexpr int32_t FIRST_SUBMITTED_ID = 5000;

    explicit OnlineDbServer(HttpServer::Tls tls = HttpServer::Tls::Off,
                            DbProtocol protocol = DbProtocol::Version2);
    // Stops the server first: its handlers use the tables below.
    ~OnlineDbServer();
    OnlineDbServer(const OnlineDbServer&) = delete;
    OnlineDbServer& operator=(const OnlineDbServer&) = delete;

    uint16_t Port() const { return m_http.Port(); }
    // The server address a client signs in with: scheme, 127.0.0.1, port and PATH.
    std::string Url() const { return m_http.Url(PATH); }

    // Content.
    void AddAccount(const std::string& user, const std::string& password);
    void AddSave(DbSave save);
    void AddRom(DbRom rom);
    void SetRomKey(const std::array<uint8_t, 16>& key);
    // Replaces the response element that searches get (else it is made from the saves and ROMs).
    void SetSearchResponse(std::string responseXml);
    // The response element of cheat requests; "<response/>" until set.
    void SetCheatsResponse(std::string responseXml);
    // Once cheats are added (and no response is set), a cheat request gets the codes of the cheats it names,
    // in the order it names them; unknown ids are left out.
    void AddCheat(DbCheat cheat);

    // Scripts for the next request of a kind, each used once, in the order given.
    void FailNext(DbRequest kind, int32_t code, std::optional<std::string> description);
    // Sends these bytes instead of the protocol's reply (any status, body and shape).
    void ReplyNext(DbRequest kind, Reply reply);
    // Sends the protocol's reply in this shape.
    void ShapeNext(DbRequest kind, BodyShape shape, size_t chunkSizeOrCutAfter);

    std::vector<DbExchange> Exchanges() const;
    bool WaitForExchanges(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    std::vector<std::string> ShapeErrors() const;
    std::vector<DbSubmission> Submissions() const;
    std::vector<RecordedRequest> HttpRequests() const { return m_http.Requests(); }
    bool IsSessionOpen(const std::string& sessionId) const;
    // The registration elements received, as sent.
    std::vector<std::string> Registrations() const;

    // The bytes of a ROM as the server sends them.
    static std::vector<uint8_t> EncryptRom(const std::vector<uint8_t>& plain,
                                           const std::array<uint8_t, 16>& key);

private:
    struct Shape
    {
        BodyShape shape;
        size_t size;
    };
    struct Outcome
    {
        std::string body;
        std::optional<Reply> raw;
    };

    void Handle(const httplib::Request& request, httplib::Response& response);
    Outcome Answer(const std::string& body, const httplib::Request& request, DbExchange& exchange);
    std::string Serve(DbExchange& exchange, const std::string& body);
    std::string SearchResponse(const std::string& body);
    std::string CheatsResponse(const platform::xml::Document& request) const;

    HttpServer m_http;
    DbProtocol m_protocol;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::map<std::string, std::string> m_accounts;
    std::set<std::string> m_sessions;
    int m_nextSession = 1;
    std::vector<DbSave> m_saves;
    std::vector<DbRom> m_roms;
    std::array<uint8_t, 16> m_romKey{};
    std::optional<std::string> m_searchResponse;
    std::optional<std::string> m_cheatsResponse;
    std::vector<DbCheat> m_cheats;
    std::map<DbRequest, std::deque<std::pair<int32_t, std::optional<std::string>>>> m_failures;
    std::map<DbRequest, std::deque<Reply>> m_rawReplies;
    std::map<DbRequest, std::deque<Shape>> m_shapes;
    std::vector<DbExchange> m_exchanges;
    std::vector<DbSubmission> m_submissions;
    std::vector<std::string> m_registrations;
    int32_t m_nextSubmittedId = FIRST_SUBMITTED_ID;
};

} // namespace fakes
