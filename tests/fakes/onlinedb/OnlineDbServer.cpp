/*
 * Plays an online database service for tests, with XML messages posted to a single path. Handle
 * receives a request from the HTTP server, Answer classifies it, checks its headers and wording
 * against the chosen protocol version and decides which reply applies, and Serve builds the
 * regular one from the stored accounts, sessions, saves and lists. Tests can queue raw replies,
 * failures and body shapes that override the next answer of one kind. Requests arrive on the
 * server's threads while the test calls the setters, so this state is guarded by m_lock. An
 * exchange is recorded together with any form error found, for the test to check afterwards.
 */
#include "tests/fakes/onlinedb/OnlineDbServer.h"

#include <algorithm>
#include <memory>
#include <span>
#include <stdexcept>

#include <openssl/evp.h>

#include "platform/xml/Document.h"

namespace fakes
{

namespace
{

// Values are compared character for character in Answer, so spacing and order inside a value
// matter. The two Accept literals join into one string.
const std::pair<const char*, const char*> EXPECTED_HEADERS[] = {
    {"Accept",
     "text/html, text/plain, text/*, text/xml, image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
     "image/png, */*"},
    {"Accept-Charset", "ISO-8859-1, *, UTF-8"},
    {"Accept-Language", "en-gb"},
    {"Connection", "Keep-Alive"},
    {"Content-Type", "text/xml"},
    {"Cache-Control", "no-cache"},
};

// Has Accept-Encoding in place of Accept-Language. A list can only say what must be present, so
// Answer tests separately that Accept-Language is absent.
const std::pair<const char*, const char*> EXPECTED_HEADERS_V1[] = {
    {"Accept",
     "text/html, text/plain, text/*, text/xml, image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
     "image/png, */*"},
    {"Accept-Charset", "ISO-8859-1, *, UTF-8"},
    {"Connection", "Keep-Alive"},
    {"Content-Type", "text/xml"},
    {"Accept-Encoding", "gzip, deflate"},
    {"Cache-Control", "no-cache"},
};

using HeaderList = std::span<const std::pair<const char*, const char*>>;

// The declaration and msg start tag each message type is sent with, up to its sessionid element.
std::string_view Prologue(DbRequest kind)
{
    // The strings differ in small ways that CheckForm compares byte for byte: a space before the
    // closing ?>, the lower-case utf-8 of sign-out, and no version attribute for searches and
    // saves. Making them uniform would turn away correct requests.
    switch (kind)
    {
    case DbRequest::SignIn:
        return R"(<?xml version="1.0" encoding="UTF-8" ?><msg typeid="2" version="2"><sessionid>)";
    case DbRequest::Register:
        return R"(<?xml version="1.0" encoding="UTF-8"?><msg typeid="3" version="2"><sessionid>)";
    case DbRequest::SignOut:
        return R"(<?xml version="1.0" encoding="utf-8"?><msg typeid="4" version="2"><sessionid>)";
    case DbRequest::Search:
        return R"(<?xml version="1.0" encoding="UTF-8" ?><msg typeid="10"><sessionid>)";
    case DbRequest::Cheats:
        return R"(<?xml version="1.0" encoding="UTF-8" ?><msg typeid="11" version="2"><sessionid>)";
    case DbRequest::Save:
        return R"(<?xml version="1.0" encoding="UTF-8"?><msg typeid="11"><sessionid>)";
    case DbRequest::Rom:
        return R"(<?xml version="1.0" encoding="UTF-8"?><msg typeid="11" version="2"><sessionid>)";
    case DbRequest::Submit:
        return R"(<?xml version="1.0" encoding="UTF-8"?><msg typeid="13" version="2"><sessionid>)";
    case DbRequest::Unknown:
        break;
    }
    return {};
}

// Used for the wording of form errors; a Rom request is called a list request there.
const char* KindName(DbRequest kind)
{
    switch (kind)
    {
    case DbRequest::SignIn:
        return "sign-in";
    case DbRequest::Register:
        return "registration";
    case DbRequest::SignOut:
        return "sign-out";
    case DbRequest::Search:
        return "search";
    case DbRequest::Cheats:
        return "cheat request";
    case DbRequest::Save:
        return "save request";
    case DbRequest::Rom:
        return "list request";
    case DbRequest::Submit:
        return "submission";
    case DbRequest::Unknown:
        break;
    }
    return "unknown message";
}

std::string Escape(std::string_view text)
{
    // Works in one pass over the input, so an ampersand it has just written is not escaped again:
    // "a<b&c" becomes "a&lt;b&amp;c".
    std::string out;
    for (char c : text)
    {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// ASCII only and independent of the locale; bytes of multi-byte characters pass unchanged.
char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// An empty part is found in every non-empty text, but an empty text never matches, because the
// search then returns its end.
bool ContainsNoCase(std::string_view text, std::string_view part)
{
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [](char a, char b) { return Lower(a) == Lower(b); }) != text.end();
}

// Takes direct children only, in document order, and leaves out text and other nodes that are not
// elements. The form checks depend on that order.
std::vector<std::string> ChildElementNames(const platform::xml::Node& node)
{
    std::vector<std::string> names;
    for (const platform::xml::Node& child : node.Children())
        if (child.Type() == platform::xml::NodeType::Element)
            names.push_back(child.Name());
    return names;
}

// Accepts one leading minus sign and needs at least one digit: "-12" passes, while "", "-", "+5"
// and " 5" do not.
bool IsDecimal(std::string_view text)
{
    if (!text.empty() && text.front() == '-')
        text.remove_prefix(1);
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string EncodeBase64(const std::vector<uint8_t>& data)
{
    // Every started group of 3 bytes gives 4 characters, plus one for the terminating NUL that
    // EVP_EncodeBlock writes. For 5 bytes that is 4 * 2 + 1 = 9; the call returns 8 and the resize
    // drops the NUL.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                                  static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view text)
{
    // Base64 comes in groups of 4 characters, so another length is refused before decoding.
    if (text.size() % 4 != 0)
        return std::nullopt;
    // Every 4 characters give 3 bytes; the extra byte keeps the buffer from being empty when the
    // text is.
    std::vector<uint8_t> out(text.size() / 4 * 3 + 1);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0)
        return std::nullopt;
    // EVP_DecodeBlock counts padding as zero bytes, so they are taken off here. "TQ==" decodes to
    // 3 bytes with 2 of padding, which leaves the single byte "M". An empty text gives an empty
    // vector, not nullopt.
    size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

// Without a description the element is left out altogether, while an empty description still
// produces an empty element. The text is escaped here, so callers pass it plain.
std::string ErrorReply(int32_t code, const std::optional<std::string>& description)
{
    std::string reply = R"(<?xml version="1.0" encoding="UTF-8"?><msg typeid="1" version="2"><error><code>)" +
                        std::to_string(code) + "</code>";
    if (description)
        reply += "<description>" + Escape(*description) + "</description>";
    return reply + "</error></msg>";
}

// The inner XML goes in unescaped, so the caller must have escaped any text in it. The reply
// carries version 2 whichever protocol the client speaks.
std::string SuccessReply(int typeId, std::string_view inner)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?><msg typeid=")" + std::to_string(typeId) +
           R"(" version="2">)" + std::string(inner) + "</msg>";
}

DbRequest KindOf(const platform::xml::Document& document)
{
    const platform::xml::Node type = document.SelectSingleNode("/msg/@typeid");
    if (!type)
        return DbRequest::Unknown;
    // Compared as text, so "02" is unknown although it has the same numeric value as "2".
    const std::string id = type.Text();
    if (id == "2")
        return DbRequest::SignIn;
    if (id == "3")
        return DbRequest::Register;
    if (id == "4")
        return DbRequest::SignOut;
    if (id == "10")
        return DbRequest::Search;
    if (id == "13")
        return DbRequest::Submit;
    // Three kinds share this id and are told apart by the child of the request element. Whatever
    // holds neither save nor rom counts as a cheat request, and the form check then decides
    // whether it is a proper one.
    if (id == "11")
    {
        if (document.SelectSingleNode("/msg/request/save"))
            return DbRequest::Save;
        if (document.SelectSingleNode("/msg/request/rom"))
            return DbRequest::Rom;
        return DbRequest::Cheats;
    }
    return DbRequest::Unknown;
}

// Matches the element names against a pattern whose entries may be optional.
bool MatchesInOrder(const std::vector<std::string>& names,
                    const std::vector<std::pair<std::string_view, bool>>& pattern)
{
    // i counts the names matched so far. With the sign-in pattern and the names user, pass,
    // provider, componentVersion, appVersion, i reaches 3, the three optional entries that follow
    // leave it there, and the next two bring it to 5. The optional console changes nothing, and 5
    // equals the number of names.
    size_t i = 0;
    for (const auto& [name, optional] : pattern)
    {
        if (i < names.size() && names[i] == name)
            ++i;
        else if (!optional)
            return false;
    }
    // Names left over are unknown, repeated or out of order, and make the match fail.
    return i == names.size();
}

// Empty when the request has the form its kind requires; else what is wrong.
std::string CheckForm(DbRequest kind, const std::string& body, const platform::xml::Document& document)
{
    // Must come before the prologue test: the prologue of an unknown kind is empty, and any body
    // starts with an empty string.
    if (kind == DbRequest::Unknown)
        return "no message type this server knows";
    const std::string_view prologue = Prologue(kind);
    // Tested on the raw text, because a parsed document no longer shows the spacing and letter
    // case of the declaration.
    if (!body.starts_with(prologue))
        return std::string(KindName(kind)) + ": the declaration or msg element is not the one of its type";
    // Only the end of the element is looked for. Its content is not judged here; Serve decides
    // whether the session is open.
    const size_t close = body.find("</sessionid>", prologue.size());
    if (close == std::string::npos)
        return std::string(KindName(kind)) + ": no sessionid element";
    // What follows the session id. It is a view into body, and the checks below test it as text.
    const std::string_view rest =
        std::string_view(body).substr(close + std::string_view("</sessionid>").size());
    const platform::xml::Node msg = document.DocumentElement();
    const std::vector<std::string> top = ChildElementNames(msg);

    switch (kind)
    {
    case DbRequest::SignIn:
    {
        // These tests catch white space or foreign elements between the neighbouring tags, which
        // the parsed tree would not show as clearly. The order of all the children is checked
        // separately below.
        if (!rest.starts_with("<login><user>") || !rest.ends_with("</login></msg>") ||
            rest.find("</user><pass>") == std::string::npos ||
            rest.find("</pass><provider>") == std::string::npos ||
            rest.find("<componentVersion>2.2</componentVersion><appVersion>") == std::string::npos)
            return "sign-in: the login element is not written as the protocol fixes it";
        const platform::xml::Node login = document.SelectSingleNode("/msg/login");
        // The entries marked true may be missing but not moved; console, for example, is accepted
        // only after appVersion.
        const bool ok = MatchesInOrder(ChildElementNames(login), {{"user", false},
                                                                  {"pass", false},
                                                                  {"provider", false},
                                                                  {"productid", true},
                                                                  {"ClientPCMajorVersion", true},
                                                                  {"ClientPCMinorVersion", true},
                                                                  {"componentVersion", false},
                                                                  {"appVersion", false},
                                                                  {"console", true}});
        return ok ? "" : "sign-in: the login element's children are not in the protocol's order";
    }
    case DbRequest::Register:
    {
        // The tag is left open in the comparison so that the element may carry attributes.
        if (!rest.starts_with("<registration") || !rest.ends_with("</registration></msg>"))
            return "registration: no registration element right after the session id";
        const platform::xml::Node registration = document.SelectSingleNode("/msg/registration");
        const std::vector<std::string> names = ChildElementNames(registration);
        // The size is tested first because the second-to-last name is read next. Elements before
        // the last two are not restricted.
        if (names.size() < 2 || names[names.size() - 2] != "provider" || names.back() != "componentVersion" ||
            registration.SelectSingleNode("componentVersion").Text() != "2.2")
            return "registration: provider and componentVersion 2.2 do not close the registration element";
        return "";
    }
    case DbRequest::SignOut:
        return rest == "<logout/></msg>" ? "" : "sign-out: not a bare logout element";
    case DbRequest::Search:
    case DbRequest::Cheats:
    {
        // Both kinds follow one rule and differ only in the wrapper element, which must hold
        // exactly one child element.
        const std::string_view open = kind == DbRequest::Search ? "<sync>" : "<request>";
        const std::string_view end = kind == DbRequest::Search ? "</sync></msg>" : "</request></msg>";
        const platform::xml::Node wrapper =
            document.SelectSingleNode(kind == DbRequest::Search ? "/msg/sync" : "/msg/request");
        if (!rest.starts_with(open) || !rest.ends_with(end) || ChildElementNames(wrapper).size() != 1)
            return std::string(KindName(kind)) + ": not one document inside its wrapper element";
        return "";
    }
    case DbRequest::Save:
    case DbRequest::Rom:
    {
        const std::string_view open = kind == DbRequest::Save ? "<request><save>" : "<request><rom>";
        const std::string_view end =
            kind == DbRequest::Save ? "</save></request></msg>" : "</rom></request></msg>";
        // The length test keeps the subtraction from wrapping below zero. For a save with id 42,
        // open has 15 characters, end has 23 and rest has 40, so the 2 characters from index 15
        // are the id.
        if (!rest.starts_with(open) || !rest.ends_with(end) || rest.size() < open.size() + end.size() ||
            !IsDecimal(rest.substr(open.size(), rest.size() - open.size() - end.size())))
            return std::string(KindName(kind)) + ": not a request element with one decimal id";
        return "";
    }
    case DbRequest::Submit:
    {
        // The two top-level elements are the session id and the submitted document.
        if (!rest.ends_with("</msg>") || top.size() != 2)
            return "submission: not one document after the session id";
        // Finds the first of each in the whole body. With "</mdname>" at 100 the binary must start
        // at 109, as the tag has 9 characters. A submission without a binary element skips this
        // test.
        const size_t mdname = body.find("</mdname>");
        const size_t binary = body.find("<binary>");
        if (binary != std::string::npos &&
            (mdname == std::string::npos || binary != mdname + std::string_view("</mdname>").size()))
            return "submission: the binary element does not follow the first mdname element";
        return "";
    }
    case DbRequest::Unknown:
        break;
    }
    return "no message type this server knows";
}

// The first version's forms: the whole message up to what the caller supplies, and what must follow.
std::string CheckFormV1(DbRequest kind, const std::string& body, const platform::xml::Document& document)
{
    // The length test keeps start and end from matching the same characters in a short body.
    auto wrapped = [&](std::string_view start, std::string_view end)
    { return body.starts_with(start) && body.ends_with(end) && body.size() >= start.size() + end.size(); };
    const std::string_view withSession = "</sessionid>";
    switch (kind)
    {
    case DbRequest::SignIn:
    {
        // In this version the login element follows msg directly, with no sessionid element
        // between them; the same goes for registration below.
        if (!wrapped(R"(<?xml version="1.0" encoding="UTF-8" ?><msg typeid="2"><login><user>)",
                     "</provider></login></msg>"))
            return "sign-in: not the first version's login message";
        // An exact comparison: this version has no optional children, so one more, one fewer or
        // another order fails.
        const bool ok = ChildElementNames(document.SelectSingleNode("/msg/login")) ==
                        std::vector<std::string>{"user", "pass", "provider"};
        return ok ? "" : "sign-in: the login element holds other than user, pass and provider";
    }
    case DbRequest::Register:
    {
        if (!wrapped(R"(<?xml version="1.0" encoding="UTF-8" ?><msg typeid="3"><registration)",
                     "</registration></msg>"))
            return "registration: not the first version's registration message";
        const std::vector<std::string> names =
            ChildElementNames(document.SelectSingleNode("/msg/registration"));
        // The test for an empty list must come first, since back() needs an element. What comes
        // before provider is not restricted.
        return !names.empty() && names.back() == "provider" ? "" : "registration: provider does not close it";
    }
    case DbRequest::SignOut:
        // The session id lies between the two compared parts and is not looked at here.
        return wrapped(R"(<?xml version="1.0" encoding="UTF-8" ?><msg typeid="4"><sessionid>)",
                       "</sessionid><logout/></msg>")
                   ? ""
                   : "sign-out: not the first version's logout message";
    case DbRequest::Search:
    case DbRequest::Cheats:
    {
        const bool search = kind == DbRequest::Search;
        // Search and cheat requests differ in the type number alone, and neither has a version
        // attribute.
        const std::string start = std::string(R"(<?xml version="1.0" encoding="UTF-8" ?><msg typeid=")") +
                                  (search ? "10" : "11") + R"("><sessionid>)";
        const size_t close = body.find(withSession);
        // Without a session id rest stays empty, so the test for the wrapper's start tag below
        // rejects the message.
        const std::string_view rest = close == std::string::npos
                                          ? std::string_view()
                                          : std::string_view(body).substr(close + withSession.size());
        const platform::xml::Node wrapper = document.SelectSingleNode(search ? "/msg/sync" : "/msg/request");
        if (!body.starts_with(start) || !rest.starts_with(search ? "<sync>" : "<request>") ||
            !rest.ends_with(search ? "</sync></msg>" : "</request></msg>") ||
            ChildElementNames(wrapper).size() != 1)
            return std::string(KindName(kind)) + ": not the first version's form";
        return "";
    }
    case DbRequest::Save:
    case DbRequest::Rom:
    {
        const bool save = kind == DbRequest::Save;
        const std::string_view start =
            R"(<?xml version="1.0" encoding="UTF-8"?><msg typeid="11"><sessionid>)";
        const size_t close = body.find(withSession);
        // Begins with the end tag of the session id, so comparing at close shows that the request
        // follows it with nothing in between.
        const std::string_view open = save ? "</sessionid><request><save>" : "</sessionid><request><rom>";
        const std::string_view end = save ? "</save></request></msg>" : "</rom></request></msg>";
        // The test for npos must come before compare, which throws when its position lies past the
        // end of the body. The id is what remains between open and end.
        if (!body.starts_with(start) || close == std::string::npos ||
            body.compare(close, open.size(), open) != 0 || !body.ends_with(end) ||
            body.size() < close + open.size() + end.size() ||
            !IsDecimal(std::string_view(body).substr(close + open.size(),
                                                     body.size() - close - open.size() - end.size())))
            return std::string(KindName(kind)) + ": not the first version's form";
        return "";
    }
    case DbRequest::Submit:
    {
        if (!body.starts_with(R"(<?xml version="1.0" encoding="UTF-8"?><msg typeid="13"><sessionid>)") ||
            !body.ends_with("</submit></msg>"))
            return "submission: not the first version's form";
        const platform::xml::Node submit = document.SelectSingleNode("/msg/submit");
        // Both accepted layouts share these five elements in this order. Cheats are sent directly
        // inside submit with a cheats element last; a save wraps the five and a final binary in a
        // save element of its own.
        const std::vector<std::string> texts{"title", "region", "platform", "comments", "language"};
        std::vector<std::string> cheats = texts, save = texts;
        cheats.push_back("cheats");
        save.push_back("binary");
        const std::vector<std::string> names = ChildElementNames(submit);
        if (names == cheats)
            return "";
        if (names == std::vector<std::string>{"save"} &&
            ChildElementNames(submit.SelectSingleNode("save")) == save)
            return "";
        return "submission: the submit element's children are not the first version's";
    }
    case DbRequest::Unknown:
        break;
    }
    return "no message type this server knows";
}

} // namespace

// m_http is already serving when the body runs. The route is added only here, when the other
// members exist, because Handle may be called from then on. Requests with another method or path
// get the HTTP server's 404.
OnlineDbServer::OnlineDbServer(HttpServer::Tls tls, DbProtocol protocol) : m_http(tls), m_protocol(protocol)
{
    m_http.Route("POST", std::string(PATH),
                 [this](const httplib::Request& request, httplib::Response& response)
                 { Handle(request, response); });
}

OnlineDbServer::~OnlineDbServer()
{
    // Stopped before any member is destroyed, because a handler still running would use them.
    m_http.Stop();
}

void OnlineDbServer::AddAccount(const std::string& user, const std::string& password)
{
    std::lock_guard lock(m_lock);
    // Adding a known user again replaces the password.
    m_accounts[user] = password;
}

void OnlineDbServer::AddSave(DbSave save)
{
    std::lock_guard lock(m_lock);
    // Ids are not checked for duplicates; a download takes the first save with the id asked for.
    m_saves.push_back(std::move(save));
}

void OnlineDbServer::AddRom(DbRom rom)
{
    std::lock_guard lock(m_lock);
    m_roms.push_back(std::move(rom));
}

// Lists are stored plain and encrypted when they are requested, so a new key also applies to lists
// added earlier.
void OnlineDbServer::SetRomKey(const std::array<uint8_t, 16>& key)
{
    std::lock_guard lock(m_lock);
    m_romKey = key;
}

// Once set, this response answers every search, whatever it asks and whatever saves or lists are
// stored. It goes into the reply unescaped, so it must be well-formed XML.
void OnlineDbServer::SetSearchResponse(std::string responseXml)
{
    std::lock_guard lock(m_lock);
    m_searchResponse = std::move(responseXml);
}

void OnlineDbServer::SetCheatsResponse(std::string responseXml)
{
    std::lock_guard lock(m_lock);
    m_cheatsResponse = std::move(responseXml);
}

void OnlineDbServer::AddCheat(DbCheat cheat)
{
    std::lock_guard lock(m_lock);
    m_cheats.push_back(std::move(cheat));
}

// Takes no lock itself, because it is called from Serve, which runs with the lock held.
std::string OnlineDbServer::CheatsResponse(const platform::xml::Document& request) const
{
    // A response set by the test wins over stored cheats. With neither, the reply is an empty
    // response element.
    if (m_cheatsResponse || m_cheats.empty())
        return m_cheatsResponse.value_or("<response/>");
    std::string cheats;
    // The reply follows the order in which the ids were asked for, not the order in which cheats
    // were added. Unknown ids are left out without an error, and an id asked for twice appears
    // twice.
    for (const platform::xml::Node& asked : request.SelectNodes("/msg/request/cheats/cheat"))
        for (const DbCheat& cheat : m_cheats)
            if (cheat.id == asked.GetAttribute("id").value_or(""))
            {
                cheats += "<cheat id=\"" + Escape(cheat.id) + "\"><codes>";
                for (const std::string& code : cheat.codes)
                    cheats += "<code>" + Escape(code) + "</code>";
                cheats += "</codes></cheat>";
            }
    return "<response><cheats><game><cheats>" + cheats + "</cheats></game></cheats></response>";
}

// Failures queue up per kind and each answers one request. A request of the wrong form gets its
// form error instead and leaves the queued failure for the next one.
void OnlineDbServer::FailNext(DbRequest kind, int32_t code, std::optional<std::string> description)
{
    std::lock_guard lock(m_lock);
    m_failures[kind].emplace_back(code, std::move(description));
}

// A raw reply goes before everything else, even for a malformed request, and leaves queued
// failures and shapes in place. Queue it under Unknown to answer a body that cannot be classified.
void OnlineDbServer::ReplyNext(DbRequest kind, Reply reply)
{
    std::lock_guard lock(m_lock);
    m_rawReplies[kind].push_back(std::move(reply));
}

// The number serves as chunk size or as cut position, depending on the shape. The shape applies to
// the next reply of this kind that is not raw, error replies included.
void OnlineDbServer::ShapeNext(DbRequest kind, BodyShape shape, size_t chunkSizeOrCutAfter)
{
    std::lock_guard lock(m_lock);
    m_shapes[kind].push_back({shape, chunkSizeOrCutAfter});
}

std::vector<DbExchange> OnlineDbServer::Exchanges() const
{
    std::lock_guard lock(m_lock);
    return m_exchanges;
}

// An exchange is recorded before its reply goes out, so a true result does not mean that the
// client has the reply.
bool OnlineDbServer::WaitForExchanges(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, timeout, [&] { return m_exchanges.size() >= count; });
}

