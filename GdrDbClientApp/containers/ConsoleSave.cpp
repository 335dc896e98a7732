#include "GdrDbClientApp/containers/ConsoleSave.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <zlib.h>

#include "GdrDbClientApp/common/TextHelpers.h"
#include "GdrDbClientApp/containers/FileOps.h"
#include "GdrDbClientApp/containers/InfoDocument.h"
#include "GdrDbClientApp/containers/ParamSfo.h"
#include "GdrDbClientApp/containers/Pictures.h"
#include "platform/fs/Files.h"
#include "platform/text/Text.h"

using namespace containers;
using platform::xml::Node;

namespace
{

// The cipher counts in signed 32 bits, and the stored block carries up to 16 bytes of padding.
constexpr uint64_t MAX_DATA = static_cast<uint64_t>(INT32_MAX) - 16;
// Inflating one restored file goes to disk in pieces of this size, whatever the entry claims.
constexpr size_t INFLATE_PIECE = 1u << 20;

std::string StripOneSeparator(std::string text)
{
    if (!text.empty() && (text.back() == '\\' || text.back() == '/'))
        text.pop_back();
    return text;
}

bool IsInfoFileName(std::string_view name)
{
    return CompareNoCase(name, INFO_FILE_NAME) == 0;
}

std::filesystem::path Join(const std::string& folder, std::string_view name)
{
    return std::filesystem::path(folder + "/" + std::string(name));
}

// The container's path: the destination, then the save's folder name and the extension; a source without
// a separator gives the destination with the extension appended directly.
std::string ContainerPath(const std::string& destination, const std::string& savename,
                          std::string_view extension)
{
    if (savename.empty())
        return destination + std::string(extension);
    return destination + "/" + savename.substr(1) + std::string(extension);
}

// A stored savename is empty or one separator followed by one plain name.
bool IsUsableSavename(std::string_view savename)
{
    if (savename.empty())
        return true;
    return (savename[0] == '\\' || savename[0] == '/') && files::IsPlainName(savename.substr(1));
}

// The text without the characters an XML document cannot carry (C0 controls other than tab, LF and CR;
// U+FFFE and U+FFFF): with them the info file would never load again.
std::string WithoutNonXmlCharacters(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
            continue;
        if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE)
        {
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

// Inflates exactly `size` bytes from the stream into the writer, in pieces.
bool InflateTo(files::RestoreFolder::Writer& writer, const uint8_t* source, uint32_t pack, uint32_t size)
{
    z_stream z{};
    if (inflateInit2(&z, 15) != Z_OK)
        return false;
    std::vector<uint8_t> piece(std::min<size_t>(INFLATE_PIECE, std::max<uint32_t>(size, 1u)));
    z.next_in = const_cast<Bytef*>(source);
    z.avail_in = pack;
    uint64_t produced = 0;
    int rc = Z_OK;
    bool ok = true;
    while (ok && rc != Z_STREAM_END)
    {
        z.next_out = piece.data();
        z.avail_out = static_cast<uInt>(piece.size());
        rc = inflate(&z, Z_NO_FLUSH);
        const size_t got = piece.size() - z.avail_out;
        produced += got;
        if (rc != Z_OK && rc != Z_STREAM_END)
            ok = false;
        else if (produced > size)
            ok = false; // more than the entry says: not this entry's stream
        else if (got && !writer.Write(piece.data(), got))
            ok = false;
        else if (rc == Z_OK && got == 0 && z.avail_in == 0)
            ok = false; // the stream is cut short
    }
    inflateEnd(&z);
    return ok && produced == size;
}

} // namespace

CConsoleSave::CConsoleSave(const ContainerProfile& profile) : m_profile(profile)
{
    ResetInfoDocument();
}

void CConsoleSave::ResetInfoDocument()
{
    LoadXmlText(m_info, INFO_START_TEXT);
    m_lastError = 0;
}

bool CConsoleSave::HasRoot() const
{
    return m_info && m_info->DocumentElement();
}

void CConsoleSave::CreateSave(const std::string& sourceDirectory, const std::string& destinationDirectory,
                              bool overwrite, bool corvane, int32_t& errorCode)
{
    const std::string source = StripOneSeparator(sourceDirectory);
    ResetInfoDocument();
    errorCode = 0;
    if (!HasRoot())
    {
        errorCode = E_XML;
        return;
    }
    const size_t sep = FindLastSeparator(source);
    const std::string savename = sep == std::string::npos ? std::string() : source.substr(sep);
    Pack(source, savename, m_profile.extension, destinationDirectory, overwrite, Walk::SaveFolder,
         std::string(), corvane, errorCode);
}

bool CConsoleSave::CreateVideo(const std::string& videoFile, const std::string& destinationDirectory,
                               bool overwrite, bool corvane, int32_t& errorCode)
{
    ResetInfoDocument();
    errorCode = 0;
    if (!HasRoot())
    {
        errorCode = E_XML;
        return true;
    }
    const size_t sep = FindLastSeparator(videoFile);
    const size_t dot = videoFile.rfind('.');
    if (sep == std::string::npos || dot == std::string::npos || dot < sep)
        return false;
    const std::string folder = videoFile.substr(0, sep);
    const std::string savename = videoFile.substr(sep, dot - sep);
    const std::string base = videoFile.substr(sep + 1, dot - sep - 1);
    Pack(folder, savename, ".VIP", destinationDirectory, overwrite, Walk::Video, base, corvane, errorCode);
    return true;
}

void CConsoleSave::Pack(const std::string& sourceFolder, const std::string& savename,
                        std::string_view extension, const std::string& destinationDirectory, bool overwrite,
                        Walk walk, const std::string& videoBase, bool corvane, int32_t& errorCode)
{
    m_info->DocumentElement().SetAttribute("savename", savename);
    const std::string destination = StripOneSeparator(destinationDirectory);
    if (!PathExists(destination))
    {
        errorCode = E_NO_DESTINATION;
        return;
    }
    std::filesystem::path containerPath = ContainerPath(destination, savename, extension);
    // An existing container of the same name in another letter case is the same container.
    if (const auto existing =
            files::FindNameNoCase(containerPath.parent_path(), containerPath.filename().string()))
        containerPath = containerPath.parent_path() / *existing;
    if (!overwrite && PathExists(containerPath))
    {
        errorCode = E_EXISTS;
        return;
    }
    // A source of just one separator is the root, as "\\*.*" was the root of the current drive.
    const std::filesystem::path folder =
        sourceFolder.empty() ? std::filesystem::path("/") : std::filesystem::path(sourceFolder);
    uint64_t total = 0;
    if (!ListSourceFiles(total, folder, walk, videoBase, corvane))
    {
        errorCode = m_lastError;
        return;
    }
    CByteBuffer data;
    if (!PackFiles(total, folder, data))
    {
        errorCode = m_lastError;
        return;
    }
    if (!WriteContainer(containerPath, data))
        errorCode = m_lastError;
}

uint32_t CConsoleSave::PictureFor(std::string_view fileName, bool corvane) const
{
    for (const PictureRule& rule : m_profile.pictures)
        if (CompareNoCase(fileName, rule.fileName) == 0)
            return corvane ? rule.brandId : rule.plainId;
    return 0;
}

bool CConsoleSave::ListSourceFiles(uint64_t& total, const std::filesystem::path& folder, Walk walk,
                                   std::string_view videoBase, bool corvane)
{
    Node files = m_info->SelectSingleNode("/qdp/files");
    if (!files)
    {
        m_lastError = E_XML;
        return false;
    }
    // "base.*" matches the base name itself and every name that continues with a dot.
    const std::string pattern = walk == Walk::Video ? std::string(videoBase) + ".*" : std::string("*.*");
    std::error_code ec;
    const std::vector<platform::fs::Entry> entries = platform::fs::ListFolder(folder, pattern, ec);
    if (ec || entries.empty())
    {
        m_lastError = E_OPEN;
        return false;
    }
    total = 0;
    int32_t count = 0;
    for (const platform::fs::Entry& e : entries)
    {
        if (e.isFolder || e.name == "." || e.name == "..")
            continue;
        // The info document describes sizes in 32 bits.
        if (e.size > UINT32_MAX)
        {
            m_lastError = E_BUFFER;
            return false;
        }
        uint32_t size = static_cast<uint32_t>(e.size);
        const uint32_t picture = PictureFor(e.name, corvane);
        if (picture)
            size = GetPictureSize(picture);
        if (size == 0)
            continue;
        AddFileEntry(*m_info, files, e.name,
                     std::chrono::time_point_cast<std::chrono::microseconds>(e.times.creation), size,
                     picture);
        total += size;
        ++count;
    }
    if (total > MAX_DATA)
    {
        m_lastError = E_BUFFER;
        return false;
    }
    files.SetAttribute("filecount", std::to_string(count));
    files.SetAttribute("totalsize", std::to_string(static_cast<uint32_t>(total)));
    return true;
}

bool CConsoleSave::PackFiles(uint64_t total, const std::filesystem::path& folder, CByteBuffer& data)
{
    // Room for the padding lets the block be encrypted where it lies.
    if (total > MAX_DATA || !data.Allocate(total + 16))
    {
        m_lastError = E_BUFFER;
        return false;
    }
    for (Node file : m_info->SelectNodes("/qdp/files/file"))
    {
        const std::string name = file.GetAttribute("name").value_or(std::string());
        const std::filesystem::path path = folder / name;
        if (IsInfoFileName(name))
        {
            XmlDocumentHolder info;
            if (LoadXmlFile(path, info) && info->DocumentElement())
                m_info->DocumentElement().AppendChild(info->DocumentElement());
            continue;
        }
        uint32_t rscid = 0;
        ParseUnsigned32(file.GetAttribute("rscid").value_or("0"), rscid);
        bool stored = false;
        uint32_t offs = 0, size = 0, pack = 0;
        if (!PackOneFile(static_cast<uint16_t>(rscid), data, total, path, stored, offs, size, pack))
            return false;
        file.SetAttribute("offs", std::to_string(offs));
        file.SetAttribute("pack", std::to_string(pack));
        file.SetAttribute("type", stored ? "add" : "zip");
    }
    if (!EncryptBlock(data, DataKey(m_profile)))
    {
        m_lastError = E_BUFFER;
        return false;
    }
    return true;
}

bool CConsoleSave::PackOneFile(uint32_t pictureId, CByteBuffer& data, uint64_t limit,
                               const std::filesystem::path& path, bool& stored, uint32_t& offs,
                               uint32_t& size, uint32_t& pack)
{
    CByteBuffer bytes;
    const int32_t rc = pictureId ? LoadPicture(pictureId, bytes) : ReadWholeFile(path, bytes);
    if (rc != E_OK)
    {
        m_lastError = rc;
        return false;
    }
    offs = data.length;
    size = bytes.length;
    const uint64_t room = limit - data.length;
    // Deflating straight into the block gives the same bytes as a scratch area of the file's size would,
    // whenever the result fits at all.
    uint64_t packed = 0;
    if (DeflateBlock(bytes.data.get(), size, data.data.get() + data.length, std::min<uint64_t>(size, room),
                     packed))
    {
        pack = static_cast<uint32_t>(packed);
        stored = false;
    }
    else
    {
        if (size > room)
        {
            m_lastError = E_BUFFER;
            return false;
        }
        std::memcpy(data.data.get() + data.length, bytes.data.get(), size);
        pack = size;
        stored = true;
    }
    data.length += pack;
    return true;
}

bool CConsoleSave::PackInfo(CByteBuffer& info, uint32_t& n2)
{
    m_lastError = E_BUFFER;
    const std::string text = m_info->XmlUtf16Le();
    // A document holds names (control characters, U+FFFE) that its text cannot: a container whose info
    // does not load again could never be restored.
    XmlDocumentHolder check;
    if (!LoadXmlText(check, platform::text::FromUtf16Le(text)))
    {
        m_lastError = E_XML;
        return false;
    }
    check.reset();
    if (text.size() > UINT32_MAX || !info.Allocate(text.size()))
        return false;
    n2 = static_cast<uint32_t>(text.size());
    uint64_t packed = 0;
    if (!DeflateBlock(reinterpret_cast<const uint8_t*>(text.data()), text.size(), info.data.get(),
                      info.capacity, packed))
        return false;
    info.length = static_cast<uint32_t>(packed);
    if (!EncryptBlock(info, InfoKey(m_profile)))
        return false;
    // A reader takes at most N2 bytes of info block; a longer one could never be read back.
    return info.length <= n2;
}

bool CConsoleSave::WriteContainer(const std::filesystem::path& path, const CByteBuffer& data)
{
    CByteBuffer info;
    uint32_t n2 = 0;
    if (!PackInfo(info, n2))
        return false;
    HeaderFields fields;
    fields.n1 = data.length;
    fields.n2 = n2;
    fields.dataChecksum = XorChecksum(data);
    fields.infoChecksum = XorChecksum(info);
    CByteBuffer header;
    if (!BuildHeader(header, m_profile.tag, fields))
    {
        m_lastError = E_BUFFER;
        return false;
    }
    const std::span<const uint8_t> pieces[] = {
        {header.data.get(), header.length},
        {data.data.get(), data.length},
        {info.data.get(), info.length},
    };
    if (!files::ReplaceFile(path, pieces))
    {
        m_lastError = E_OPEN;
        return false;
    }
    return true;
}

bool CConsoleSave::UnpackInfo(CByteBuffer& info, uint32_t n2)
{
    if (DecryptBlock(info, InfoKey(m_profile)) < 0)
    {
        m_lastError = E_INFO_BLOCK;
        return false;
    }
    // No zlib stream inflates beyond this; a larger N2 is refused before it is allocated.
    if (uint64_t(n2) > uint64_t(info.length) * MAX_INFLATE_RATIO + 1024)
    {
        m_lastError = E_INFLATE;
        return false;
    }
    CByteBuffer text;
    uint64_t textLength = 0;
    if (!text.Allocate(n2) || !InflateBlock(info.data.get(), info.length, text.data.get(), n2, textLength))
    {
        m_lastError = E_INFLATE;
        return false;
    }
    info.Free();
    if (textLength % 2 != 0)
    {
        m_lastError = E_XML;
        return false;
    }
    const std::string utf8 = platform::text::FromUtf16Le(
        std::string_view(reinterpret_cast<const char*>(text.data.get()), textLength));
    text.Free();
    if (!LoadXmlText(m_info, utf8))
    {
        m_lastError = E_XML;
        return false;
    }
    return true;
}

int32_t CConsoleSave::ReadContainer(const std::filesystem::path& path, bool readData, CByteBuffer& data)
{
    ContainerFile file;
    uint8_t header[HEADER_SIZE];
    const int32_t rc = OpenContainer(path, file, header);
    if (rc != E_OK)
        return rc;
    return ReadOpenContainer(file, header, readData, data);
}

int32_t CConsoleSave::ReadOpenContainer(ContainerFile& file, const uint8_t header[HEADER_SIZE], bool readData,
                                        CByteBuffer& data)
{
    HeaderFields fields;
    int32_t rc = ParseHeader(header, m_profile.tag, fields);
    if (rc != E_OK)
        return rc;
    if (readData)
    {
        rc = ReadDataBlock(file, fields.n1, fields.dataChecksum, data);
        if (rc != E_OK)
            return rc;
    }
    CByteBuffer info;
    rc = ReadInfoBlock(file, fields.n1, fields.n2, fields.infoChecksum, info);
    if (rc != E_OK)
    {
        data.Free();
        return rc;
    }
    file.Close();
    if (!UnpackInfo(info, fields.n2))
    {
        data.Free();
        return m_lastError;
    }
    return E_OK;
}

namespace
{

// Where a restore writes: the destination itself, or a sub-folder of it named by the container.
struct RestoreTarget
{
    std::filesystem::path subFolder; // empty: the destination itself
    bool createSubFolder = false;
};

// Chooses the target without touching the disk; an error code when the container names no usable one.
int32_t ChooseRestoreTarget(const platform::xml::Document* info, const std::string& destination,
                            bool overwrite, bool createFolder, RestoreTarget& target)
{
    if (!createFolder)
        return E_OK;
    std::string savename;
    if (!SelectNodeText(info, "/qdp/@savename", savename) || !IsUsableSavename(savename))
        return E_NO_SAVENAME;
    if (savename.empty())
        return E_OK;
    const std::string name = savename.substr(1);
    const auto existing = files::FindNameNoCase(destination, name);
    if (existing && !overwrite)
        return E_EXISTS;
    target.subFolder = Join(destination, existing ? *existing : name);
    target.createSubFolder = !existing;
    return E_OK;
}

// Opens the target, making the sub-folder when it is new. An unopened destination is not an error here:
// every file then counts as not written.
int32_t OpenRestoreTarget(const RestoreTarget& target, const std::string& destination,
                          files::RestoreFolder& folder)
{
    if (target.subFolder.empty())
    {
        folder.Open(destination, true);
        return E_OK;
    }
    if (target.createSubFolder && ::mkdir(target.subFolder.c_str(), 0777) != 0)
        return E_CREATE_FOLDER;
    // A folder named by the container is never reached through a link.
    return folder.Open(target.subFolder, false) ? E_OK : E_CREATE_FOLDER;
}

// Writes one file entry of the info document from the decrypted data block; false when it could not.
bool RestoreFileEntry(files::RestoreFolder& folder, const Node& file, const CByteBuffer& data)
{
    const std::string name = file.GetAttribute("name").value_or(std::string());
    const auto offsText = file.GetAttribute("offs");
    const auto sizeText = file.GetAttribute("size");
    const auto packText = file.GetAttribute("pack");
    const auto type = file.GetAttribute("type");
    uint32_t offs = 0, size = 0, pack = 0;
    if (!offsText || !sizeText || !packText || !type || !ParseUnsigned32(*offsText, offs) ||
        !ParseUnsigned32(*sizeText, size) || !ParseUnsigned32(*packText, pack))
        return false;
    const bool storedAdd = *type == "add";
    // Every range is checked against the plaintext in 64 bits, and a stream is held to what zlib can
    // give, before anything is written.
    const uint64_t extent = uint64_t(offs) + (storedAdd ? size : pack);
    if (extent > data.length || (!storedAdd && uint64_t(size) > uint64_t(pack) * MAX_INFLATE_RATIO + 1024))
        return false;
    files::RestoreFolder::Writer writer = folder.Create(name);
    if (!writer.IsOpen())
        return false;
    const bool written = storedAdd ? writer.Write(data.data.get() + offs, size)
                                   : InflateTo(writer, data.data.get() + offs, pack, size);
    std::optional<files::FileTime> time;
    files::FileTime parsed;
    if (ParseFileDate(file.GetAttribute("date").value_or(std::string()), parsed))
        time = parsed;
    return written && writer.Commit(time);
}

// The folder's info file, from the first info element anywhere in the document; true when there is none.
bool RestoreInfoFile(files::RestoreFolder& folder, const platform::xml::Document& document)
{
    const Node infoElement = document.SelectSingleNode("//info");
    if (!infoElement)
        return true;
    XmlDocumentHolder info;
    if (!LoadXmlText(info, infoElement.Xml()))
        return false;
    const std::string bytes = info->Serialize(info->SaveEncoding());
    files::RestoreFolder::Writer writer = folder.Create(INFO_FILE_NAME);
    return writer.IsOpen() && writer.Write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) &&
           writer.Commit(std::nullopt);
}

} // namespace

