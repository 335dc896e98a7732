/*
 * Loads XML into an owned holder and answers XPath queries about it. The queries share one lookup
 * that turns a missing document into an empty node, so they report false for it just as for a
 * missing match.
 */
#include "GdrDbClientApp/common/XmlHelpers.h"

#include <new>

#include "GdrDbClientApp/common/TextHelpers.h"

bool LoadXmlText(XmlDocumentHolder& holder, std::optional<std::string_view> text)
{
    // The old document goes even when the new text then fails to parse, so callers must go by the
    // result, not by whether the holder is filled.
    holder.reset();
    holder.reset(new (std::nothrow) platform::xml::Document());
    if (!holder)
        return false;
    if (!text)
        return true;
    return holder->LoadXml(*text);
}

bool LoadXmlFile(const std::filesystem::path& source, XmlDocumentHolder& holder)
{
    // Success here guarantees a document in the holder for the load below.
    if (!LoadXmlText(holder, std::nullopt))
        return false;
    return holder->Load(source);
}

namespace
{

platform::xml::Node SelectFirst(const platform::xml::Document* document, std::string_view xpath)
{
    if (!document)
        return {};
    return document->SelectSingleNode(xpath);
}

} // namespace

bool SelectNodeText(const platform::xml::Document* document, std::string_view xpath, std::string& text)
{
    const platform::xml::Node node = SelectFirst(document, xpath);
    if (!node)
        return false;
    text = node.Text();
    return true;
}

bool SelectNodeXml(const platform::xml::Document* document, std::string_view xpath, std::string& xml)
{
    const platform::xml::Node node = SelectFirst(document, xpath);
    if (!node)
        return false;
    xml = node.Xml();
    return true;
}

bool SelectNodeNumber(const platform::xml::Document* document, std::string_view xpath, int32_t& value)
{
    const platform::xml::Node node = SelectFirst(document, xpath);
    if (!node)
        return false;
    // The result tells only that the node exists: text without digits gives true and 0.
    value = ParseDecimal(node.Text());
    return true;
}

bool NodeExists(const platform::xml::Document* document, std::string_view xpath)
{
    return static_cast<bool>(SelectFirst(document, xpath));
}
