#pragma once

// Puts a title, an artist, an album or a picture into an existing MP3 file's ID3v1 and ID3v2 tags.
// Paths and texts are NUL-terminated 8-bit (ANSI) strings; texts are stored in the tags as they are given.
// Each function returns false, and leaves the file as it was, when the file does not exist (it is never
// created), is read-only, or cannot be read or written.

#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(__GNUC__)
#define TELVIMAGECONNECTOR_API __attribute__((visibility("default")))
#else
#define TELVIMAGECONNECTOR_API
#endif

#ifdef __cplusplus
extern "C"
{
#endif

    // Replaces the attached pictures with the image file's bytes, labelled with mimeType ("image/" +
    // extension).
    TELVIMAGECONNECTOR_API bool AttachArtworkToMp3File(const char* mp3Path, const char* imagePath,
                                                       const char* mimeType);
    // Replaces the title and then removes every genre.
    TELVIMAGECONNECTOR_API bool AttachTrackTitle(const char* mp3Path, const char* title);
    TELVIMAGECONNECTOR_API bool AttachTrackArtist(const char* mp3Path, const char* artist);
    TELVIMAGECONNECTOR_API bool AttachTrackAlbum(const char* mp3Path, const char* album);

#ifdef __cplusplus
}
#endif
