/*
 * Implements the client's COM classes, whose operations build an XML message from the caller's
 * texts and the object's state, send it through LinkBase::Transact and store a result code and a
 * comment in the caller's out-parameters. LinkOperations holds the steps both protocol versions
 * share; CLinkObject builds version 2's messages for CLink5 and CLink2, whose differences sit in a
 * Flavour, and CLink builds version 1's. Provider id, product id, session id and server address
 * last from call to call: Initialize supplies the first, signing in stores the session id that
 * later messages carry, and signing out empties it. One recursive lock per object guards this
 * state and the download buffer.
 */
#include "GdrDbClientApp/client/LinkClasses.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "GdrDbClientApp/client/Base64.h"
#include "GdrDbClientApp/client/ClientSettings.h"
#include "GdrDbClientApp/client/LinkBase.h"
#include "GdrDbClientApp/client/LinkClassTable.h"
#include "GdrDbClientApp/common/TextHelpers.h"
#include "GdrDbClientApp/common/XmlHelpers.h"
#include "platform/com/Object.h"
#include "platform/com/Server.h"
#include "platform/xml/Document.h"

using namespace platform::com;

namespace
{

// Character data of a request: the texts of the caller's documents and of the object.
std::string Escape(std::string_view text)
{
    // A password such as a<b would otherwise open an element in the middle of the message.
    return platform::xml::EscapeText(text);
}

// The caller's document, when the text is one with a root element.
bool LoadCallerDocument(const std::string* text, XmlDocumentHolder& document)
{
    // The order of the tests matters: the text is read only through a non-null pointer, and the
    // root is asked for only after the load has succeeded.
    return text && LoadXmlText(document, *text) && document->DocumentElement();
}

// A document the operation needs and cannot do without; its absence ends the operation like any other
// failure on the way, with the operation's exception comment.
class MissingDocument final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// How the two classes differ.
struct Flavour
{
    // Decides three things in CLinkObject: which interfaces report error info, whether a sign-in
    // sends an empty product id, and which HRESULTs SignoutUser returns.
    bool link5;
    std::string_view agent;
    std::string_view initializeFailure;
    std::string_view synchronizeSuccess;
    std::string_view getCheatsSuccess;
    std::string_view submitCheatsSuccess;
    // SubmitSave's result for a document without an mdname end tag. Link5's -6 is also the value
    // of REPLY_INCOMPLETE, so there only the comment tells the two apart.
    int32_t noMdnameResult;
};

// Both constants must stay objects with static storage, because CLinkObject takes them as
// reference template arguments.
constexpr Flavour LINK5_FLAVOUR{true,
                                "GaldricDbClientApp.Link5",
                                "Invalid Parameters",
                                "Synchronize Success",
                                "GetCheats Success",
                                "Submit Success",
                                -6};
constexpr Flavour LINK2_FLAVOUR{
    false, "GaldricDbClientApp.Link2", "Initialize Failure", "Success", "Success", "Success", -11};

// Stores an operation's outcome in the caller's out-parameters; S_OK exactly when the result is 0.
HRESULT Finish(int32_t result, std::string comment, int32_t* retCode, std::string* retComment)
{
    *retCode = result;
    *retComment = std::move(comment);
    // Any nonzero result, a server's own code included, becomes E_FAIL, and the caller has to read
    // retCode for the cause. Both pointers are written without a test, so the public methods check
    // them first.
    return result == 0 ? S_OK : E_FAIL;
}

// One operation under the object's lock: result 0 and the success comment to start with; any failure on the
// way (memory, a document the operation cannot do without) ends it with -1 and the exception comment.
template <class Body>
HRESULT RunCall(std::recursive_mutex& callLock, int32_t* retCode, std::string* retComment,
                std::string_view success, std::string_view exception, Body&& body)
{
    // Held until the out-parameters are written, so one operation's state changes, request and
    // decoded bytes cannot mix with another thread's.
    std::lock_guard lock(callLock);
    int32_t result = 0;
    std::string comment;
    try
    {
        // Copying the text may allocate and throw, so it stands inside the try block.
        comment = success;
        body(result, comment);
    }
    catch (...)
    {
        // Replaces whatever the body had set so far. State the body changed before the throw, such
        // as a new product id, is not rolled back.
        result = -1;
        try
        {
            // After a memory failure this copy may throw as well; the outcome is then reported
            // with an empty comment, which needs no allocation.
            comment = exception;
        }
        catch (...)
        {
            comment.clear();
        }
    }
    // The comment is moved, not copied, because an allocation here could throw outside the try
    // block and leave a COM method by exception.
    return Finish(result, std::move(comment), retCode, retComment);
}

// What both protocol versions do alike around their requests; LinkBase's protocol decides how each one
// travels and how its failures are named.
class LinkOperations : public LinkBase
{
protected:
    explicit LinkOperations(Protocol protocol) : LinkBase(protocol) {}

