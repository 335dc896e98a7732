#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/xml/Document.h"

// The XML helpers of the database-client library. A holder owns at most one document; replacing what it
// holds releases the old one, so the release helpers of the interface-pointer world are not needed here.
using XmlDocumentHolder = std::unique_ptr<platform::xml::Document>;

// Always makes a new document in the holder (the old one is released first). Without a text the new
// document is empty and the result true; with one, true only when the text parses.
bool LoadXmlText(XmlDocumentHolder& holder, std::optional<std::string_view> text);
// A new document loaded from a file; true only when the load succeeds.
bool LoadXmlFile(const std::filesystem::path& source, XmlDocumentHolder& holder);

// The first node the XPath selects: its text (an attribute's value as it stands). False, text untouched,
// when there is no document or no node.
bool SelectNodeText(const platform::xml::Document* document, std::string_view xpath, std::string& text);
// The same with the node's XML text.
bool SelectNodeXml(const platform::xml::Document* document, std::string_view xpath, std::string& xml);
// The same with ParseDecimal of the node's text.
bool SelectNodeNumber(const platform::xml::Document* document, std::string_view xpath, int32_t& value);
bool NodeExists(const platform::xml::Document* document, std::string_view xpath);
