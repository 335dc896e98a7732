/*
 * Packs console saves and videos into containers, restores, compares and relabels them through the
 * IPSP and IWII classes, and makes library groups with their group file. Outside the save data
 * view, the methods that pack a save or restore a Wii save copy the item as it is. A class object
 * serves one call and reports through an error number, which ShowContainerError stores and shows.
 * What the bool result means differs between the methods, so check it in each before relying on
 * it.
 */
#include "app/devicemedia/MediaCopy.h"

#include <cstdio>
#include <map>
#include <system_error>

#include "GdrDbClientApp/containers/SaveClasses.h"
#include "app/devicemedia/FileNames.h"
#include "app/devicemedia/Folders.h"
#include "app/devicemedia/SfiFile.h"
#include "platform/com/Com.h"
#include "platform/text/Text.h"
#include "platform/xml/Document.h"

namespace
{

namespace stdfs = std::filesystem;

// One console save class for one call, with the class layer initialised around it. The two trace lines go
// to the standard output before each call, as they always have.
template <class I> class ContainerClass final
{
public:
    // A failed creation leaves m_object empty and throws nothing, so each user tests the object
    // before its first call through ->.
    explicit ContainerClass(const platform::com::CLSID& clsid)
    {
        if (platform::com::FAILED(platform::com::CreateInstance(clsid, m_object)))
        {
            std::fputs("Failed to create instance.\n", stdout);
            return;
        }
        std::fputs("PSP Creation program.\n", stdout);
        std::fputs("=====================\n\n", stdout);
        // Flushed so that the lines are out before the class call starts, even when the output is
        // a buffered pipe.
        std::fflush(stdout);
    }
    I* operator->() const { return m_object.Get(); }
    explicit operator bool() const { return static_cast<bool>(m_object); }

private:
    // The order of these two fields matters: the scope is built before the object and destroyed
    // after it, so the object is released while the class layer is still up.
    platform::com::InitScope m_com;
    platform::com::ComPtr<I> m_object;
};

using platform::xml::EscapeAttribute;

std::string WithoutExtension4(const std::string& name)
{
    // Cuts four characters whatever they are: "GAME.qdw" gives "GAME". A shorter name gives an
    // empty text, as the unsigned subtraction would wrap.
    return name.size() < 4 ? std::string() : name.substr(0, name.size() - 4);
}

} // namespace

void CMediaCopy::ShowContainerError(int32_t error, TextKey prefix, bool withPrefix)
{
    // Stored first and then shown from the stored text, so the last error can still be read after
    // the message is closed. The prefix is used only with withPrefix.
    m_media.SetLastContainerError(" " + Text(TextKey::PSPErrorNo) + std::to_string(error));
    m_host.ShowMessage((withPrefix ? Text(prefix) : std::string()) + m_media.Info().m_lastContainerError);
}

bool CMediaCopy::CreatePSPSave(const std::string& item, const std::string& groupFolder, bool move,
                               bool skipGroupCheck)
{
    if (!skipGroupCheck && !m_media.GroupAccepts(item, groupFolder))
    {
        m_host.ShowMessage(Text(TextKey::PSPSaveIsNotCompatibleFolder));
        return false;
    }
    // With no device view there is nothing to do, which counts as success here; CreateWiiSave
    // answers false in the same case.
    if (m_media.Device().m_deviceView.empty())
        return true;
    // Containers are made only in the save data view; in the others the item is copied unchanged,
    // and this is where move counts.
    if (!InView(MediaKind::SaveData))
    {
        CopyFileWithProgress(item, groupFolder, move);
        return true;
    }
    const std::string name = LastComponent(item);
    // The container is expected under the item's own name: item "GAME" is looked for as
    // "GAME.qdp". The user is asked only when it exists, and No leaves it as it is and returns
    // true.
    if (PathExists(groupFolder + "/" + name + ".qdp") &&
        !m_host.AskYesNo(name + ".qdp  " + Text(TextKey::PSPFileAlreadyExists)))
        return true;
    const std::string text = Text(TextKey::PSPCopying) + " " + name;
    m_host.ProgressStatus(text);
    m_host.ProgressLabel(text);
    m_host.ProgressShow();
    m_host.ProgressNext();
    ContainerClass<IPSP> psp(CLSID_PSP);
    if (!psp)
        return false;
    int32_t error = 0;
    psp->CreateSave(platform::fs::MatchCase(item).string(), platform::fs::MatchCase(groupFolder).string(), 1,
                    0, &error);
    // The user has seen the error number by now; true says that the call was made, not that a
    // container was written.
    if (error != 0)
        ShowContainerError(error, TextKey::PSPErrorNo, false);
    return true;
}