    // Ties RunCall to this object's lock. The body receives result and comment by reference and
    // ends the operation early by setting both and returning.
    template <class Body>
    HRESULT Run(int32_t* retCode, std::string* retComment, std::string_view success,
                std::string_view exception, Body&& body)
    {
        return RunCall(m_callLock, retCode, retComment, success, exception, std::forward<Body>(body));
    }

    // Registers at the address (a null one keeps the last); answer gets the reply's return element when
    // the reply parsed.
    void Register(const std::string& request, const std::string* serverUrl, int32_t& result,
                  std::string& comment, std::string& answer)
    {
        SetServerUrl(serverUrl);
        XmlDocumentHolder reply;
        result = Transact(nullptr, request, reply, comment);
        // After a transport failure reply was never loaded, and after a bad reply there is no
        // parsed content to search. An error reply is still searched: with a server code of 7 the
        // caller gets both the code and the return element, if there is one.
        if (result != TRANSPORT_FAILED && result != BAD_REPLY)
            if (platform::xml::Node element = reply->SelectSingleNode("//return"))
                answer = element.Xml();
    }

    // Signs in at the address (a null one keeps the last) and keeps the session id the reply hands out.
    void SignIn(const std::string& request, const std::string* serverUrl, int32_t& result,
                std::string& comment)
    {
        SetServerUrl(serverUrl);
        XmlDocumentHolder reply;
        result = Transact(nullptr, request, reply, comment);
        // A failed sign-in keeps the session id of an earlier one, so that session stays in use.
        if (result != 0)
            return;
        std::string sessionId;
        // Read into a local first, so that a success reply without the element does not touch the
        // id already held.
        if (!SelectNodeText(reply.get(), "//sessionid", sessionId))
        {
            result = REPLY_INCOMPLETE;
            comment = "Unrecognised XML Format";
            return;
        }
        m_sessionId = sessionId;
    }

    // Sends a request whose reply carries a response element, and hands that element out on success.
    void HandOutResponse(const std::string& request, int32_t& result, std::string& comment, std::string& out)
    {
        XmlDocumentHolder reply;
        result = Transact(nullptr, request, reply, comment);
        // The caller's out text is left untouched on every failure; it is assigned only once the
        // response element has been found.
        if (result != 0)
            return;
        platform::xml::Node response = reply->SelectSingleNode("//response");
        if (!response)
        {
            result = REPLY_INCOMPLETE;
            comment = "Unrecognised XML Format";
            return;
        }
        out = response.Xml();
    }

    // Sends the caller's document as the `element` of a message that begins with `opening` up to the
    // session id, and hands out the reply's response element. A text that is no document ends the
    // operation with -10 and `invalid`.
    void Query(std::string_view opening, std::string_view element, const std::string* xml,
               std::string_view invalid, int32_t& result, std::string& comment, std::string& out)
    {
        // The text is parsed before anything is sent, so an unusable one costs no request. Only
        // its root element travels, because an XML declaration is not allowed inside another
        // document.
        XmlDocumentHolder document;
        if (!LoadCallerDocument(xml, document))
        {
            result = -10;
            comment = invalid;
            return;
        }
        // The element name is copied into a string because a string_view cannot be joined with +.
        // With "sync" the caller's root element ends up between a sync start tag and a sync end
        // tag.
        const std::string name(element);
        HandOutResponse(std::string(opening) + Escape(m_sessionId) + "</sessionid><" + name + ">" +
                            document->DocumentElement().Xml() + "</" + name + "></msg>",
                        result, comment, out);
    }

    // Sends a request whose reply carries a binary and copies the decoded bytes out; false when the
    // operation has failed.
    bool Download(CProgressSink* progress, const std::string& request, int32_t& result, std::string& comment,
                  XmlDocumentHolder& reply, std::vector<uint8_t>& out, int32_t* decodedLength = nullptr)
    {
        result = Transact(progress, request, reply, comment);
        if (result != 0)
            return false;
        // Transact cuts out the Base64 text but leaves the element, so this test tells a reply
        // whose binary is empty from one that carries none. The Base64 text alone would be empty
        // in both cases.
        if (!NodeExists(reply.get(), "//binary"))
        {
            result = -9;
            comment = "No binary data returned";
            return false;
        }
        const uint8_t* data = nullptr;
        int32_t length = 0;
        if (!ReadBinary(comment, result, data, length))
            return false;
        // Copied, because data points into m_downloadBuffer, which belongs to this object and is
        // replaced by a larger download or by DecryptBinary.
        out.assign(data, data + length);
        // Only GetRom asks for the length. It decrypts the bytes still in the download buffer, not
        // the copy in out.
        if (decodedLength)
            *decodedLength = length;
        return true;
    }