void CConsoleSave::RestoreSave(const std::string& saveFile, const std::string& destinationDirectory,
                               bool overwrite, bool createFolder, int32_t& errorCode)
{
    CByteBuffer data;
    errorCode = ReadContainer(saveFile, true, data);
    if (errorCode != E_OK)
        return;
    if (!PathExists(destinationDirectory))
    {
        errorCode = E_NO_DESTINATION;
        return;
    }
    RestoreTarget target;
    errorCode = ChooseRestoreTarget(m_info.get(), destinationDirectory, overwrite, createFolder, target);
    if (errorCode != E_OK)
        return;
    // The data block is checked before anything, even the sub-folder, is made.
    if (DecryptBlock(data, DataKey(m_profile)) < 0)
    {
        errorCode = E_DATA_BLOCK;
        return;
    }
    files::RestoreFolder folder;
    errorCode = OpenRestoreTarget(target, destinationDirectory, folder);
    if (errorCode != E_OK)
        return;

    // A destination that did not open writes nothing, and every file counts as not written.
    bool failed = !folder.IsOpen();
    if (folder.IsOpen())
    {
        for (const Node& file : m_info->SelectNodes("/qdp/files/file"))
        {
            // The info file comes back from the info element below, never as a file of its own.
            if (!IsInfoFileName(file.GetAttribute("name").value_or(std::string())) &&
                !RestoreFileEntry(folder, file, data))
                failed = true;
        }
        data.Free();
        if (!RestoreInfoFile(folder, *m_info))
            failed = true;
    }
    if (failed)
        errorCode = E_FILES_NOT_WRITTEN;
}

