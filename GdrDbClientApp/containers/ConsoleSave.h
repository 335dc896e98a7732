#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "GdrDbClientApp/common/XmlHelpers.h"
#include "GdrDbClientApp/containers/ByteBuffer.h"
#include "GdrDbClientApp/containers/ContainerFormat.h"
#include "GdrDbClientApp/containers/ContainerProfile.h"
#include "GdrDbClientApp/containers/SaveClasses.h"

// The one design behind the three console save classes: packing a folder (or a video) into a container,
// restoring it, and reading or changing its info document. Each method sets errorCode as it goes (0 at
// the start) and may throw only when memory runs out; the class objects turn that into E_FAIL.
class CConsoleSave final
{
public:
    explicit CConsoleSave(const ContainerProfile& profile);

    void CreateSave(const std::string& sourceDirectory, const std::string& destinationDirectory,
                    bool overwrite, bool corvane, int32_t& errorCode);
    // False (the class then answers E_FAIL) when the video path has no separator or no extension.
    bool CreateVideo(const std::string& videoFile, const std::string& destinationDirectory, bool overwrite,
                     bool corvane, int32_t& errorCode);
    void RestoreSave(const std::string& saveFile, const std::string& destinationDirectory, bool overwrite,
                     bool createFolder, int32_t& errorCode);
    // xmlInfo is written only on success.
    void GetSaveInfo(const std::string& saveFile, std::string& xmlInfo, int32_t& errorCode);
    // The "qdp/info" attributes of the document GetSaveInfo hands out, from that one document; written
    // only on success.
    void GetSaveInfoAttributes(const std::string& saveFile, SaveInfoAttributes& attributes,
                               int32_t& errorCode);
    void UpdateSaveInfo(const std::string& saveFile, const std::string& xmlInfo, int32_t& errorCode);
    void CreateXMLInfo(const std::string& sourceDirectory, std::string& xmlInfo, int32_t& errorCode);

    const platform::xml::Document* InfoDocument() const { return m_info.get(); }
    const ContainerProfile& Profile() const { return m_profile; }

private:
    enum class Walk
    {
        SaveFolder, // every file of the folder
        Video,      // the video and every file of its base name beside it
    };

    void ResetInfoDocument();
    // The document GetSaveInfo hands out: the container's, which becomes the object's, or the save folder's
    // info file, held in `folderInfo`. Null, errorCode set, when there is none.
    const platform::xml::Document* LoadSaveInfo(const std::string& saveFile, XmlDocumentHolder& folderInfo,
                                                int32_t& errorCode);
    bool HasRoot() const;
    // Steps shared by CreateSave and CreateVideo once savename is known.
    void Pack(const std::string& sourceFolder, const std::string& savename, std::string_view extension,
              const std::string& destinationDirectory, bool overwrite, Walk walk,
              const std::string& videoBase, bool corvane, int32_t& errorCode);
    uint32_t PictureFor(std::string_view fileName, bool corvane) const;
    bool ListSourceFiles(uint64_t& total, const std::filesystem::path& folder, Walk walk,
                         std::string_view videoBase, bool corvane);
    bool PackFiles(uint64_t total, const std::filesystem::path& folder, CByteBuffer& data);
    bool PackOneFile(uint32_t pictureId, CByteBuffer& data, uint64_t limit, const std::filesystem::path& path,
                     bool& stored, uint32_t& offs, uint32_t& size, uint32_t& pack);
    bool WriteContainer(const std::filesystem::path& path, const CByteBuffer& data);
    bool PackInfo(CByteBuffer& info, uint32_t& n2);
    bool UnpackInfo(CByteBuffer& info, uint32_t n2);
    // Reading steps up to loading the info document; the data block only when asked for.
    int32_t ReadContainer(const std::filesystem::path& path, bool readData, CByteBuffer& data);
    // The same from the header on, for a container already open; closes it once the info block is read.
    int32_t ReadOpenContainer(containers::ContainerFile& file, const uint8_t header[containers::HEADER_SIZE],
                              bool readData, CByteBuffer& data);

    const ContainerProfile& m_profile;
    XmlDocumentHolder m_info;
    int32_t m_lastError = 0;
};
