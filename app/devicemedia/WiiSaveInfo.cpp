/*
 * Reads and writes the title, name and description of Wii saves and fills the details rows from
 * them. A container is read through the console save class; a folder is read from its
 * _qdpinfo.dat, or from XML the class makes when that file does not exist. Both ways end in
 * ReadInfoAttributes, which needs all three values. CWiiSaveClass creates the class on demand, and
 * ReadContainerInfo borrows the scan's instance when there is one. BuildWiiSaveInfo goes the other
 * way and writes the info file with a new title.
 */
#include "app/devicemedia/DeviceMedia.h"

#include <ctime>
#include <system_error>

#include "app/devicemedia/Folders.h"
#include "app/devicemedia/WiiSaveClass.h"
#include "platform/fs/Files.h"
#include "platform/text/Text.h"
#include "platform/xml/Document.h"

namespace
{

using platform::xml::EscapeAttribute;

// Title, name and description, each through the code page; stops at the first one that is missing.
bool ReadInfoAttributes(const SaveInfoAttributes& stored, std::string& title, std::string& name,
                        std::string& description)
{
    for (auto [value, field] :
         {std::pair{&stored.title, &title}, {&stored.name, &name}, {&stored.description, &description}})
    {
        // Tests whether the attribute exists, not whether it has text: an empty value passes. When
        // the name is missing, the title has already been stored and the description is left as it
        // was.
        if (!*value)
            return false;
        *field = platform::text::ThroughAnsi(**value);
    }
    return true;
}

// The same of the first "info" element.
bool ReadInfoAttributes(const platform::xml::Node& info, std::string& title, std::string& name,
                        std::string& description)
{
    // Puts the element's attributes into the structure the save class fills, with hasInfo true, so
    // both sources share one conversion.
    return ReadInfoAttributes(
        {true, info.GetAttribute("title"), info.GetAttribute("name"), info.GetAttribute("description")},
        title, name, description);
}

std::string DateText(const std::string& label, platform::fs::TimePoint time)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&t, &local);
    // The time is local. tm_year counts from 1900 and tm_mon from 0, so 111 and 2 print as 2011/3;
    // month and day are not padded, the clock fields are.
    return label + platform::text::Format(" %d/%d/%d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                                          local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

} // namespace

IWII* CWiiSaveClass::Get()
{
    // The attributes interface is requested only from a class that was created. Should that
    // request fail, Get still gives the class while Attributes gives null.
    if (!m_asked && platform::com::SUCCEEDED(platform::com::CreateInstance(CLSID_WII, m_wii)))
        m_wii->QueryInterface(ISaveInfoAttributes::Iid, m_attributes.PutVoid());
    // Set after a failure too, so a class that cannot be created is not tried again on each call.
    m_asked = true;
    return m_wii.Get();
}

// Get runs first because it fills m_attributes. The pointer belongs to this object and must not be
// used after it is gone.
ISaveInfoAttributes* CWiiSaveClass::Attributes()
{
    Get();
    return m_attributes.Get();
}

// Gives -1 without the save class, 0 when the container gives no complete information and 1 when
// all three values were read. The old values are cleared first, so a failed read does not show
// another container's texts.
int CDeviceMedia::ReadContainerInfo(const std::string& container)
{
    m_info.m_containerTitle.clear();
    m_info.m_containerName.clear();
    m_info.m_containerDescription.clear();
    // Creates no class unless it is asked, so it costs no class creation during a scan. It is
    // declared at function level because the pointer taken from it is used to the end.
    CWiiSaveClass own;
    ISaveInfoAttributes* wii = (m_scanSaveClass ? *m_scanSaveClass : own).Attributes();
    if (!wii)
        return -1;
    // The class hands over what it read of the one document it loaded, not the document's text.
    SaveInfoAttributes read;
    int32_t error = 0;
    // A failed call without an error number ends silently. A number other than zero is reported
    // whatever the call returned.
    if (platform::com::FAILED(wii->GetSaveInfoAttributes(container, &read, &error)) && error == 0)
        return 0;
    if (error != 0)
    {
        m_info.m_lastContainerError = " " + Text(TextKey::PSPErrorNo) + std::to_string(error);
        m_host.ShowMessage(Text(TextKey::PSPInfoDatUpdateFailed) + m_info.m_lastContainerError);
        return 0;
    }
    if (!read.hasInfo)
    {
        m_host.ShowMessage(Text(TextKey::PSPGameSaveDataNoPresent) + container);
        return 0;
    }
    return ReadInfoAttributes(read, m_info.m_containerTitle, m_info.m_containerName,
                              m_info.m_containerDescription)
               ? 1
               : 0;
}

// Only a missing save class counts as a failure here; a container that could not be read still
// gives 1.
int CDeviceMedia::GetWiiSaveInfo(const std::string& container)
{
    return ReadContainerInfo(container) < 0 ? -1 : 1;
}