// Gives the errors in the order the requests were recorded, including requests that got a raw
// reply. Requests with the right form add nothing, so an empty result means no form error was
// found.
std::vector<std::string> OnlineDbServer::ShapeErrors() const
{
    std::lock_guard lock(m_lock);
    std::vector<std::string> errors;
    for (const DbExchange& e : m_exchanges)
        if (!e.shapeError.empty())
            errors.push_back(e.shapeError);
    return errors;
}

std::vector<DbSubmission> OnlineDbServer::Submissions() const
{
    std::lock_guard lock(m_lock);
    return m_submissions;
}

// True from a successful sign-in until the sign-out with the same id.
bool OnlineDbServer::IsSessionOpen(const std::string& sessionId) const
{
    std::lock_guard lock(m_lock);
    return m_sessions.count(sessionId) != 0;
}

std::vector<std::string> OnlineDbServer::Registrations() const
{
    std::lock_guard lock(m_lock);
    return m_registrations;
}

std::vector<uint8_t> OnlineDbServer::EncryptRom(const std::vector<uint8_t>& plain,
                                                const std::array<uint8_t, 16>& key)
{
    // The first 16 bytes stay readable, so shorter data has nothing to encrypt and comes back
    // unchanged.
    if (plain.size() < 16)
        return plain;
    std::vector<uint8_t> out(plain.begin(), plain.begin() + 16);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        &EVP_CIPHER_CTX_free);
    // Room for the data after the first 16 bytes plus one block of padding. For 40 bytes the
    // remaining 24 are padded to 32, which with the clear 16 makes 48.
    std::vector<uint8_t> cipher(plain.size() - 16 + 16);
    int n = 0, tail = 0;
    // ECB takes no initialisation vector, hence the second nullptr. Padding is on by default, so
    // the final call writes the last, padded block behind the n bytes already there.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr) != 1 ||
        EVP_EncryptUpdate(ctx.get(), cipher.data(), &n, plain.data() + 16,
                          static_cast<int>(plain.size() - 16)) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), cipher.data() + n, &tail) != 1)
        throw std::runtime_error("cannot encrypt the list");
    out.insert(out.end(), cipher.begin(), cipher.begin() + n + tail);
    return out;
}

