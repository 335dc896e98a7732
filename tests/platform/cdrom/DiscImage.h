#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// BIN/CUE disc images written by the tests themselves: audio tracks of known 16-bit stereo samples and
// data tracks, laid one after the other in one BIN file.
namespace testsupport
{

struct TrackSpec
{
    bool audio = true;
    uint32_t frames = 0;
    // Left as a hole in the BIN file (silence), so that long tracks cost no disk space.
    bool sparse = false;
};

struct DiscImage
{
    std::filesystem::path cue;
    std::filesystem::path bin;
    std::vector<uint32_t> starts; // start frame of each track
    std::vector<uint32_t> frames; // length of each track
    uint32_t leadOut = 0;
};

DiscImage WriteDiscImage(const std::filesystem::path& folder, const std::string& name,
                         const std::vector<TrackSpec>& tracks);

// The bytes of frames [first, first + count) of the image as written.
std::string ImageFrames(const DiscImage& image, uint32_t first, uint32_t count);
// The bytes of one track (1-based) as written.
std::string TrackBytes(const DiscImage& image, int track);

// "mm:ss:ff" of a frame count.
std::string Msf(uint32_t frames);

} // namespace testsupport