const platform::xml::Document* CConsoleSave::LoadSaveInfo(const std::string& saveFile,
                                                          XmlDocumentHolder& folderInfo, int32_t& errorCode)
{
    ContainerFile file;
    uint8_t header[HEADER_SIZE];
    const int32_t opened = OpenContainer(saveFile, file, header);
    if (opened == E_OPEN)
    {
        // Not a file: a save folder, described by its info file.
        if (!LoadXmlFile(files::ResolveNoCase(saveFile, INFO_FILE_NAME), folderInfo))
        {
            errorCode = E_OPEN;
            return nullptr;
        }
        return folderInfo.get();
    }
    // The container is read through the one open that told it from a folder.
    CByteBuffer none;
    errorCode = opened != E_OK ? opened : ReadOpenContainer(file, header, false, none);
    return errorCode == E_OK ? m_info.get() : nullptr;
}

void CConsoleSave::GetSaveInfo(const std::string& saveFile, std::string& xmlInfo, int32_t& errorCode)
{
    errorCode = 0;
    XmlDocumentHolder folderInfo;
    if (const platform::xml::Document* document = LoadSaveInfo(saveFile, folderInfo, errorCode))
        xmlInfo = document->Xml();
}

void CConsoleSave::GetSaveInfoAttributes(const std::string& saveFile, SaveInfoAttributes& attributes,
                                         int32_t& errorCode)
{
    errorCode = 0;
    XmlDocumentHolder folderInfo;
    const platform::xml::Document* document = LoadSaveInfo(saveFile, folderInfo, errorCode);
    if (!document)
        return;
    const Node info = document->SelectSingleNode("qdp/info");
    attributes.hasInfo = static_cast<bool>(info);
    if (info)
    {
        attributes.title = info.GetAttribute("title");
        attributes.name = info.GetAttribute("name");
        attributes.description = info.GetAttribute("description");
    }
}

