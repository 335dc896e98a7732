/*
 * Writes a BIN file and its CUE sheet from a list of track specs, and reads frames back so that a
 * test can compare them with what a reader delivered. WriteDiscImage lays the tracks end to end
 * and records where each begins and how long it is. TrackBytes turns a track number into such a
 * range, and ImageFrames fetches it from the BIN. Positions are counted in whole frames from the
 * start of that file.
 */
#include "tests/platform/cdrom/DiscImage.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace testsupport
{

namespace
{

constexpr uint32_t FRAME = 2352;

// Every sample differs from its neighbours and from the same place in other frames, so a read from the
// wrong frame or at the wrong offset never matches.
uint16_t Sample(uint64_t index)
{
    return static_cast<uint16_t>((index * 40503u) ^ (index >> 9) ^ 0x3C5Au);
}

} // namespace

std::string Msf(uint32_t frames)
{
    char text[16];
    // 75 frames make a second and 4500 a minute, so 4575 frames give "01:01:00".
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", frames / (75 * 60), frames / 75 % 60, frames % 75);
    return text;
}

DiscImage WriteDiscImage(const std::filesystem::path& folder, const std::string& name,
                         const std::vector<TrackSpec>& tracks)
{
    DiscImage image;
    image.bin = folder / (name + ".bin");
    image.cue = folder / (name + ".cue");
    std::ofstream bin(image.bin, std::ios::binary | std::ios::trunc);
    std::string cue = "FILE \"" + name + ".bin\" BINARY\n";
    uint32_t start = 0;
    for (std::size_t t = 0; t < tracks.size(); ++t)
    {
        const TrackSpec& spec = tracks[t];
        char header[64];
        std::snprintf(header, sizeof header, "  TRACK %02zu %s\n", t + 1,
                      spec.audio ? "AUDIO" : "MODE1/2352");
        cue += header;
        cue += "    INDEX 01 " + Msf(start) + "\n";
        image.starts.push_back(start);
        image.frames.push_back(spec.frames);
        if (spec.sparse)
        {
            // Seeking writes nothing: the next track's first write leaves a gap behind it that
            // reads as zeros.
            bin.seekp(static_cast<std::streamoff>(start + spec.frames) * FRAME);
        }
        else
        {
            std::string frame(FRAME, '\0');
            for (uint32_t f = 0; f < spec.frames; ++f)
            {
                // Index of the frame's first 16-bit value, 1176 to a frame, counted from the start
                // of the image so that the sequence runs on across tracks.
                const uint64_t first = uint64_t{start + f} * (FRAME / 2);
                for (uint32_t i = 0; i < FRAME / 2; ++i)
                {
                    // A data frame repeats one value throughout, counted from its own track's
                    // start: its third frame is all 0xD0D2.
                    const uint16_t v = spec.audio ? Sample(first + i) : static_cast<uint16_t>(0xD0D0 + f);
                    frame[2 * i] = static_cast<char>(v & 0xFF);
                    frame[2 * i + 1] = static_cast<char>(v >> 8);
                }
                bin.write(frame.data(), FRAME);
            }
        }
        start += spec.frames;
    }
    bin.close();
    // A sparse last track still needs the file to reach its end.
    std::filesystem::resize_file(image.bin, uint64_t{start} * FRAME);
    image.leadOut = start;
    std::ofstream(image.cue, std::ios::trunc) << cue;
    if (!std::filesystem::exists(image.cue))
        throw std::runtime_error("cannot write " + image.cue.string());
    return image;
}

std::string ImageFrames(const DiscImage& image, uint32_t first, uint32_t count)
{
    std::ifstream in(image.bin, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(first) * FRAME);
    std::string bytes(std::size_t{count} * FRAME, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A range that runs past the end of the file comes back shorter, not padded with zeros.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

std::string TrackBytes(const DiscImage& image, int track)
{
    // Track 0 or one past the last makes at() throw std::out_of_range.
    return ImageFrames(image, image.starts.at(track - 1), image.frames.at(track - 1));
}

} // namespace testsupport
