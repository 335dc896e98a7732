#pragma once

#include <filesystem>
#include <string>
#include <vector>

class CMainApp;

// Settings of the profile section that the platform layers take at start-up. Lists are stored as the
// profile stores string lists: the items joined by ";".
inline constexpr const char* DRIVE_ROOTS_SETTING = "DriveRoots";
inline constexpr const char* CD_IMAGES_SETTING = "CdImages";
inline constexpr const char* ANSI_CODE_PAGE_SETTING = "AnsiCodePage";

// Reads the three settings and hands the drive folders and the code page to their layers: the folders of
// DriveRoots replace the mount table as removable drives (so a card reader the system does not report as
// removable can be named there), AnsiCodePage names the 8-bit code page. Absent or empty values leave
// the layers' own defaults. Gives the cue sheets of CdImages, which the CD library takes before its
// drive list is first read.
std::vector<std::filesystem::path> ApplyLayerSettings(CMainApp& app);
