#pragma once

#include <filesystem>
#include <optional>

#include "platform/filtergraph/Interfaces.h"

namespace platform::mivra
{

// Where the first video and the first audio stream of a media file end: the latest end of their packets, in
// 100 ns units; -1 for a stream the file does not have.
struct StreamEnds
{
    filtergraph::ReferenceTime video = -1;
    filtergraph::ReferenceTime audio = -1;
};

// Null when the file cannot be read as media. `near` (100 ns units) is where the ends are expected: reading
// starts a little before it, and from the beginning should a stream have nothing after that place.
std::optional<StreamEnds> ReadStreamEnds(const std::filesystem::path& file, filtergraph::ReferenceTime near);

} // namespace platform::mivra
