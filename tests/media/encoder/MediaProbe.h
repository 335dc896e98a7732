#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testsupport
{

struct RunResult
{
    int exitCode = -1;
    std::string output; // standard output
};

// Runs a program found on PATH with an argument vector (no shell); standard error is discarded.
RunResult Run(const std::vector<std::string>& argv);

// Starts a program in the background (standard output and error discarded); -1 when it cannot start.
int StartProgram(const std::vector<std::string>& argv);
// Ends a program StartProgram started (by its id) and waits for it.
void EndProgram(int pid);

// What ffprobe reads of a media file: the format's fields and each stream's, as key/value texts.
struct Probe
{
    bool ok = false;
    std::map<std::string, std::string> format;
    std::vector<std::map<std::string, std::string>> streams;

    const std::map<std::string, std::string>* Stream(const std::string& codecType) const;
    double Duration() const;
    // Packets read of the first stream of that type; ffprobe shows none as "N/A". -1 for no such stream.
    int Packets(const std::string& codecType) const;
};

// True when ffmpeg decodes the whole file without an error.
bool DecodesCleanly(const std::filesystem::path& file);

// Counts packets too, so frame counts are exact without decoding.
Probe ProbeFile(const std::filesystem::path& file);

// A small test clip made with the ffmpeg command: a moving picture and a tone.
bool MakeClip(const std::filesystem::path& file, const std::string& size, int rate, double seconds,
              bool withAudio = true, bool withVideo = true);

} // namespace testsupport