bool CMediaCopy::CreateWiiSave(const std::string& saveFolder, const std::string& groupFolder, bool move,
                               bool skipGroupCheck)
{
    if (!skipGroupCheck && !m_media.GroupAccepts(saveFolder, groupFolder))
    {
        m_host.ShowMessage(Text(TextKey::PSPSaveIsNotCompatibleFolder));
        return false;
    }
    // In this method true is kept for a container written without an error. A missing view, a
    // plain copy, a No to the question and a failed call all give false.
    if (m_media.Device().m_deviceView.empty())
        return false;
    if (!InView(MediaKind::SaveData))
    {
        CopyFileWithProgress(saveFolder, groupFolder, move);
        return false;
    }
    const std::string name = LastComponent(saveFolder);
    if (PathExists(groupFolder + "/" + name + ".qdw") &&
        !m_host.AskYesNo(name + ".qdw  " + Text(TextKey::PSPFileAlreadyExists)))
        return false;
    const std::string text = Text(TextKey::PSPCopying) + " " + name;
    m_host.ProgressStatus(text);
    m_host.ProgressLabel(text);
    m_host.ProgressShow();
    m_host.ProgressNext();
    ContainerClass<IWII> wii(CLSID_WII);
    if (!wii)
        return false;
    int32_t error = 0;
    wii->CreateSave(platform::fs::MatchCase(saveFolder).string(),
                    platform::fs::MatchCase(groupFolder).string(), 1, 0, &error);
    if (error != 0)
    {
        ShowContainerError(error, TextKey::PSPErrorNo, false);
        return false;
    }
    return true;
}

bool CMediaCopy::CopyWiiSaveToPC(const std::string& saveFolder, const std::string& groupFolder, bool move)
{
    // Only a game that is not known leads to the question about its name; a known one goes
    // straight to packing.
    if (!m_media.IsKnownWiiGame(saveFolder))
    {
        const std::string title = m_media.Info().m_infoTitle;
        if (m_host.AskYesNo("\"" + title + "\" " + Text(TextKey::RenameDefaultWiiFile)))
        {
            const std::string name = m_copyHost.AskSaveName(title);
            // The info file is built again only for a really different name: "my save" for "My
            // Save" counts as unchanged. It has to happen before CreateWiiSave, which packs the
            // folder.
            if (!platform::text::EqualsNoCase(name, title))
                m_media.BuildWiiSaveInfo(saveFolder, saveFolder + "//_qdpinfo.dat", name, true);
        }
    }
    return CreateWiiSave(saveFolder, groupFolder, move, false);
}

bool CMediaCopy::ContainerHoldsFolder(const std::string& container, const std::string& saveFolder)
{
    ContainerClass<IWII> wii(CLSID_WII);
    if (!wii)
        return false;
    std::string xml;
    int32_t error = 0;
    // The container describes its content as XML. Only names and sizes from that list are compared
    // with the folder, not the bytes of the files.
    wii->GetSaveInfo(platform::fs::MatchCase(container).string(), &xml, &error);
    platform::xml::Document doc;
    if (error != 0 || !doc.LoadXml(xml))
        return false;
    std::map<std::string, std::string> packed;
    // Names are lowered here and in the lookup below, so case makes no difference. An entry
    // without a name is passed over, and a missing size is stored as an empty text, which equals
    // no number.
    for (const platform::xml::Node& file : doc.SelectNodes("/qdp/files/file"))
        if (const auto name = file.GetAttribute("name"))
            packed[platform::text::ToLowerAscii(*name)] = file.GetAttribute("size").value_or("");
    // Empty files are never packed; every other file of the folder must be there with its size.
    std::error_code ec;
    const std::vector<platform::fs::Entry> entries =
        platform::fs::ListFolder(platform::fs::MatchCase(saveFolder), ec);
    // Without this test a folder that cannot be read would look empty, pass the loop and be
    // reported as held.
    if (ec)
        return false;
    for (const platform::fs::Entry& e : entries)
    {
        if (e.isFolder || e.size == 0)
            continue;
        const auto it = packed.find(platform::text::ToLowerAscii(e.name));
        // Sizes are compared as decimal text, so a file of 1024 bytes needs exactly "1024". Files
        // that are only in the container do not matter.
        if (it == packed.end() || it->second != std::to_string(e.size))
            return false;
    }
    return true;
}

bool CMediaCopy::RestoreWiiSaveToDevice(const std::string& container, const std::string& cardFolder)
{
    RestoreWiiSave(container, cardFolder);
    return true;
}