void OnlineDbServer::Handle(const httplib::Request& request, httplib::Response& response)
{
    DbExchange exchange;
    exchange.body = request.body;
    // Answer takes and releases the lock itself and fills in the kind, session id and form error
    // of the exchange.
    Outcome outcome = Answer(request.body, request, exchange);

    std::optional<Shape> shape;
    {
        std::lock_guard lock(m_lock);
        auto& shapes = m_shapes[exchange.kind];
        // The shape is taken only for a reply built here. A raw reply brings its own, so the
        // queued shape waits for the next request of this kind.
        if (!shapes.empty() && !outcome.raw)
        {
            shape = shapes.front();
            shapes.pop_front();
        }
        m_exchanges.push_back(exchange);
    }
    m_changed.notify_all();

    if (outcome.raw)
    {
        // ApplyReply ignores the delay, so it is waited out here. The lock is not held, so other
        // requests go on meanwhile, and a stop ends the wait with a 503.
        if (outcome.raw->delay.count() > 0 && m_http.WaitForStop(outcome.raw->delay))
        {
            response.status = 503;
            return;
        }
        ApplyReply(*outcome.raw, response);
        return;
    }
    // The HTTP status is 200 for error messages too; their code travels in the XML.
    Reply reply{200, {{"Content-Type", "text/xml"}}, std::move(outcome.body)};
    if (shape)
    {
        reply.shape = shape->shape;
        // Both fields get the same number, since each shape reads only its own.
        reply.chunkSize = shape->size;
        reply.cutAfter = shape->size;
    }
    ApplyReply(reply, response);
}