    // Signs out with the request the version makes of the session id, whatever the reply, and forgets
    // the session.
    template <class MakeRequest>
    HRESULT SignOut(MakeRequest&& makeRequest, std::string_view success, int32_t* retCode,
                    std::string* retComment)
    {
        // This does not go through Run, because the session id has to be emptied under the same
        // lock after failures too, before the outcome is stored.
        std::lock_guard lock(m_callLock);
        int32_t result = 0;
        std::string comment(success);
        try
        {
            const std::string request = makeRequest(Escape(m_sessionId));
            XmlDocumentHolder reply;
            result = Transact(nullptr, request, reply, comment);
        }
        catch (...)
        {
            result = -1;
            comment = "Exception in SignoutUser";
        }
        // Stands after the catch block, so it also runs when the server could not be reached. The
        // id becomes empty, not the "0" a version 2 object starts with, and messages up to the
        // next sign-in carry an empty sessionid element.
        m_sessionId.clear();
        return Finish(result, std::move(comment), retCode, retComment);
    }

    // Serves one operation at a time. Recursive, because a progress call on the requesting thread may
    // pump window messages that start another operation on the same object; other threads wait.
    std::recursive_mutex m_callLock;
    ModuleLock m_moduleLock;
};

// The version 2 methods for both newer classes. Interface is the COM interface offered and F the
// constant with that class's texts and choices; as F is known at compile time, the two
// instantiations share this source but no run-time switch.
template <class Interface, const Flavour& F>
class CLinkObject : public Object<Interface, ISupportErrorInfo>, public LinkOperations
{
public:
    CLinkObject() : LinkOperations(Protocol::Version2) {}

    HRESULT FinalConstruct()
    {
        // A session that cannot open is not reported here; every request then fails on its own.
        m_http.Open(std::string(F.agent));
        return S_OK;
    }

    // S_OK tells COM that methods of that interface may leave an error object behind, S_FALSE that
    // they do not.
    HRESULT InterfaceSupportsErrorInfo(const IID& iid) override
    {
        if (iid == ILink2::Iid)
            return S_OK;
        if (F.link5 && (iid == ILink4::Iid || iid == ILink5::Iid))
            return S_OK;
        return S_FALSE;
    }

    HRESULT Initialize(const std::string* xmlInitDetails, int32_t* retCode, std::string* retComment) override
    {
        if (!xmlInitDetails || !retCode || !retComment)
            return E_FAIL;
        std::lock_guard lock(m_callLock);
        // Unlike Run, this starts from failure and turns to success only when a provider name and
        // a provider id are both held.
        int32_t result = -1;
        std::string comment(F.initializeFailure);
        try
        {
            XmlDocumentHolder document;
            LoadXmlText(document, *xmlInitDetails); // a text that does not parse offers no values
            // A value the document lacks leaves the member as it was. After a first call with name
            // and id, a second call that brings only a productid therefore still succeeds.
            std::string value;
            if (SelectNodeText(document.get(), "//provider", value))
                m_providerName = value;
            if (SelectNodeText(document.get(), "//provider/@id", value))
                m_providerId = value;
            if (SelectNodeText(document.get(), "//productid", value))
                m_productId = value;
            if (!m_providerName.empty() && !m_providerId.empty())
            {
                result = 0;
                comment = "Initialize Success";
            }
        }
        catch (...)
        {
            result = -1;
            comment = F.initializeFailure;
        }
        return Finish(result, std::move(comment), retCode, retComment);
    }

    HRESULT RegisterUser(std::string* xmlRegDetails, const std::string* serverUrl, int32_t* retCode,
                         std::string* retComment, std::string* xmlRegResponse) override
    {
        if (!xmlRegDetails || !serverUrl || !retCode || !retComment || !xmlRegResponse)
            return E_FAIL;
        // All further steps run inside the lambda, so a throw from any of them ends as -1 with the
        // exception comment, and nothing is sent if it comes before Register.
        return Run(
            retCode, retComment, "Register Success", "Exception in RegisterUser",
            [&](int32_t& result, std::string& comment)
            {
                XmlDocumentHolder document;
                if (!LoadCallerDocument(xmlRegDetails, document))
                    throw MissingDocument("no registration document");
                // The element may stand at any depth. It alone goes into the message, while the
                // caller gets the whole document back.
                platform::xml::Node registration = document->SelectSingleNode("//registration");
                if (!registration)
                    throw MissingDocument("no registration element");
                // A product id in the document wins and is remembered for later calls. Otherwise
                // the remembered one is added, and if that is empty too the message carries none.
                if (platform::xml::Node productId = registration.SelectSingleNode("productid"))
                    m_productId = productId.Text();
                else if (!m_productId.empty())
                    AppendTextElement(*document, registration, "productid", m_productId);
                AppendTextElement(*document, registration, "provider", m_providerId);
                AppendTextElement(*document, registration, "componentVersion", "2.2");
                // The added elements stay in the caller's document.
                *xmlRegDetails = document->Xml();

                // By now the caller's text has been changed, whatever the server will answer. The
                // registration element goes in as markup, so only the session id is escaped here.
                const std::string request =
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><msg typeid=\"3\" version=\"2\"><sessionid>" +
                    Escape(m_sessionId) + "</sessionid>" + registration.Xml() + "</msg>";
                Register(request, serverUrl, result, comment, *xmlRegResponse);
            });
    }