void CConsoleSave::UpdateSaveInfo(const std::string& saveFile, const std::string& xmlInfo, int32_t& errorCode)
{
    errorCode = 0;
    CByteBuffer data;
    const int32_t rc = ReadContainer(saveFile, true, data);
    if (rc != E_OK)
    {
        errorCode = rc;
        return;
    }
    XmlDocumentHolder update;
    if (!LoadXmlText(update, xmlInfo))
    {
        errorCode = E_XML;
        return;
    }
    const Node newInfo = update->SelectSingleNode("//info");
    if (newInfo)
    {
        Node oldInfo = m_info->SelectSingleNode("//info");
        Node root = m_info->DocumentElement();
        if (oldInfo)
            oldInfo.Parent().ReplaceChild(m_info->ImportNode(newInfo), oldInfo);
        else if (root)
            root.AppendChild(newInfo);
    }
    if (!WriteContainer(saveFile, data))
        errorCode = m_lastError;
}

void CConsoleSave::CreateXMLInfo(const std::string& sourceDirectory, std::string& xmlInfo, int32_t& errorCode)
{
    errorCode = 0;
    CParamSfo::Value values[3] = {std::string(m_profile.defaultTitle), std::string(m_profile.defaultName),
                                  std::string()};
    const std::string folder = StripOneSeparator(sourceDirectory);
    const std::filesystem::path folderPath =
        folder.empty() ? std::filesystem::path("/") : std::filesystem::path(folder);
    const std::filesystem::path sfoPath = files::ResolveNoCase(folderPath, "PARAM.SFO");
    const std::filesystem::path infoPath = files::ResolveNoCase(folderPath, INFO_FILE_NAME);

    CParamSfo sfo;
    if (sfo.Load(sfoPath))
    {
        const std::string_view keys[3] = {m_profile.titleKey, m_profile.nameKey, m_profile.descriptionKey};
        for (int i = 0; i < 3; ++i)
            sfo.GetValue(std::string(keys[i]).c_str(), values[i]);
    }
    XmlDocumentHolder doc;
    if (!LoadXmlText(doc, "<info/>") || !doc->DocumentElement())
    {
        errorCode = E_BUFFER;
        return;
    }
    const char* names[3] = {"title", "name", "description"};
    Node root = doc->DocumentElement();
    for (int i = 0; i < 3; ++i)
    {
        std::string text;
        if (const auto* s = std::get_if<std::string>(&values[i]))
            text = *s;
        else if (const auto* n = std::get_if<uint32_t>(&values[i]))
            text = std::to_string(*n);
        // Raw bytes have no text form: the attribute stays empty.
        root.SetAttribute(names[i], WithoutNonXmlCharacters(text));
    }
    if (doc->Save(infoPath))
        errorCode = E_SAVE_INFO_FILE;
    xmlInfo = doc->Xml();
}
