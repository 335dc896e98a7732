#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/devicemedia/DeviceMediaHost.h"

// The most pixels a preview decodes: pictures on a card or in the library may come from anywhere, and a
// small file can claim a picture large enough to exhaust memory once decoded.
inline constexpr std::uint64_t MAX_PREVIEW_PIXELS = 40'000'000;

// The picture size a PNG, JPEG, GIF, BMP or TIFF file states in its header, read without decoding;
// nothing for another format or a header that cannot be read.
std::optional<ImageSize> ReadImageHeaderSize(const std::filesystem::path& path);

// Whether the picture may be decoded for a preview: its header states a size of at most
// MAX_PREVIEW_PIXELS.
bool PreviewMayDecode(const std::filesystem::path& path);
