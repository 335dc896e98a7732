#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/platform/cdrom/DiscImage.h"

class CCDDBAccess;
namespace testsupport
{
class FakeCddb;
}

// The disc images every ripper test process sees as drives. The drive list is read once per process, so
// the images are named before any test runs and each is written when a test first asks for it.
namespace rippertest
{

enum class Disc
{
    Mixed,   // audio 4000 frames, audio 337 frames, data 300 frames
    Audio,   // audio 150 frames, audio 225 frames
    Long,    // audio 12000, data 100, audio 11250, data 100 (the long tracks are silence)
    Data,    // data 300 frames
    Missing, // named in the setting, never written: a drive without a disc
};

// The image, written on first use.
const testsupport::DiscImage& Image(Disc disc);
// The drive index of the image.
int32_t Index(Disc disc);
// How many drives the machine has besides the images.
int32_t MachineDrives();

// Points a look-up (and so every look-up of the process) at the fake server through its setters.
void PointAt(CCDDBAccess& cddb, const testsupport::FakeCddb& fake);

// Polls `done` until it holds or the time is up.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Runs a program by its argument vector (no shell); its standard output, and its exit code in status.
std::string RunProgram(const std::vector<std::string>& argv, int& status);

} // namespace rippertest