int CDeviceMedia::CreateWiiSaveInfo(const std::string& folder)
{
    m_details.m_descRows.clear();
    // Announced while the rows are empty, so an early return below leaves no rows of the previous
    // save; the call at the end announces the filled list.
    m_host.DetailsChanged(1033);
    const std::string infoPath = folder + "/_qdpinfo.dat";
    platform::xml::Document doc;
    // An existing info file is preferred, and the save class is then not created at all. XML made
    // by the class is used from memory and is not written to the folder here.
    if (!PathExists(infoPath))
    {
        CWiiSaveClass saveClass;
        IWII* wii = saveClass.Get();
        if (!wii)
            return -1;
        std::string xml;
        int32_t error = 0;
        wii->CreateXMLInfo(platform::fs::MatchCase(folder).string(), &xml, &error);
        if (error != 0)
        {
            m_info.m_lastContainerError = " " + Text(TextKey::PSPErrorNo) + std::to_string(error);
            m_host.ShowMessage(Text(TextKey::PSPInfoDatUpdateFailed) + m_info.m_lastContainerError);
            return 0;
        }
        CreateXmlDocument(doc, &xml);
    }
    else if (!doc.Load(platform::fs::MatchCase(infoPath)))
    {
        return 0;
    }
    const std::vector<platform::xml::Node> infos = doc.GetElementsByTagName("info");
    if (infos.empty() ||
        !ReadInfoAttributes(infos.front(), m_info.m_infoTitle, m_info.m_infoName, m_info.m_infoDescription))
    {
        m_host.ShowMessage(Text(TextKey::PSPGameSaveDataNoPresent) + infoPath);
        return 0;
    }

    std::vector<std::string>& rows = m_details.m_descRows;
    rows.push_back(Text(TextKey::GameName) + ": " + m_info.m_infoName);
    const std::string& title = m_info.m_infoTitle;
    // The last four characters of the title are dropped, so SAVE.dat shows as SAVE; a title of
    // four or fewer gives an empty value.
    rows.push_back(Text(TextKey::PSPFolderName) + " " +
                   (title.size() > 4 ? title.substr(0, title.size() - 4) : ""));
    if (!m_info.m_infoDescription.empty())
    {
        // The label goes in before wrapping so that the first row's width includes it. The stored
        // description keeps the label as well.
        m_info.m_infoDescription = Text(TextKey::Description) + " " + m_info.m_infoDescription;
        for (std::string& row : WrapDescription(m_info.m_infoDescription, WrapWidth(1033)))
            rows.push_back(std::move(row));
    }
    if (const auto times = platform::fs::GetFileTimes(platform::fs::MatchCase(folder)))
    {
        // Whole kilobytes, rounded down: 2047 bytes show as 1 KB.
        rows.push_back(Text(TextKey::ApplicationSize) +
                       platform::text::Format(" %llu KB",
                                              static_cast<unsigned long long>(GetFolderSize(folder) / 1024)));
        rows.push_back(DateText(Text(TextKey::Created), times->creation));
        rows.push_back(DateText(Text(TextKey::LastModified), times->lastWrite));
    }
    else
    {
        // Three empty rows stand in for size, creation and last write, so the number of rows does
        // not depend on the times being readable.
        rows.insert(rows.end(), 3, std::string());
    }
    m_host.DetailsChanged(1033);
    return 1;
}

// Only the title is new: name and description come from the existing file, or stay empty when
// there is none. A file that cannot be loaded fails silently; reportMissing governs only the
// message for missing attributes.
bool CDeviceMedia::BuildWiiSaveInfo(const std::string&, const std::string& infoPath, const std::string& title,
                                    bool infoExists, bool reportMissing)
{
    std::string name;
    std::string description;
    const std::filesystem::path path = platform::fs::MatchCase(infoPath);
    if (infoExists)
    {
        platform::xml::Document doc;
        if (!doc.Load(path))
            return false;
        const std::vector<platform::xml::Node> infos = doc.GetElementsByTagName("info");
        const std::optional<std::string> storedName =
            infos.empty() ? std::nullopt : infos.front().GetAttribute("name");
        const std::optional<std::string> storedDescription =
            infos.empty() ? std::nullopt : infos.front().GetAttribute("description");
        // Both values must be present, though they may be empty. Returning here, before the write,
        // leaves the existing file as it was.
        if (!storedName || !storedDescription)
        {
            if (reportMissing)
                m_host.ShowMessage(Text(TextKey::PSPGameSaveDataNoPresent) + infoPath);
            return false;
        }
        // Kept as stored: a rewrite never narrows them to the code page.
        name = *storedName;
        description = *storedDescription;
    }
    // The values stand between double quotes, so they are escaped; a raw quote would end the
    // attribute early. The document is built anew from this one element, so anything else in the
    // old file is not carried over.
    const std::string text = "<info title=\"" + EscapeAttribute(title) + "\" name=\"" +
                             EscapeAttribute(name) + "\" description=\"" + EscapeAttribute(description) +
                             "\"/>";
    std::error_code ec;
    platform::fs::WriteFileAtomic(path, text, ec);
    return true;
}