bool CMediaCopy::RestoreWiiSave(const std::string& container, const std::string& destinationFolder)
{
    if (m_media.Device().m_deviceView.empty())
        return true;
    const std::string file = LastComponent(container);
    const std::string base = WithoutExtension4(file);
    // The name is appended directly, so destinationFolder must end in a separator: "/card/" and
    // GAME.qdw look for "/card/GAME".
    if (FolderExists(destinationFolder + base) &&
        !m_host.AskYesNo(base + " " + Text(TextKey::PSPFileAlreadyExists)))
        return true;
    const std::string text = Text(TextKey::PSPCopying) + " " + file;
    m_host.ProgressStatus(text);
    m_host.ProgressLabel(text);
    m_host.ProgressShow();
    m_host.ProgressNext();
    if (InView(MediaKind::SaveData))
    {
        ContainerClass<IWII> wii(CLSID_WII);
        if (!wii)
            return false;
        int32_t error = 0;
        wii->RestoreSave(platform::fs::MatchCase(container).string(),
                         platform::fs::MatchCase(destinationFolder).string(), 1, 1, &error);
        if (error != 0)
            ShowContainerError(error, TextKey::PSPCommsObjectFailed, true);
        return true;
    }
    // Space is checked only for the plain copy. The progress display is already open at this
    // point, so it has to be closed on this way out.
    if (!m_media.CheckDeviceSpace(container))
    {
        m_host.ShowMessage(Text(TextKey::PSPMemoryStickFull));
        m_host.ProgressClose();
        return true;
    }
    CopyFileWithProgress(container, destinationFolder, false);
    return true;
}

bool CMediaCopy::RestorePSPSaveToFolder(const std::string& folder, const std::string& container)
{
    // Unlike RestoreWiiSave, this goes straight to the class: no view test, no question about an
    // existing save and no progress display.
    ContainerClass<IPSP> psp(CLSID_PSP);
    if (!psp)
        return false;
    int32_t error = 0;
    psp->RestoreSave(platform::fs::MatchCase(container).string(), platform::fs::MatchCase(folder).string(), 1,
                     0, &error);
    if (error != 0)
        ShowContainerError(error, TextKey::PSPCommsObjectFailedVideo, true);
    return true;
}

bool CMediaCopy::CreatePSPVideo(const std::string& videoFile)
{
    const size_t slash = videoFile.find_last_of("/\\");
    if (slash == std::string::npos)
        return false;
    // The container class gets the video's own folder as its target, which is why a name without a
    // folder is refused above.
    const std::string folder = videoFile.substr(0, slash);
    ContainerClass<IPSP> psp(CLSID_PSP);
    if (!psp)
        return false;
    int32_t error = 0;
    psp->CreateVideo(platform::fs::MatchCase(videoFile).string(), platform::fs::MatchCase(folder).string(), 1,
                     0, &error);
    if (error != 0)
        ShowContainerError(error, TextKey::PSPCommsObjectFailedVideo, true);
    return true;
}

std::string CMediaCopy::BuildUpdateInfoText(const std::string& title, const std::string& name,
                                            const std::string& description)
{
    // Each value is escaped because a quote or an ampersand typed by the user would otherwise end
    // the attribute or make the XML invalid. The blank before the first equals sign is allowed in
    // XML.
    return "<info title =\"" + EscapeAttribute(title) + "\" name=\"" + EscapeAttribute(name) +
           "\" description=\"" + EscapeAttribute(description) + "\"/>";
}

bool CMediaCopy::UpdateWiiSaveInfoCall(const std::string& container, const std::string& title,
                                       const std::string& name, const std::string& description)
{
    ContainerClass<IWII> wii(CLSID_WII);
    if (!wii)
        return false;
    int32_t error = 0;
    wii->UpdateSaveInfo(platform::fs::MatchCase(container).string(),
                        BuildUpdateInfoText(title, name, description), &error);
    if (error != 0)
    {
        ShowContainerError(error, TextKey::PSPInfoDatUpdateFailed, true);
        return false;
    }
    return true;
}

bool CMediaCopy::UpdateWiiSaveInfo(const std::string& container, const std::string& title,
                                   const std::string& name, const std::string& description)
{
    return UpdateWiiSaveInfoCall(container, title, name, description);
}

bool CMediaCopy::WriteSfiFile(const std::string& folder, const std::string& groupName,
                              const std::string& typeText)
{
    // The leading :: picks the free function; without it the name would find this member, which
    // takes other arguments. A failed write is told to the user, and the result stays true.
    if (!::WriteSfiFile(platform::fs::MatchCase(stdfs::path(folder) / (groupName + ".sfi")), typeText))
        m_host.ShowMessage(Text(TextKey::PSPSFIFileFailed));
    return true;
}

bool CMediaCopy::CreateTypedGroup(const std::string& name, const std::string& typeText)
{
    // Joined without a separator, so LibraryFolder() has to end in one.
    const std::string folder = LibraryFolder() + name;
    std::error_code ec;
    stdfs::create_directory(platform::fs::MatchCase(folder), ec);
    // Asks whether the folder is there, not whether it was just made, so a folder that already
    // exists is accepted.
    if (!stdfs::is_directory(platform::fs::MatchCase(folder), ec))
    {
        m_host.ShowMessage(Text(TextKey::FailedToCreateFolder));
        return false;
    }
    // The group file carries the name of its folder: group "Trip" gets Trip/Trip.sfi. If it cannot
    // be written, the folder stays behind and the result is false.
    if (!::WriteSfiFile(platform::fs::MatchCase(stdfs::path(folder) / (name + ".sfi")), typeText))
    {
        m_host.ShowMessage(Text(TextKey::PSPSFIFileFailed));
        return false;
    }
    return true;
}