    HRESULT SigninUser(const std::string* xmlSigninDetails, const std::string* serverUrl, int32_t* retCode,
                       std::string* retComment) override
    {
        if (!xmlSigninDetails || !retCode || !retComment)
            return E_FAIL;
        return Run(
            retCode, retComment, "Signin Success", "Exception in SigninUser",
            [&](int32_t& result, std::string& comment)
            {
                XmlDocumentHolder document;
                LoadXmlText(document, *xmlSigninDetails); // missing values go out empty
                // The user, password, version and product id are read as plain text and escaped
                // below. The console and the two version elements are read as XML and go into the
                // message with their own tags.
                std::string user, password, appVersion, productId, console, major, minor;
                SelectNodeText(document.get(), "//user", user);
                SelectNodeText(document.get(), "//pass", password);
                SelectNodeText(document.get(), "//appVersion", appVersion);
                const bool documentProductId = SelectNodeText(document.get(), "//productid", productId);
                SelectNodeXml(document.get(), "//console", console);
                SelectNodeXml(document.get(), "//ClientPCMajorVersion", major);
                SelectNodeXml(document.get(), "//ClientPCMinorVersion", minor);
                // The document's product id goes into this message only; unlike in RegisterUser,
                // m_productId is not updated from it.
                if (!documentProductId)
                    productId = m_productId;

                std::string request =
                    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><msg typeid=\"2\" version=\"2\"><sessionid>" +
                    Escape(m_sessionId) + "</sessionid><login><user>" + Escape(user) + "</user><pass>" +
                    Escape(password) + "</pass><provider>" + Escape(m_providerId) + "</provider>";
                // With no product id in the document or the object, Link5 still sends an empty
                // productid element, while Link2 sends none.
                if (F.link5 || documentProductId || !m_productId.empty())
                    request += "<productid>" + Escape(productId) + "</productid>";
                request += major + minor + "<componentVersion>2.2</componentVersion><appVersion>" +
                           Escape(appVersion) + "</appVersion>" + console + "</login></msg>";

                SignIn(request, serverUrl, result, comment);
            });
    }

    HRESULT SynchronizeDbContent(const std::string* xmlSearch, int32_t* retCode, std::string* retComment,
                                 std::string* xmlContent) override
    {
        // A null xmlSearch is let through on purpose of the checks in Query, which answers it with
        // -10 and a comment. E_FAIL from here leaves the out-parameters unwritten.
        if (!retCode || !retComment || !xmlContent)
            return E_FAIL;
        return Run(retCode, retComment, F.synchronizeSuccess, "Exception in SynchronizeDbContent",
                   [&](int32_t& result, std::string& comment)
                   {
                       // The opening has to end inside the open sessionid element, because Query
                       // continues with the id and then the end tag.
                       Query("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><msg typeid=\"10\"><sessionid>",
                             "sync", xmlSearch, "Invalid pXmlSearch document", result, comment, *xmlContent);
                   });
    }

    HRESULT GetCheats(const std::string* xmlCheatIds, int32_t* retCode, std::string* retComment,
                      std::string* xmlCheatData) override
    {
        if (!retCode || !retComment || !xmlCheatData)
            return E_FAIL;
        return Run(
            retCode, retComment, F.getCheatsSuccess, "Exception in GetCheats",
            [&](int32_t& result, std::string& comment)
            {
                Query(
                    "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><msg typeid=\"11\" version=\"2\"><sessionid>",
                    "request", xmlCheatIds, "Invalid pXmlCheatsIds parameter", result, comment,
                    *xmlCheatData);
            });
    }

    HRESULT GetSave(CProgressSink* progress, int32_t saveId, int32_t* retCode, std::string* retComment,
                    std::vector<uint8_t>* saveBinary) override
    {
        if (!retCode || !retComment || !saveBinary)
            return E_FAIL;
        // Emptied before the operation starts, so that after a failed download the caller does not
        // find an earlier save in the vector.
        saveBinary->clear();
        return Run(retCode, retComment, "GetSave Success", "Exception in GetSave",
                   [&](int32_t& result, std::string& comment)
                   {
                       // Cheats, saves and ROMs are all requested with typeid 11; what stands
                       // inside the request element tells them apart.
                       const std::string request =
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><msg typeid=\"11\"><sessionid>" +
                           Escape(m_sessionId) + "</sessionid><request><save>" + FormatDecimal(saveId) +
                           "</save></request></msg>";
                       XmlDocumentHolder reply;
                       Download(progress, request, result, comment, reply, *saveBinary);
                   });
    }