// Chooses the reply in a fixed order: a queued raw reply, an error for a wrong form, a queued
// failure, and last the regular answer from Serve. The exchange is filled in on the way, so a form
// error is recorded even when a raw reply hides it from the client.
OnlineDbServer::Outcome OnlineDbServer::Answer(const std::string& body, const httplib::Request& request,
                                               DbExchange& exchange)
{
    platform::xml::Document document;
    const bool parsed = document.LoadXml(body);
    // A body that is not XML counts as Unknown and keeps an empty session id.
    exchange.kind = parsed ? KindOf(document) : DbRequest::Unknown;
    if (parsed)
        if (platform::xml::Node session = document.SelectSingleNode("/msg/sessionid"))
            exchange.sessionId = session.Text();

    const bool v1 = m_protocol == DbProtocol::Version1;
    // A missing header reads as an empty string and so fails the comparison. The loop does not
    // stop at the first mismatch, so the last one is the one reported.
    for (const auto& [name, value] : v1 ? HeaderList(EXPECTED_HEADERS_V1) : HeaderList(EXPECTED_HEADERS))
        if (request.get_header_value(name) != value)
            exchange.shapeError = std::string("header ") + name + " is not \"" + value + "\"";
    if (v1 && request.has_header("Accept-Language"))
        exchange.shapeError = "header Accept-Language is not one of the first version's";
    // The body is checked only if the headers were right, so a header error is not overwritten by
    // one about the form.
    if (exchange.shapeError.empty())
        exchange.shapeError = !parsed ? "the request is not XML"
                              : v1    ? CheckFormV1(exchange.kind, body, document)
                                      : CheckForm(exchange.kind, body, document);

    // Locked only now, because the checks above need nothing but the request and the protocol
    // version. The lock is held until Serve has returned.
    std::lock_guard lock(m_lock);
    auto& raw = m_rawReplies[exchange.kind];
    if (!raw.empty())
    {
        Outcome outcome{{}, raw.front()};
        raw.pop_front();
        return outcome;
    }
    if (!exchange.shapeError.empty())
        return {ErrorReply(SHAPE_ERROR_CODE, "Malformed request: " + exchange.shapeError), std::nullopt};
    auto& failures = m_failures[exchange.kind];
    if (!failures.empty())
    {
        // Copied out of the queue, since a reference would dangle after the pop.
        auto [code, description] = failures.front();
        failures.pop_front();
        return {ErrorReply(code, description), std::nullopt};
    }
    return {Serve(exchange, body), std::nullopt};
}

