/*
 * Copies files that the user picks on the PC into the groups of the PC library. The topmost
 * selected row decides the group, and the group's type decides the folder the file chooser starts
 * in. Each chosen file is then sorted by its own kind: it goes to the selected group when the
 * types agree, else to the default group whose name GetContentTypeLabel gives. The open groups are
 * remembered first and the list is rebuilt last, so the user's view of the list survives.
 */
#include "app/devicemedia/MediaCopy.h"

#include <algorithm>

#include "app/devicemedia/FileNames.h"
#include "platform/shell/Shell.h"
#include "platform/text/Text.h"

// Gives the empty string both for an empty type and for a kind without a group name here.
std::string CMediaCopy::GetContentTypeLabel(const std::string& typeText) const
{
    if (typeText.empty())
        return {};
    switch (m_media.Kinds().KindOf(typeText))
    {
    case MediaKind::SaveData:
        return Text(TextKey::PSPMyStowbin);
    case MediaKind::Music:
        return Text(TextKey::PSPMyMusic);
    case MediaKind::Photo:
        return Text(TextKey::PSPMyPhotos);
    case MediaKind::Video:
        return Text(TextKey::PSPMyVideos);
    default:
        return {};
    }
}

std::string CMediaCopy::DefaultGroupFolder(MediaKind kind) const
{
    // For a kind without a label this is the library folder itself.
    return LibraryFolder() + GetContentTypeLabel(m_media.Kinds().Text(kind));
}

// Matches without regard to case and answers in lower case; a text that matches none of the three
// comes back unchanged.
std::string CMediaCopy::GetDeviceKindText(const std::string& kind) const
{
    using platform::text::EqualsNoCase;
    if (EqualsNoCase(kind, Text(TextKey::PSPSaveData)))
        return platform::text::ToLowerAscii(Text(TextKey::Stowbin));
    if (EqualsNoCase(kind, Text(TextKey::PSPPhoto)))
        return platform::text::ToLowerAscii(Text(TextKey::PSPPhotos));
    if (EqualsNoCase(kind, Text(TextKey::PSPVideo)))
        return platform::text::ToLowerAscii(Text(TextKey::PSPVideos));
    return kind;
}

void CMediaCopy::AddPCFiles()
{
    if (m_host.RipRunning() || m_copyHost.ConversionRunning())
        return;
    // Has to come before the copying, for the refresh at the end to keep these groups open.
    m_media.RememberOpenPCGroups();

    const std::vector<int> selected = m_host.SelectedRows(ListKind::PC);
    // Rows may be selected in any order, so the smallest row number is taken; -1 stands for no
    // selection and is turned away below.
    const int groupRow =
        selected.empty() ? -1 : m_media.GetPCGroupRow(*std::min_element(selected.begin(), selected.end()));
    const std::string groupFolder = m_media.PCRowPath(groupRow);
    if (groupRow < 0 || groupFolder.empty())
    {
        m_host.ShowMessage(Text(TextKey::SelectAPCFolder));
        return;
    }
    const std::string groupName = LastComponent(groupFolder);

    // Without a device view the group's type becomes the view, with the card's folder of that type shown.
    // The card may show another type than the group (the view follows the last group clicked, which
    // need not be the first selected): the files are sorted by the group's own type.
    const std::string groupFile = groupFolder + "/" + groupName + ".sfi";
    std::string groupType;
    if (m_media.Device().m_deviceView.empty())
    {
        m_media.ShowDeviceFolderForType(groupFile);
        // The call above is what sets the view, so the type is read back after it.
        groupType = m_media.Device().m_deviceView;
    }
    else
    {
        groupType = m_media.ReadSfiLine(groupFile);
    }
    const MediaKind groupKind = m_media.Kinds().KindOf(groupType);

    using platform::shell::KnownFolder;
    // Stays Documents for save data and for a group whose type is not known.
    KnownFolder start = KnownFolder::Documents;
    switch (groupKind)
    {
    case MediaKind::Music:
        start = KnownFolder::Music;
        break;
    case MediaKind::Photo:
        start = KnownFolder::Pictures;
        break;
    case MediaKind::Video:
        start = KnownFolder::Videos;
        break;
    default:
        break;
    }
    m_copy.m_startFolder = platform::shell::GetKnownFolder(start);

    const std::optional<std::vector<std::filesystem::path>> chosen = m_copyHost.ChooseFiles(
        {Text(TextKey::AddPSPMediaFiles), Text(TextKey::PSPFileFilter), m_copy.m_startFolder});
    // Nothing was chosen, so no progress window has been opened yet and none needs closing.
    if (!chosen)
        return;

    const bool videoGroup = groupKind == MediaKind::Video;
    m_host.ProgressCaption(Text(TextKey::PSPAddingFiles));
    m_host.ProgressBegin(100);
    m_host.ProgressShow();
    for (const std::filesystem::path& file : *chosen)
    {
        const std::string path = file.string();
        const MediaKind kind = GetFileCategory(path, true, videoGroup, false);
        const std::string kindText = m_media.Kinds().Text(kind);
        // With a photo group "Trip" selected, a photo goes to "Trip", while a music file goes to
        // the group named by PSPMyMusic.
        const std::string destinationGroup =
            m_media.Kinds().Same(kindText, groupType) ? groupName : GetContentTypeLabel(kindText);
        // Marks the target as open, so the final refresh shows the group that received the file.
        m_media.AddOpenPCGroup(destinationGroup);
        const std::string text = Text(TextKey::PSPAddingFile) + " " + path;
        m_host.ProgressStatus(text);
        m_host.ProgressLabel(text);
        m_host.ProgressShow();
        m_copyHost.ProgressStep(0);
        CopyFileWithProgress(path, LibraryFolder() + destinationGroup, false);
    }
    m_host.ProgressClose();
    m_media.RefreshPCListKeepOpen();
}