    HRESULT GetRom(CProgressSink* progress, int32_t romId, int32_t* retCode, std::string* retComment,
                   std::vector<uint8_t>* romBinary) override
    {
        if (!retCode || !retComment || !romBinary)
            return E_FAIL;
        romBinary->clear();
        return Run(
            retCode, retComment, "GetROM Success", "Exception in GetRom",
            [&](int32_t& result, std::string& comment)
            {
                const std::string request =
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><msg typeid=\"11\" version=\"2\"><sessionid>" +
                    Escape(m_sessionId) + "</sessionid><request><rom>" + FormatDecimal(romId) +
                    "</rom></request></msg>";
                XmlDocumentHolder reply;
                int32_t length = 0;
                // On failure result and comment are already set by Download, so returning is
                // enough.
                if (!Download(progress, request, result, comment, reply, *romBinary, &length))
                    return;
                std::string encrypted;
                // Only a text of exactly "Yes" starts the decryption. With "yes", or without the
                // element, the decoded bytes are the final answer and the result stays 0.
                if (!SelectNodeText(reply.get(), "//encrypted", encrypted) || encrypted != "Yes")
                    return;
                const client_settings::RomKeyBytes key = client_settings::RomKey();
                // Works on the bytes Download left in m_downloadBuffer, so no other request may
                // come between the two. length goes in as the decoded size and comes back as 16
                // plus the plain size.
                if (!DecryptBinary(length, key.data()))
                {
                    // The caller still gets the bytes as they came.
                    result = -12;
                    comment = "Unable to decrypt binary data";
                    return;
                }
                // Replaces the encrypted copy made by Download; the vector may become shorter,
                // since length now counts only the plain bytes.
                romBinary->assign(m_downloadBuffer.get(), m_downloadBuffer.get() + length);
            });
    }

    HRESULT SubmitCheats(CProgressSink* progress, const std::string* xmlCheatData, int32_t* retCode,
                         std::string* retComment) override
    {
        if (!xmlCheatData || !retCode || !retComment)
            return E_FAIL;
        return Run(
            retCode, retComment, F.submitCheatsSuccess, "Exception in SubmitCheats",
            [&](int32_t& result, std::string& comment)
            {
                XmlDocumentHolder document;
                // A text without a root element is reported as -1 with the exception comment, not
                // with a result of its own as in GetCheats.
                if (!LoadCallerDocument(xmlCheatData, document))
                    throw MissingDocument("no cheat document");
                const std::string request =
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><msg typeid=\"13\" version=\"2\"><sessionid>" +
                    Escape(m_sessionId) + "</sessionid>" + document->DocumentElement().Xml() + "</msg>";
                XmlDocumentHolder reply;
                // The reply matters only for its verdict: Transact turns it into result and
                // comment, and the document is dropped.
                result = Transact(progress, request, reply, comment);
            });
    }

    HRESULT SubmitSave(CProgressSink* progress, const std::string* xmlSaveData, const uint8_t* saveData,
                       int32_t saveDataLength, int32_t* retCode, std::string* retComment) override
    {
        // A negative length is no more a save than an empty one.
        if (!xmlSaveData || !retCode || !retComment || !saveData || saveDataLength <= 0)
            return E_FAIL;
        return Run(
            retCode, retComment, "Submit Save Success", "Exception in SubmitSaves",
            [&](int32_t& result, std::string& comment)
            {
                std::string base64;
                // Caught here so that running out of memory for the encoded text gives -7; left to
                // Run it would be -1. The text is a third larger than the save: 32768 bytes become
                // 43692 characters.
                try
                {
                    base64 = EncodeBase64(saveData, static_cast<size_t>(saveDataLength));
                }
                catch (const std::bad_alloc&)
                {
                    result = -7;
                    comment = "Unable to allocate binary buffer";
                    return;
                }
                XmlDocumentHolder document;
                std::string root;
                // A text that does not parse leaves root empty. The search below then finds
                // nothing, and the caller gets the same result as for a document without mdname.
                if (LoadCallerDocument(xmlSaveData, document))
                    root = document->DocumentElement().Xml();
                static constexpr std::string_view MDNAME_END = "</mdname>";
                size_t split = FindText(root, MDNAME_END);
                if (split == std::string::npos)
                {
                    result = F.noMdnameResult;
                    comment = "Invalid XML format (no mdname element)";
                    return;
                }
                // Moves from the start of the end tag to the character after it. A tag found at 40
                // is 9 characters long and gives 49, so characters 0 to 48 go before the binary
                // element and the rest after it.
                split += MDNAME_END.size();
                std::string request =
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><msg typeid=\"13\" version=\"2\"><sessionid>" +
                    Escape(m_sessionId) + "</sessionid>";
                // The binary is spliced in as text, so the large Base64 body never has to pass
                // through an XML document. It needs no escaping, as the Base64 alphabet has no
                // markup characters.
                request.append(root, 0, split);
                request += "<binary>";
                request += base64;
                request += "</binary>";
                request.append(root, split);
                request += "</msg>";
                // The request now holds its own copy. clear alone would keep the memory, and both
                // copies would exist for the whole upload.
                base64.clear();
                base64.shrink_to_fit();
                XmlDocumentHolder reply;
                result = Transact(progress, request, reply, comment);
            });
    }