// Called with the lock held, for a request of the right form.
std::string OnlineDbServer::Serve(DbExchange& exchange, const std::string& body)
{
    // The form check has already seen this body parse, so it is known to be XML here.
    const platform::xml::Document document = platform::xml::Document::FromXml(body);
    // Gives an empty string for a missing node, so a caller cannot tell it from an empty element.
    auto text = [&](std::string_view xpath)
    {
        const platform::xml::Node node = document.SelectSingleNode(xpath);
        return node ? node.Text() : std::string();
    };

    if (exchange.kind == DbRequest::SignIn)
    {
        // An unknown user and a wrong password get the same reply. The test for a missing account
        // must come first, as it has no password to compare.
        auto account = m_accounts.find(text("/msg/login/user"));
        if (account == m_accounts.end() || account->second != text("/msg/login/pass"))
            return ErrorReply(PASSWORD_FAILURE, "Invalid user name or password");
        // The number only counts up, so signing in twice gives two different sessions that are
        // open side by side.
        const std::string session = "session-" + std::to_string(m_nextSession++);
        m_sessions.insert(session);
        return SuccessReply(2, "<sessionid>" + session + "</sessionid>");
    }
    if (exchange.kind == DbRequest::Register)
    {
        const platform::xml::Node registration = document.SelectSingleNode("/msg/registration");
        // The element is kept even when it names no user; in that case no account is made.
        m_registrations.push_back(registration.Xml());
        const std::string user = text("/msg/registration/user");
        // A registered account can sign in straight away. Registering a known name replaces its
        // password.
        if (!user.empty())
            m_accounts[user] = text("/msg/registration/pass");
        // The user id is the number of registrations so far, so the first one gets 1.
        return SuccessReply(3, "<return><userid>" + std::to_string(m_registrations.size()) +
                                   "</userid></return>");
    }

    // Sign-in and registration have returned above; everything below needs a session that is still
    // open.
    if (!m_sessions.count(exchange.sessionId))
        return ErrorReply(SESSION_FAILURE, "Session not valid");

    switch (exchange.kind)
    {
    case DbRequest::SignOut:
        // From here on, requests with this id get the session failure.
        m_sessions.erase(exchange.sessionId);
        return SuccessReply(4, "");
    case DbRequest::Search:
        return SuccessReply(10, SearchResponse(body));
    case DbRequest::Cheats:
        return SuccessReply(11, CheatsResponse(document));
    case DbRequest::Save:
    {
        // The form check let nothing but a decimal number through, so there are digits to convert.
        const int32_t id = std::stoi(text("/msg/request/save"));
        for (const DbSave& save : m_saves)
            if (save.id == id)
                return SuccessReply(11, "<response><save id=\"" + std::to_string(id) + "\"><binary>" +
                                            EncodeBase64(save.data) + "</binary></save></response>");
        return ErrorReply(NOT_FOUND, "Save not found");
    }
    case DbRequest::Rom:
    {
        const int32_t id = std::stoi(text("/msg/request/rom"));
        for (const DbRom& rom : m_roms)
            if (rom.id == id)
            {
                // Encrypted on each request with the current key. The encrypted element tells the
                // client whether it has to decrypt the binary.
                const std::vector<uint8_t> bytes = rom.encrypted ? EncryptRom(rom.data, m_romKey) : rom.data;
                return SuccessReply(11, "<response><rom id=\"" + std::to_string(id) + "\"><encrypted>" +
                                            (rom.encrypted ? "Yes" : "No") + "</encrypted><binary>" +
                                            EncodeBase64(bytes) + "</binary></rom></response>");
            }
        return ErrorReply(NOT_FOUND, "List not found");
    }
    case DbRequest::Submit:
    {
        DbSubmission submission;
        submission.sessionId = exchange.sessionId;
        // The submitted document is the last child of msg, after the session id.
        std::string rootXml = document.DocumentElement().Children().back().Xml();
        // The binary is cut out of the raw text, so its characters reach the decoder exactly as
        // the client sent them.
        const size_t open = body.find("<binary>");
        if (open != std::string::npos)
        {
            const size_t start = open + std::string_view("<binary>").size();
            const size_t close = body.find("</binary>", start);
            std::optional<std::vector<uint8_t>> data =
                close == std::string::npos
                    ? std::nullopt
                    : DecodeBase64(std::string_view(body).substr(start, close - start));
            // Nothing has been stored at this point, so a refused submission leaves no trace in
            // the saves or submissions. The exchange itself gets no form error for it.
            if (!data)
                return ErrorReply(SHAPE_ERROR_CODE, "Malformed request: the binary is not Base64");
            submission.data = std::move(*data);
            // Only a submission with a binary takes a new id; the reply for any other carries the
            // saveId that DbSubmission starts with.
            submission.saveId = m_nextSubmittedId++;
            // The recorded document has its binary emptied, as the decoded bytes are in data. The
            // XML must be taken again after that change.
            platform::xml::Node root = document.DocumentElement().Children().back();
            if (platform::xml::Node binary = root.SelectSingleNode(".//binary"))
                binary.SetText("");
            rootXml = root.Xml();
            // The upload becomes a save of its own, so it can be requested by its id like one
            // given to AddSave. Its date keeps the default value.
            DbSave save;
            save.id = submission.saveId;
            save.gameTitle = text("//game/title");
            save.name = text("//saves/save/name");
            save.description = text("//saves/save/description");
            save.mdname = text("//file/mdname");
            save.data = submission.data;
            m_saves.push_back(std::move(save));
        }
        submission.document = std::move(rootXml);
        m_submissions.push_back(submission);
        return SuccessReply(13, "<response><saveid>" + std::to_string(submission.saveId) +
                                    "</saveid></response>");
    }
    // Sign-in and registration returned earlier and an unknown kind never passes the form check,
    // so this is only a fallback.
    default:
        return ErrorReply(SHAPE_ERROR_CODE, "Malformed request");
    }
}

