#pragma once

#include <string>

class CMainApp;

// Stored values whose reading or writing is more than one profile call.

// The stored "VideoQuality": a value outside 1..3 (or none) becomes 3, and 3 is stored at once.
int ReadVideoQuality(CMainApp& app);

// The form in which the exit stores the device folder path as "PSPMediaDrive": a path on a drive becomes
// that drive's device folder (its root and the device root folder); any other text is stored as it is.
std::string MediaDriveToStore(const std::string& deviceFolderPath, const std::string& deviceRoot);
