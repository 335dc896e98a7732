#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "GdrDbClientApp/common/XmlHelpers.h"
#include "GdrDbClientApp/containers/FileOps.h"

// The info document every container carries: the save's name, its files and where their bytes lie, and
// the save's info element.
namespace containers
{

inline constexpr std::string_view INFO_START_TEXT = "<?xml version=\"1.0\"?><qdp><files/></qdp>";
inline constexpr std::string_view INFO_FILE_NAME = "_qdpinfo.dat";

// "YYYY-MM-DDThh:mm:ss" in UTC; false, text unchanged, for a time outside the calendar's range.
bool FormatFileDate(files::FileTime time, std::string& text);
// The same pattern back; false when the text does not give a valid calendar time.
bool ParseFileDate(std::string_view text, files::FileTime& time);

// Appends a file element with name, date, size and rscid.
void AddFileEntry(platform::xml::Document& document, platform::xml::Node files, std::string_view name,
                  const std::optional<files::FileTime>& created, uint32_t size, uint32_t rscid);

// An unsigned 32-bit number written in decimal digits and nothing else.
bool ParseUnsigned32(std::string_view text, uint32_t& value);

} // namespace containers
