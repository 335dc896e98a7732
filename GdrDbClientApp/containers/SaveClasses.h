#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/com/Guid.h"
#include "platform/com/Unknown.h"

// The console save classes of the database-client library, reached through the class layer: each call
// reports its outcome in errorCode (0 success; may be null) and returns S_OK whenever it ran to its end,
// E_FAIL when memory ran out on the way. Texts are UTF-8; an output text is written only when produced.

class IPSP : public platform::com::IUnknown
{
public:
    static constexpr platform::com::Guid Iid =
        platform::com::MakeGuid("{DD9456B4-649D-4A71-BBEF-BB486EF82AAC}");
    using Base = platform::com::IUnknown;

    // Packs a save folder into destinationDirectory as the folder's name with ".QDP".
    virtual platform::com::HRESULT CreateSave(const std::string& sourceDirectory,
                                              const std::string& destinationDirectory, int32_t overwrite,
                                              int32_t corvane, int32_t* errorCode) = 0;
    // Restores a container into the folder, or into a new sub-folder named after the save.
    virtual platform::com::HRESULT RestoreSave(const std::string& saveFile,
                                               const std::string& destinationDirectory, int32_t overwrite,
                                               int32_t createFolder, int32_t* errorCode) = 0;
    // A container's info document, or a save folder's "_qdpinfo.dat".
    virtual platform::com::HRESULT GetSaveInfo(const std::string& saveFile, std::string* xmlInfo,
                                               int32_t* errorCode) = 0;
    // Replaces the container's info element with the first one of xmlInfo.
    virtual platform::com::HRESULT UpdateSaveInfo(const std::string& saveFile, const std::string& xmlInfo,
                                                  int32_t* errorCode) = 0;
    // Writes the folder's "_qdpinfo.dat" from its PARAM.SFO (or the defaults) and returns its text.
    virtual platform::com::HRESULT CreateXMLInfo(const std::string& sourceDirectory, std::string* xmlInfo,
                                                 int32_t* errorCode) = 0;
    // Packs a video and its companion files into destinationDirectory as the video's name with ".VIP".
    virtual platform::com::HRESULT CreateVideo(const std::string& videoFile,
                                               const std::string& destinationDirectory, int32_t overwrite,
                                               int32_t corvane, int32_t* errorCode) = 0;

protected:
    ~IPSP() = default;
};

// The PS3 and Wii interfaces: the first five methods of IPSP.
class IPS3 : public platform::com::IUnknown
{
public:
    static constexpr platform::com::Guid Iid =
        platform::com::MakeGuid("{33D8F7A0-2851-45A5-B609-4154E8A2928A}");
    using Base = platform::com::IUnknown;

    virtual platform::com::HRESULT CreateSave(const std::string& sourceDirectory,
                                              const std::string& destinationDirectory, int32_t overwrite,
                                              int32_t corvane, int32_t* errorCode) = 0;
    virtual platform::com::HRESULT RestoreSave(const std::string& saveFile,
                                               const std::string& destinationDirectory, int32_t overwrite,
                                               int32_t createFolder, int32_t* errorCode) = 0;
    virtual platform::com::HRESULT GetSaveInfo(const std::string& saveFile, std::string* xmlInfo,
                                               int32_t* errorCode) = 0;
    virtual platform::com::HRESULT UpdateSaveInfo(const std::string& saveFile, const std::string& xmlInfo,
                                                  int32_t* errorCode) = 0;
    virtual platform::com::HRESULT CreateXMLInfo(const std::string& sourceDirectory, std::string* xmlInfo,
                                                 int32_t* errorCode) = 0;

protected:
    ~IPS3() = default;
};

class IWII : public platform::com::IUnknown
{
public:
    static constexpr platform::com::Guid Iid =
        platform::com::MakeGuid("{7DE5C814-27A1-4141-9B93-22D80E00242D}");
    using Base = platform::com::IUnknown;

    virtual platform::com::HRESULT CreateSave(const std::string& sourceDirectory,
                                              const std::string& destinationDirectory, int32_t overwrite,
                                              int32_t corvane, int32_t* errorCode) = 0;
    virtual platform::com::HRESULT RestoreSave(const std::string& saveFile,
                                               const std::string& destinationDirectory, int32_t overwrite,
                                               int32_t createFolder, int32_t* errorCode) = 0;
    virtual platform::com::HRESULT GetSaveInfo(const std::string& saveFile, std::string* xmlInfo,
                                               int32_t* errorCode) = 0;
    virtual platform::com::HRESULT UpdateSaveInfo(const std::string& saveFile, const std::string& xmlInfo,
                                                  int32_t* errorCode) = 0;
    virtual platform::com::HRESULT CreateXMLInfo(const std::string& sourceDirectory, std::string* xmlInfo,
                                                 int32_t* errorCode) = 0;

protected:
    ~IWII() = default;
};

// What a list shows of a save: the attributes of the "qdp/info" element of the document GetSaveInfo hands
// out, each one present or not.
struct SaveInfoAttributes
{
    bool hasInfo = false; // the document has a "qdp/info" element
    std::optional<std::string> title;
    std::optional<std::string> name;
    std::optional<std::string> description;
};

// Served by every console save class beside its own interface: what a list shows of a save, taken from the
// one document the class loads, so that the caller does not load the document's text a second time.
class ISaveInfoAttributes : public platform::com::IUnknown
{
public:
    static constexpr platform::com::Guid Iid =
        platform::com::MakeGuid("{998ED6D6-D092-4C2A-94C7-522B5165E7FC}");
    using Base = platform::com::IUnknown;

    // Reads saveFile as GetSaveInfo does, with its error codes; `attributes` is written only on success.
    virtual platform::com::HRESULT GetSaveInfoAttributes(const std::string& saveFile,
                                                         SaveInfoAttributes* attributes,
                                                         int32_t* errorCode) = 0;

protected:
    ~ISaveInfoAttributes() = default;
};

inline constexpr platform::com::CLSID CLSID_PSP =
    platform::com::MakeGuid("{ACCFBD4E-609A-41FF-A42D-FEE15B2C2FFC}");
inline constexpr platform::com::CLSID CLSID_PS3 =
    platform::com::MakeGuid("{FBE5C80B-22BE-4234-B103-FD408C9CF676}");
inline constexpr platform::com::CLSID CLSID_WII =
    platform::com::MakeGuid("{AC749984-4150-4DDE-AF4B-A618AF397953}");
