/*
 * Opens a layout file and hands its whole text to the XML parser; the constructor only reports a
 * path it cannot open and keeps nothing, so Load opens the file again.
 */
#include "app/ui/LayoutFile.h"

#include <fstream>
#include <iterator>
#include <string>

CLayoutFile::CLayoutFile(const std::filesystem::path& path, const ShowMessageFn& showMessage)
{
    std::error_code error;
    std::ifstream file(path, std::ios::binary);
    // Opening a directory as a stream can succeed on POSIX systems, hence the separate check.
    if ((!file || std::filesystem::is_directory(path, error)) && showMessage)
        showMessage("ERROR: Could not open Layout file", "Tornwick", MessageIcon::Error);
}

std::unique_ptr<CXmlNode> CLayoutFile::Load(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return nullptr;
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad() || text.empty())
        return nullptr;
    return XmlParseDocument(text);
}
