/*
 * Carries one message to the server and turns the reply into a result code, a comment and a parsed
 * document. SetServerUrl fixes where messages go; Transact takes the version's Form, posts the
 * text, cuts the Base64 body out of the reply and judges what is left. The body waits as text in
 * m_base64 until ReadBinary decodes it into m_downloadBuffer, where DecryptBinary can work on it.
 * Those calls must come in that order and before the next Transact, which empties the text.
 */
#include "GdrDbClientApp/client/LinkBase.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include "GdrDbClientApp/client/Base64.h"
#include "GdrDbClientApp/client/ClientSettings.h"
#include "GdrDbClientApp/common/TextHelpers.h"
#include "GdrDbClientApp/containers/AesCipher.h"

const std::string LinkBase::HEADER_BLOCK =
    "Accept: text/html, text/plain, text/*, text/xml, image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "image/png, */* \r\n"
    "Accept-Charset: ISO-8859-1, *, UTF-8 \r\n"
    "Accept-Language: en-gb \r\n"
    "Connection: Keep-Alive \r\n"
    "Content-Type: text/xml \r\n"
    "Cache-Control: no-cache \r\n";

const std::string LinkBase::HEADER_BLOCK_V1 =
    "Accept: text/html, text/plain, text/*, text/xml, image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
    "image/png, */* \r\n"
    "Accept-Charset: ISO-8859-1, *, UTF-8\r\n"
    "Connection: Keep-Alive \r\n"
    "Content-Type: text/xml \r\n"
    "Accept-Encoding: gzip, deflate \r\n"
    "Cache-Control: no-cache \r\n";

LinkBase::LinkBase() : LinkBase(Protocol::Version2)
{
}

LinkBase::LinkBase(Protocol protocol) : m_protocol(protocol)
{
    // The first version's first messages carry an empty session id.
    if (m_protocol == Protocol::Version1)
        m_sessionId.clear();
    m_http.Reset();
}

LinkBase::~LinkBase()
{
    m_http.Close();
}

bool LinkBase::SetServerUrl(const std::string* url)
{
    if (!url)
        return false;
    m_server = ServerUrl::Parse(*url, m_protocol == Protocol::Version2);
    // The host is chosen from the provider id held at this moment, so a provider set later has no
    // effect until the next address is read.
    if (m_protocol == Protocol::Version2)
    {
        if (IsRawAddressHost(m_server.host))
            m_server.host = client_settings::DefaultDatabaseHost(m_providerId);
    }
    else if (m_providerId == "6")
        m_server.host = client_settings::DefaultDatabaseHost("");
    else if (m_providerId == "7")
        m_server.host = client_settings::DefaultDatabaseHost("7");
    return true;
}

uint16_t LinkBase::Port() const
{
    return m_server.port.value_or(m_server.scheme == "https" ? 443 : 80);
}

LinkBase::TransactForm LinkBase::Form() const
{
    if (m_protocol == Protocol::Version2)
        return {&HEADER_BLOCK, Port(), {}, "Unknown Message Type", "Message Retcode Missing", false};
    // Plain requests go to the one port; an https address is TLS on its standard port.
    return {&HEADER_BLOCK_V1,
            m_server.Secure() ? uint16_t{443} : client_settings::Link1Port(),
            "Failed to send HTTP Request",
            "Unrecognised XML Format",
            "Unrecognised XML Format",
            true};
}

