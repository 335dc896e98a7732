#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "GdrDbClientApp/client/ProgressSink.h"
#include "platform/com/Guid.h"
#include "platform/com/Unknown.h"

// The online database client's classes, reached through the class layer. XML documents cross as their
// UTF-8 text; a pointer argument may be null where the caller leaves it out. Every operation reports
// through retCode (0 success, negative for failures on this side, other values passed on from the
// server's error replies) and retComment, and returns S_OK exactly when retCode is 0; missing
// out-parameters give E_FAIL before anything happens (SignoutUser of Link5: E_POINTER). An object serves
// one operation at a time; a second caller waits for the first.

class ILink2 : public platform::com::IUnknown
{
public:
    static constexpr platform::com::Guid Iid =
        platform::com::MakeGuid("{DE49DE27-3339-4A30-9A28-3841C91ABC53}");
    using Base = platform::com::IUnknown;

    // Stores provider name and id and the product id of the init document; no message.
    virtual platform::com::HRESULT Initialize(const std::string* xmlInitDetails, int32_t* retCode,
                                              std::string* retComment) = 0;
    // Adds productid, provider and componentVersion to the document's registration element (the caller's
    // text is updated) and registers; xmlRegResponse gets the reply's return element.
    virtual platform::com::HRESULT RegisterUser(std::string* xmlRegDetails, const std::string* serverUrl,
                                                int32_t* retCode, std::string* retComment,
                                                std::string* xmlRegResponse) = 0;
    // A null serverUrl keeps the address of the last call.
    virtual platform::com::HRESULT SigninUser(const std::string* xmlSigninDetails,
                                              const std::string* serverUrl, int32_t* retCode,
                                              std::string* retComment) = 0;
    // The search; xmlContent gets the reply's response element.
    virtual platform::com::HRESULT SynchronizeDbContent(const std::string* xmlSearch, int32_t* retCode,
                                                        std::string* retComment, std::string* xmlContent) = 0;
    virtual platform::com::HRESULT GetCheats(const std::string* xmlCheatIds, int32_t* retCode,
                                             std::string* retComment, std::string* xmlCheatData) = 0;
    // The save's bytes; progress (may be null) sees the reply's download.
    virtual platform::com::HRESULT GetSave(CProgressSink* progress, int32_t saveId, int32_t* retCode,
                                           std::string* retComment, std::vector<uint8_t>* saveBinary) = 0;
    // A list's bytes, decrypted when the server marks them encrypted.
    virtual platform::com::HRESULT GetRom(CProgressSink* progress, int32_t romId, int32_t* retCode,
                                          std::string* retComment, std::vector<uint8_t>* romBinary) = 0;
    virtual platform::com::HRESULT SubmitCheats(CProgressSink* progress, const std::string* xmlCheatData,
                                                int32_t* retCode, std::string* retComment) = 0;
    // Sends the document with the save's bytes in Base64 right after its first "</mdname>".
    virtual platform::com::HRESULT SubmitSave(CProgressSink* progress, const std::string* xmlSaveData,
                                              const uint8_t* saveData, int32_t saveDataLength,
                                              int32_t* retCode, std::string* retComment) = 0;
    // Ends the session; the session id is emptied whatever the server says.
    virtual platform::com::HRESULT SignoutUser(int32_t* retCode, std::string* retComment) = 0;

protected:
    ~ILink2() = default;
};

class ILink4 : public ILink2
{
public:
    static constexpr platform::com::Guid Iid =
        platform::com::MakeGuid("{E697D582-2CD0-4D77-BEC2-9B574AF18A88}");
    using Base = ILink2;

    // Seconds for every later request of the object; 0 leaves that time-out as it is. Always S_OK.
    virtual platform::com::HRESULT SetTimeouts(uint32_t connect, uint32_t send, uint32_t receive) = 0;

protected:
    ~ILink4() = default;
};

class ILink5 : public ILink4
{
public:
    static constexpr platform::com::Guid Iid =
        platform::com::MakeGuid("{87EE8ADF-5A22-4D29-960A-A2539E496016}");
    using Base = ILink4;

protected:
    ~ILink5() = default;
};

// The first protocol version's class, Link: the same conversation with older request documents. Differs
// from ILink2 in SubmitCheats and SubmitSave, which take the save's texts as arguments, and in that its
// documents carry no product id.
class ILink : public platform::com::IUnknown
{
public:
    static constexpr platform::com::Guid Iid =
        platform::com::MakeGuid("{FFB6000B-B606-4B7C-A10F-4A2381B20BF6}");
    using Base = platform::com::IUnknown;

    virtual platform::com::HRESULT Initialize(const std::string* xmlInitDetails, int32_t* retCode,
                                              std::string* retComment) = 0;
    // Adds provider to the document's registration element (the caller's text is updated).
    virtual platform::com::HRESULT RegisterUser(std::string* xmlRegDetails, const std::string* serverUrl,
                                                int32_t* retCode, std::string* retComment,
                                                std::string* xmlRegResponse) = 0;
    virtual platform::com::HRESULT SigninUser(const std::string* xmlSigninDetails,
                                              const std::string* serverUrl, int32_t* retCode,
                                              std::string* retComment) = 0;
    virtual platform::com::HRESULT SynchronizeDbContent(const std::string* xmlSearch, int32_t* retCode,
                                                        std::string* retComment, std::string* xmlContent) = 0;
    virtual platform::com::HRESULT GetCheats(const std::string* xmlCheatIds, int32_t* retCode,
                                             std::string* retComment, std::string* xmlCheatData) = 0;
    virtual platform::com::HRESULT GetSave(CProgressSink* progress, int32_t saveId, int32_t* retCode,
                                           std::string* retComment, std::vector<uint8_t>* saveBinary) = 0;
    virtual platform::com::HRESULT GetRom(CProgressSink* progress, int32_t romId, int32_t* retCode,
                                          std::string* retComment, std::vector<uint8_t>* romBinary) = 0;
    virtual platform::com::HRESULT SubmitCheats(const std::string& gameTitle, const std::string& region,
                                                const std::string& platform, const std::string& comments,
                                                const std::string& language, const std::string* xmlCheatData,
                                                int32_t* retCode, std::string* retComment) = 0;
    virtual platform::com::HRESULT SubmitSave(CProgressSink* progress, const std::string& gameTitle,
                                              const std::string& region, const std::string& platform,
                                              const std::string& comments, const std::string& language,
                                              const uint8_t* saveData, int32_t saveDataLength,
                                              int32_t* retCode, std::string* retComment) = 0;
    virtual platform::com::HRESULT SignoutUser(int32_t* retCode, std::string* retComment) = 0;

protected:
    ~ILink() = default;
};

inline constexpr platform::com::CLSID CLSID_Link =
    platform::com::MakeGuid("{DB2DF276-EC9C-457C-9CF3-CDB2154D7611}");
inline constexpr platform::com::CLSID CLSID_Link5 =
    platform::com::MakeGuid("{F6263E67-5579-490C-BC21-5B35247B1EAD}");
inline constexpr platform::com::CLSID CLSID_Link2 =
    platform::com::MakeGuid("{0945F09C-25DD-4614-8644-F3F46FD27B8D}");