// Called with the lock held.
std::string OnlineDbServer::SearchResponse(const std::string& body)
{
    // Without a fixed response, the query inside the sync element decides what is listed.
    if (m_searchResponse)
        return *m_searchResponse;
    const platform::xml::Document document = platform::xml::Document::FromXml(body);
    // The star accepts any element name between sync and rom. Every stored list is returned,
    // whatever else the query contains, and a query with both rom and save gets the lists.
    if (document.SelectSingleNode("/msg/sync/*/rom"))
    {
        std::string response = "<response>";
        for (const DbRom& rom : m_roms)
        {
            response += "<rom id=\"" + std::to_string(rom.id) + "\"><name>" + Escape(rom.name) +
                        "</name><date>" + Escape(rom.date) + "</date>";
            // The element is left out when the list has no version, which differs from an empty
            // version element.
            if (rom.version)
                response += "<version>" + Escape(*rom.version) + "</version>";
            response += "</rom>";
        }
        return response + "</response>";
    }
    if (!document.SelectSingleNode("/msg/sync/*/save"))
        return "<response/>";

    const platform::xml::Node titleNode = document.SelectSingleNode("/msg/sync/*/save/title");
    // Without a title the search text is empty, which matches every save that has a game title.
    const std::string wanted = titleNode ? titleNode.Text() : std::string();
    // Collects each matching title once, in the order the saves were added. Matching ignores case
    // but this comparison does not, so "Abc" and "ABC" become two games.
    std::vector<std::string> titles;
    for (const DbSave& save : m_saves)
        if (ContainsNoCase(save.gameTitle, wanted) &&
            std::find(titles.begin(), titles.end(), save.gameTitle) == titles.end())
            titles.push_back(save.gameTitle);
    std::string response = "<response>";
    for (const std::string& title : titles)
    {
        response += "<game><title>" + Escape(title) + "</title><saves>";
        // Goes through the saves again for each title to group them: with titles A, B, A the first
        // game holds the first and third save, the second game holds the second.
        for (const DbSave& save : m_saves)
            if (save.gameTitle == title)
                response += "<save id=\"" + std::to_string(save.id) + "\"><name>" + Escape(save.name) +
                            "</name><description>" + Escape(save.description) + "</description><date>" +
                            Escape(save.date) + "</date><file><mdname>" + Escape(save.mdname) +
                            "</mdname></file></save>";
        response += "</saves></game>";
    }
    return response + "</response>";
}

} // namespace fakes