    HRESULT SignoutUser(int32_t* retCode, std::string* retComment) override
    {
        if (!retCode || !retComment)
            return F.link5 ? E_POINTER : E_FAIL;
        // The lambda receives the session id already escaped, so it must not escape it again.
        const HRESULT hr = SignOut(
            [](const std::string& session)
            {
                return "<?xml version=\"1.0\" encoding=\"utf-8\"?><msg typeid=\"4\" version=\"2\">"
                       "<sessionid>" +
                       session + "</sessionid><logout/></msg>";
            },
            "Signout Success", retCode, retComment);
        // Link5 returns S_OK even when the sign-out failed, and its callers learn of that only
        // from retCode. Link2 passes the failure on as E_FAIL.
        return F.link5 ? S_OK : hr;
    }

    HRESULT SetTimeouts(uint32_t connect, uint32_t send, uint32_t receive) override
    {
        // Waits for a running operation of another thread, so the time-outs do not change in the
        // middle of its request. S_OK is returned even when no session is open.
        std::lock_guard lock(m_callLock);
        m_http.SetTimeouts(connect, send, receive);
        return S_OK;
    }

private:
    // The new element is created by the document that owns parent and goes after the children
    // already there.
    static void AppendTextElement(platform::xml::Document& document, platform::xml::Node parent,
                                  std::string_view name, std::string_view text)
    {
        platform::xml::Node element = document.CreateElement(name);
        element.SetText(text);
        parent.AppendChild(element);
    }
};

// Offers ILink5. A failed sign-out does not show in the HRESULT of this class.
class CLink5 final : public CLinkObject<ILink5, LINK5_FLAVOUR>
{
};

// Offers ILink4 with the same message building as CLink5, apart from the places where the Flavour
// decides.
class CLink2 final : public CLinkObject<ILink4, LINK2_FLAVOUR>
{
};

// The first protocol version: older documents, every request to one port, and the server address's
// host replaced by the provider's database host for providers 6 and 7.
class CLink final : public Object<ILink, ISupportErrorInfo>, public LinkOperations
{
public:
    CLink() : LinkOperations(Protocol::Version1) {}

    HRESULT FinalConstruct()
    {
        // A session that cannot open is not reported here; every request then fails with -2.
        m_http.Open("GaldricDbClientApp.Link1");
        return S_OK;
    }

    HRESULT InterfaceSupportsErrorInfo(const IID& iid) override { return iid == ILink::Iid ? S_OK : S_FALSE; }

    HRESULT Initialize(const std::string* xmlInitDetails, int32_t* retCode, std::string* retComment) override
    {
        if (!xmlInitDetails || !retCode || !retComment)
            return E_FAIL;
        // Succeeds even when the document names no provider, because the body never touches
        // result. Only an exception gives -1, and its comment is empty.
        return Run(retCode, retComment, "Initialize Success", "",
                   [&](int32_t&, std::string&)
                   {
                       XmlDocumentHolder document;
                       LoadXmlText(document, *xmlInitDetails); // a text that does not parse offers no values
                       std::string value;
                       if (SelectNodeText(document.get(), "//provider", value))
                           m_providerName = value;
                       // The id is sent with registrations and sign-ins, and it also decides
                       // whether SetServerUrl replaces the host, so it has to be known before an
                       // address is given.
                       if (SelectNodeText(document.get(), "//provider/@id", value))
                           m_providerId = value;
                   });
    }

    HRESULT RegisterUser(std::string* xmlRegDetails, const std::string* serverUrl, int32_t* retCode,
                         std::string* retComment, std::string* xmlRegResponse) override
    {
        // serverUrl may be null here, unlike in version 2: the address of an earlier call then
        // stays in force.
        if (!xmlRegDetails || !retCode || !retComment || !xmlRegResponse)
            return E_FAIL;
        return Run(retCode, retComment, "Register Success", "Exception in RegisterUser",
                   [&](int32_t& result, std::string& comment)
                   {
                       XmlDocumentHolder document;
                       if (!LoadCallerDocument(xmlRegDetails, document))
                           throw MissingDocument("no registration document");
                       platform::xml::Node registration = document->SelectSingleNode("//registration");
                       if (!registration)
                           throw MissingDocument("no registration element");
                       // Version 1 adds the provider id alone, with no product id and no component
                       // version.
                       platform::xml::Node provider = document->CreateElement("provider");
                       provider.SetText(m_providerId);
                       registration.AppendChild(provider);
                       // The added element stays in the caller's document.
                       *xmlRegDetails = document->Xml();

                       // This message has no sessionid element, so registering does not depend on
                       // an earlier sign-in.
                       const std::string request =
                           "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><msg typeid=\"3\">" +
                           registration.Xml() + "</msg>";
                       Register(request, serverUrl, result, comment, *xmlRegResponse);
                   });
    }

