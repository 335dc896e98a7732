#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "GdrDbClientApp/client/HttpSession.h"
#include "GdrDbClientApp/client/ServerUrl.h"
#include "GdrDbClientApp/common/XmlHelpers.h"

class CProgressSink;

// What a conversation with the save database needs: the server address in parts, the provider and
// product ids, the session id the server handed out, the HTTP record, the Base64 text of the last reply
// and the download buffer through which saves and lists reach the caller. Transact is the one road of
// every message.
class LinkBase
{
public:
    // Results of Transact besides a server's code.
    static constexpr int32_t TRANSPORT_FAILED = -2;
    static constexpr int32_t BAD_REPLY = -5;
    static constexpr int32_t REPLY_INCOMPLETE = -6;
    static constexpr int32_t NO_BUFFER = -7;
    static constexpr int32_t UNDECODABLE = -8;

    // Replies are outside input: larger XML is refused before it is parsed.
    static constexpr size_t MAX_REPLY_XML_BYTES = size_t{64} << 20;

    // The header block of every message, each line ended by a blank, CR and LF.
    static const std::string HEADER_BLOCK;
    // The first protocol version's header block.
    static const std::string HEADER_BLOCK_V1;

    // The two versions of the protocol differ in how they read the server address, where they send and
    // how they name failures; everything else is one.
    enum class Protocol
    {
        Version1,
        Version2,
    };

    LinkBase(); // version 2
    explicit LinkBase(Protocol protocol);
    ~LinkBase();
    LinkBase(const LinkBase&) = delete;
    LinkBase& operator=(const LinkBase&) = delete;

    // Reads a server address into its parts; false, changing nothing, without one. Version 2 takes a ":"
    // in the host as the port and replaces a raw address by the provider's database host; version 1 keeps
    // the ":" in the host and replaces the host for providers 6 and 7.
    bool SetServerUrl(const std::string* url);

    // Posts the request and judges the reply: 0 for a success reply (or an error reply with code 0), the
    // server's code for an error reply (comment: its description when it has one), TRANSPORT_FAILED
    // (comment: the status comment, or empty; version 1 names the failure), BAD_REPLY or REPLY_INCOMPLETE.
    // The reply document is set whenever the reply parsed. Version 2 sends to the address's port, version
    // 1 plain requests to its one port.
    int32_t Transact(CProgressSink* progress, const std::string& request, XmlDocumentHolder& reply,
                     std::string& comment);

    // Makes the download buffer ready for size bytes (plus a zero after them); grows only.
    bool ReserveBinary(std::string& comment, size_t size, int32_t& result);
    // Decodes the last reply's Base64 text into the download buffer and empties the text.
    bool ReadBinary(std::string& comment, int32_t& result, const uint8_t*& data, int32_t& length);
    // Keeps the first 16 bytes of a download of length bytes and replaces the rest by its AES-128 ECB
    // decryption without padding; false, with the buffer unchanged, when that cannot be done.
    bool DecryptBinary(int32_t& length, const uint8_t* key);

    const ServerUrl& Server() const { return m_server; }
    const std::string& Scheme() const { return m_server.scheme; }
    const std::string& Host() const { return m_server.host; }
    const std::string& Path() const { return m_server.path; }
    // The address's port, else the scheme's (443 for "https" exactly as written, else 80).
    uint16_t Port() const;
    const std::string& SessionId() const { return m_sessionId; }
    const std::string& Base64Text() const { return m_base64; }
    const uint8_t* DownloadBuffer() const { return m_downloadBuffer.get(); }
    int32_t BufferCapacity() const { return m_bufferCapacity; }
    CHttpSession& Http() { return m_http; }

private:
    // How a version of the protocol sends and judges: its header block, its port, its comments.
    struct TransactForm
    {
        const std::string* headers;
        uint16_t port;
        std::string_view transportFailure; // empty: the status comment
        std::string_view noTypeId;
        std::string_view noCode;
        bool descriptionOrEmpty; // an error reply without a description leaves an empty comment
    };
    TransactForm Form() const;

protected:
    const Protocol m_protocol;
    std::unique_ptr<uint8_t[]> m_downloadBuffer;
    int32_t m_bufferCapacity = 0;
    std::string m_productId;
    std::string m_providerId;
    std::string m_providerName;
    std::string m_sessionId = "0";
    ServerUrl m_server;
    std::string m_base64;
    CHttpSession m_http;
};
