#pragma once

#include <filesystem>
#include <memory>

#include "app/ui/UiMessage.h"
#include "app/ui/XmlNode.h"

// A layout file read by the light XML parser.
class CLayoutFile final
{
public:
    // Checks that the file can be opened for reading, and says so in a message box when it cannot.
    CLayoutFile(const std::filesystem::path& path, const ShowMessageFn& showMessage);

    // The tree of the whole file; null when it cannot be read, is empty or does not parse.
    std::unique_ptr<CXmlNode> Load(const std::filesystem::path& path);
};