    HRESULT SigninUser(const std::string* xmlSigninDetails, const std::string* serverUrl, int32_t* retCode,
                       std::string* retComment) override
    {
        if (!xmlSigninDetails || !retCode || !retComment)
            return E_FAIL;
        return Run(retCode, retComment, "Signin Success", "Exception in SigninUser",
                   [&](int32_t& result, std::string& comment)
                   {
                       XmlDocumentHolder document;
                       LoadXmlText(document, *xmlSigninDetails); // missing values go out empty
                       std::string user, password;
                       SelectNodeText(document.get(), "//user", user);
                       SelectNodeText(document.get(), "//pass", password);
                       // Also sent without a session id. The one in the reply is stored by SignIn
                       // and goes into later requests.
                       const std::string request =
                           "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><msg typeid=\"2\"><login><user>" +
                           Escape(user) + "</user><pass>" + Escape(password) + "</pass><provider>" +
                           Escape(m_providerId) + "</provider></login></msg>";
                       SignIn(request, serverUrl, result, comment);
                   });
    }

    HRESULT SynchronizeDbContent(const std::string* xmlSearch, int32_t* retCode, std::string* retComment,
                                 std::string* xmlContent) override
    {
        if (!retCode || !retComment || !xmlContent)
            return E_FAIL;
        return Run(retCode, retComment, "Success", "Exception in SynchronizeDbContent",
                   [&](int32_t& result, std::string& comment)
                   {
                       Query("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><msg typeid=\"10\"><sessionid>",
                             "sync", xmlSearch, "Invalid pXmlSearch parmaeter", result, comment, *xmlContent);
                   });
    }

    HRESULT GetCheats(const std::string* xmlCheatIds, int32_t* retCode, std::string* retComment,
                      std::string* xmlCheatData) override
    {
        if (!retCode || !retComment || !xmlCheatData)
            return E_FAIL;
        return Run(retCode, retComment, "Success", "Exception in GetCheats",
                   [&](int32_t& result, std::string& comment)
                   {
                       // The message differs from version 2's only in lacking the version
                       // attribute.
                       Query("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><msg typeid=\"11\"><sessionid>",
                             "request", xmlCheatIds, "Invalid pXmlCheatsIds parameter", result, comment,
                             *xmlCheatData);
                   });
    }

    HRESULT GetSave(CProgressSink* progress, int32_t saveId, int32_t* retCode, std::string* retComment,
                    std::vector<uint8_t>* saveBinary) override
    {
        return Fetch(progress, "save", saveId, retCode, retComment, saveBinary, "Exception in GetSave");
    }

    HRESULT GetRom(CProgressSink* progress, int32_t romId, int32_t* retCode, std::string* retComment,
                   std::vector<uint8_t>* romBinary) override
    {
        // The bytes are handed out as decoded. This version does not look for an encrypted element
        // in the reply and never decrypts.
        return Fetch(progress, "rom", romId, retCode, retComment, romBinary, "Exception in GetRom");
    }

    HRESULT SubmitCheats(const std::string& gameTitle, const std::string& region, const std::string& platform,
                         const std::string& comments, const std::string& language,
                         const std::string* xmlCheatData, int32_t* retCode, std::string* retComment) override
    {
        if (!retCode || !retComment)
            return E_FAIL;
        return Run(retCode, retComment, "Success", "Exception in SubmitCheats",
                   [&](int32_t& result, std::string& comment)
                   {
                       XmlDocumentHolder document;
                       // xmlCheatData is not tested before Run, so a null pointer ends here as -1
                       // with the exception comment and with both out-parameters written.
                       if (!LoadCallerDocument(xmlCheatData, document))
                           throw MissingDocument("no cheat document");
                       // The document's element: a declaration inside the message would leave it no XML.
                       const std::string request =
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><msg typeid=\"13\"><sessionid>" +
                           Escape(m_sessionId) + "</sessionid><submit>" +
                           SaveTexts(gameTitle, region, platform, comments, language) + "<cheats>" +
                           document->DocumentElement().Xml() + "</cheats></submit></msg>";
                       XmlDocumentHolder reply;
                       // The method has no progress parameter, so the request runs without
                       // progress calls.
                       result = Transact(nullptr, request, reply, comment);
                   });
    }

