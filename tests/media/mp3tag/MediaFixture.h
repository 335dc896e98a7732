#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport
{

// Writes a short mono MP3 (a sine tone) through FFmpeg's MP3 encoder and muxer, with the given metadata in
// an ID3v2.3 tag and an ID3v1 tag.
void MakeMp3(const std::filesystem::path& path, const std::map<std::string, std::string>& metadata);

// The bytes of a small baseline JPEG of one flat colour, made by FFmpeg's JPEG encoder.
std::string MakeJpeg(int width, int height, int luma);

// Runs a program by its argument vector (no shell) and returns its standard output; status gets the exit
// code.
std::string RunProgram(const std::vector<std::string>& argv, int& status);

} // namespace testsupport
