/*
 * Shows the chosen photo in the preview by way of a numbered copy in a scratch folder under the
 * data folder. MakeListThumbnail makes the copy, lets the host load it and places it in the
 * rectangle from FitPreview; when any of this fails, the preview is cleared and gets the whole box
 * back. EmptyTempImages deletes the copies and then the folder.
 */
#include "app/devicemedia/DeviceMedia.h"

#include <system_error>

#include "app/devicemedia/Folders.h"

namespace
{

namespace stdfs = std::filesystem;

constexpr const char* SCRATCH_FOLDER = "TempPSPImages";

} // namespace

PreviewRect CDeviceMedia::FitPreview(const PreviewRect& box, ImageSize image)
{
    // Both ratios divide by a width, and the image ratio is a divisor below, so sizes of zero or
    // less leave the box as it is.
    if (image.width <= 0 || image.height <= 0 || box.width <= 0 || box.height <= 0)
        return box;
    const double boxRatio = static_cast<double>(box.height) / box.width;
    const double imageRatio = static_cast<double>(image.height) / image.width;
    PreviewRect rect = box;
    // In a box of 200 x 100 (ratio 0.5), a 100 x 100 image has ratio 1 and becomes 100 x 100. A
    // 400 x 100 image has ratio 0.25 and becomes 200 x 50, moved down by 25.
    if (imageRatio > boxRatio)
    {
        // Taller than the box: full height, from the box's top-left corner.
        rect.width = static_cast<int>(box.height / imageRatio);
    }
    else
    {
        // Wider: full width, centred vertically.
        rect.height = static_cast<int>(box.width * imageRatio);
        rect.y = box.y + (box.height - rect.height) / 2;
    }
    return rect;
}

void CDeviceMedia::MakeListThumbnail(int, bool)
{
    const auto showNoPreview = [this]
    {
        m_host.ClearPreview();
        m_host.PlacePreview(m_details.m_previewBox);
    };
    const stdfs::path scratch = m_profile.dataFolder / SCRATCH_FOLDER;
    std::error_code ec;
    // The result is not asked: an existing folder is fine, and one that cannot be made shows up as
    // a failed copy.
    stdfs::create_directory(scratch, ec);
    stdfs::path copy;
    const std::string& source = m_details.m_previewPhotoPath;
    if (!source.empty())
    {
        const std::string name = stdfs::path(source).filename().string();
        const size_t dot = name.rfind('.');
        // The extension is kept with its dot: counter 7 and beach.jpg give TempImage7.jpg.
        copy = scratch / ("TempImage" + std::to_string(m_details.m_previewCounter) +
                          (dot == std::string::npos ? "" : name.substr(dot)));
        // A photo that cannot be read shows no picture, never the one shown before it.
        if (!stdfs::copy_file(platform::fs::MatchCase(source), copy, stdfs::copy_options::overwrite_existing,
                              ec) ||
            ec)
            return showNoPreview();
    }
    ++m_details.m_previewCounter;
    const std::optional<ImageSize> size = copy.empty() ? std::nullopt : m_host.LoadPreview(copy);
    if (!size)
        return showNoPreview();
    m_host.PlacePreview(FitPreview(m_details.m_previewBox, *size));
}

bool CDeviceMedia::EmptyTempImages()
{
    const stdfs::path scratch = m_profile.dataFolder / SCRATCH_FOLDER;
    if (!HasSubfolder(m_profile.dataFolder.string() + "/", SCRATCH_FOLDER))
        return true;
    const stdfs::path folder = platform::fs::MatchCase(scratch);
    std::error_code ec;
    for (const platform::fs::Entry& e : platform::fs::ListFolder(folder, "*.*", ec))
    {
        // Subfolders are left alone; if there is one, the removal of the folder below fails and
        // the result is false.
        if (e.isFolder)
            continue;
        ClearReadOnly(folder / e.name);
        stdfs::remove(folder / e.name, ec);
    }
    // Each call sets ec anew, so only this removal decides. A file that could not be deleted keeps
    // the folder from being empty and so also gives false.
    return stdfs::remove(folder, ec) && !ec;
}