    HRESULT SubmitSave(CProgressSink* progress, const std::string& gameTitle, const std::string& region,
                       const std::string& platform, const std::string& comments, const std::string& language,
                       const uint8_t* saveData, int32_t saveDataLength, int32_t* retCode,
                       std::string* retComment) override
    {
        // A negative length is no save.
        if (!retCode || !retComment || !saveData || saveDataLength < 0)
            return E_FAIL;
        // A length of zero gets this far, unlike in version 2, but saveData must be non-null even
        // then.
        return Run(retCode, retComment, "Success", "Exception in SubmitSaves",
                   [&](int32_t& result, std::string& comment)
                   {
                       std::string base64;
                       // A failed allocation is told apart from other exceptions, which Run would
                       // report as -1.
                       try
                       {
                           base64 = EncodeBase64(saveData, static_cast<size_t>(saveDataLength));
                       }
                       catch (const std::bad_alloc&)
                       {
                           result = NO_BUFFER;
                           comment = "Unable to allocate binary buffer";
                           return;
                       }
                       // The five texts come first and the binary last, all inside the save
                       // element. No mdname is needed here, because the whole message is built
                       // from parameters and not from a caller's document.
                       std::string request =
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><msg typeid=\"13\"><sessionid>" +
                           Escape(m_sessionId) + "</sessionid><submit><save>" +
                           SaveTexts(gameTitle, region, platform, comments, language) + "<binary>";
                       request += base64;
                       request += "</binary></save></submit></msg>";
                       // Gives the encoded text's memory back before the upload, since request
                       // already contains it.
                       base64.clear();
                       base64.shrink_to_fit();
                       XmlDocumentHolder reply;
                       result = Transact(progress, request, reply, comment);
                   });
    }

    HRESULT SignoutUser(int32_t* retCode, std::string* retComment) override
    {
        if (!retCode || !retComment)
            return E_FAIL;
        // The HRESULT follows the result, so a failed sign-out gives E_FAIL although the session
        // id has been emptied.
        return SignOut(
            [](const std::string& session)
            {
                return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><msg typeid=\"4\"><sessionid>" + session +
                       "</sessionid><logout/></msg>";
            },
            "Success", retCode, retComment);
    }

private:
    // Shared by SubmitCheats and SubmitSave, so both send the same five elements in the same
    // order. An empty text still gives its element, with nothing in it.
    static std::string SaveTexts(const std::string& gameTitle, const std::string& region,
                                 const std::string& platform, const std::string& comments,
                                 const std::string& language)
    {
        return "<title>" + Escape(gameTitle) + "</title><region>" + Escape(region) + "</region><platform>" +
               Escape(platform) + "</platform><comments>" + Escape(comments) + "</comments><language>" +
               Escape(language) + "</language>";
    }

    // The common path of GetSave and GetRom, which differ only in the element name and the
    // exception comment. With "save" and 12 the request element holds a save element with the text
    // 12.
    HRESULT Fetch(CProgressSink* progress, std::string_view element, int32_t id, int32_t* retCode,
                  std::string* retComment, std::vector<uint8_t>* out, std::string_view exception)
    {
        if (!retCode || !retComment || !out)
            return E_FAIL;
        // Emptied before the request, so a failure before decoding ends leaves an empty vector and
        // not earlier bytes.
        out->clear();
        return Run(retCode, retComment, "Success", exception,
                   [&](int32_t& result, std::string& comment)
                   {
                       const std::string request =
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?><msg typeid=\"11\"><sessionid>" +
                           Escape(m_sessionId) + "</sessionid><request><" + std::string(element) + ">" +
                           FormatDecimal(id) + "</" + std::string(element) + "></request></msg>";
                       XmlDocumentHolder reply;
                       // Download sets ReserveBinary's wording for a failed allocation; this
                       // version reports it with its own text. Other failures keep the comment
                       // they came with.
                       if (!Download(progress, request, result, comment, reply, *out) && result == NO_BUFFER)
                           comment = "Unable to allocate binary buffer";
                   });
    }
};

} // namespace

// Each entry joins a class id to its name, its versioned and version-independent ProgIDs, its
// threading model and the function that creates the object. LinkClassTable.h must stay included:
// without its extern declaration this const array would have internal linkage and no other source
// could link to it. The size has to match that declaration.
const ClassInfo LINK_CLASSES[3] = {
    {CLSID_Link5, "Link5 Class", "GdrDbClientApp.Link5.1", "GdrDbClientApp.Link5", ThreadingModel::Apartment,
     &CreateObject<CLink5>},
    {CLSID_Link2, "Link2 Class", "GdrDbClientApp.Link2.1", "GdrDbClientApp.Link2", ThreadingModel::Apartment,
     &CreateObject<CLink2>},
    {CLSID_Link, "Link Class", "GdrDbClientApp.Link.1", "GdrDbClientApp.Link", ThreadingModel::Apartment,
     &CreateObject<CLink>},
};