int32_t LinkBase::Transact(CProgressSink* progress, const std::string& request, XmlDocumentHolder& reply,
                           std::string& comment)
{
    const TransactForm form = Form();
    std::string replyText;
    std::string status;
    // TLS follows the address's scheme; the port alone never decides it.
    const CHttpSession::Request call{m_server, "POST", form.headers, &request, form.port, progress};
    const int32_t sent = m_http.SendRequest(call, &replyText, &status);
    // The HTTP result goes no further than this: a refused connection and a status that is not OK
    // both reach the caller as TRANSPORT_FAILED, with reply not yet loaded.
    if (sent != CHttpSession::OK)
    {
        if (form.transportFailure.empty())
            comment = status;
        else
            comment = form.transportFailure;
        return TRANSPORT_FAILED;
    }

    // The binary is cut out as text, so the parser never sees a large Base64 body. A reply without one
    // leaves no text behind: an earlier reply's binary must not pass for this one's.
    m_base64.clear();
    // With QUJD between the binary tags, m_base64 becomes QUJD and the reply keeps an empty binary
    // element, by which a caller can still see that a binary came. Without an end tag the text is
    // cut right after the start tag, and the parser gets an element that is never closed.
    const size_t open = FindText(replyText, "<binary>");
    if (open != std::string::npos)
    {
        const size_t start = open + std::strlen("<binary>");
        const size_t close = replyText.find("</binary>", start);
        if (close != std::string::npos)
        {
            m_base64 = replyText.substr(start, close - start);
            replyText.erase(start, close - start);
        }
        else
            replyText.erase(start);
    }

    if (!LoadXmlText(reply, std::nullopt))
    {
        comment = "Bad data format returned";
        return BAD_REPLY;
    }
    // An empty reply text skips the parse and ends below as REPLY_INCOMPLETE, for want of a
    // typeid.
    if (!replyText.empty())
    {
        // The limit must be set before LoadXml to count for this parse. The binary is already cut
        // out and does not count towards it.
        reply->SetMaxInputBytes(MAX_REPLY_XML_BYTES);
        if (!reply->LoadXml(replyText))
        {
            comment = "Bad data format returned";
            return BAD_REPLY;
        }
    }

    std::string typeId;
    if (!SelectNodeText(reply.get(), "/msg/@typeid", typeId))
    {
        comment = form.noTypeId;
        return REPLY_INCOMPLETE;
    }
    // Only typeid 1 marks an error reply. For any other the comment is left as the caller passed
    // it in, which is how an operation's success comment survives.
    if (typeId != "1")
        return 0;
    int32_t code = 0;
    if (!SelectNodeNumber(reply.get(), "//code", code))
    {
        comment = form.noCode;
        return REPLY_INCOMPLETE;
    }
    if (form.descriptionOrEmpty)
        comment.clear();
    SelectNodeText(reply.get(), "//description", comment);
    return code;
}

bool LinkBase::ReserveBinary(std::string& comment, size_t size, int32_t& result)
{
    auto fail = [&]
    {
        result = NO_BUFFER;
        comment = "Unable to allocate local buffer";
        return false;
    };
    // The capacity is kept as an int32_t and one more byte is allocated for the zero, so the
    // largest size accepted is 2147483646.
    if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max()) - 1)
        return fail();
    if (static_cast<size_t>(m_bufferCapacity) < size)
    {
        // The old buffer is freed before the new one is requested, so the two never take memory
        // together. If the allocation fails the capacity drops to 0, and a later call tries again.
        m_downloadBuffer.reset();
        m_downloadBuffer.reset(new (std::nothrow) uint8_t[size + 1]);
        m_bufferCapacity = m_downloadBuffer ? static_cast<int32_t>(size) : 0;
    }
    if (!m_downloadBuffer)
        return fail();
    m_downloadBuffer[size] = 0;
    return true;
}

bool LinkBase::ReadBinary(std::string& comment, int32_t& result, const uint8_t*& data, int32_t& length)
{
    const size_t n = m_base64.size();
    if (!ReserveBinary(comment, n, result))
        return false;
    size_t written = 0;
    // Four Base64 characters carry at most three bytes, so a buffer as long as the text is large
    // enough: 8 characters give up to 6 bytes.
    if (!DecodeBase64(m_base64, m_downloadBuffer.get(), n, written))
    {
        result = UNDECODABLE;
        comment = "Unable to decode binary data";
        return false;
    }
    data = m_downloadBuffer.get();
    length = static_cast<int32_t>(written);
    m_base64.clear();
    return true;
}

bool LinkBase::DecryptBinary(int32_t& length, const uint8_t* key)
{
    // The first 16 bytes go through as they are; a shorter download has nothing to decrypt after them.
    if (!key || !m_downloadBuffer || length < 16 || length > m_bufferCapacity)
        return false;
    // Decryption writes to a second buffer, so a failure at any step leaves the download as it
    // was.
    std::unique_ptr<uint8_t[]> fresh(new (std::nothrow) uint8_t[static_cast<size_t>(length) + 1]);
    if (!fresh)
        return false;
    std::memcpy(fresh.get(), m_downloadBuffer.get(), 16);
    CAesCipher cipher;
    if (cipher.Init(key, CAesCipher::DECRYPT) != CAesCipher::OK)
        return false;
    const int32_t plain = cipher.DecryptPadded(m_downloadBuffer.get() + 16, length - 16, fresh.get() + 16);
    if (plain < 0)
        return false;
    // For a length of 48, 32 bytes are decrypted; if 20 of them are plain text the new length is
    // 36. The swap below frees the old buffer, so pointers handed out by ReadBinary end here.
    length = 16 + plain;
    fresh[length] = 0;
    m_downloadBuffer = std::move(fresh);
    m_bufferCapacity = length;
    return true;
}
