#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The conversion library: converts a movie or a sound file in the background through a filter graph that
// decodes the source and ends in the encoder filter. One conversion runs at a time in a process; the
// settings calls keep their effect for every later conversion. Texts are UTF-8.
namespace platform::mivra
{

enum OUTPUT_FORMAT : int32_t
{
    OUTPUT_MP3_AUDIO = 5,     // MP3 at the audio settings
    OUTPUT_CONSOLE_VIDEO = 8, // AVI: Motion JPEG at the video settings, 16-bit PCM at the audio settings
};

// The source of a conversion.
struct MOVIE_REF
{
    explicit MOVIE_REF(std::string sourcePath) : path(std::move(sourcePath)) {}

    int32_t kind = 1; // a file
    std::string path;
};

// Where a conversion stands.
struct CONVERT_STATUS
{
    int32_t state;     // 0 running, 1 finished well, 2 failed, 3 cancelled
    float percentage;  // 0 to 100
    int32_t position;  // ms of the source converted
    int32_t total;     // ms of the source; 0 when unknown
    int32_t frames;    // pictures (or, without pictures, sound blocks) encoded
    int32_t error;     // why the conversion failed: an error code as ConvertMovie returns them, else 0
    int32_t elapsed;   // ms since the conversion started
    int32_t divisor1;  // bytes of source per output frame, for an estimate when the total is unknown
    int32_t divisor2;  // 60
    float frameRate;   // output frames per second
    float quality;     // quantiser of the last picture
    int32_t remaining; // ms left, estimated; 0 when unknown
};
static_assert(sizeof(CONVERT_STATUS) == 48);
static_assert(offsetof(CONVERT_STATUS, position) == 8 && offsetof(CONVERT_STATUS, total) == 12);
static_assert(offsetof(CONVERT_STATUS, divisor1) == 28 && offsetof(CONVERT_STATUS, divisor2) == 32);
static_assert(offsetof(CONVERT_STATUS, frameRate) == 36 && offsetof(CONVERT_STATUS, remaining) == 44);

inline constexpr int32_t STATE_RUNNING = 0;
inline constexpr int32_t STATE_SUCCEEDED = 1;
inline constexpr int32_t STATE_FAILED = 2;
inline constexpr int32_t STATE_CANCELLED = 3;

// Results of ConvertMovie other than 0.
inline constexpr int ERROR_INTERNAL = -1;
inline constexpr int ERROR_BUSY = 1;   // a conversion is running
inline constexpr int ERROR_FAILED = 3; // the output cannot be created
inline constexpr int ERROR_NO_MEMORY = 5;
inline constexpr int ERROR_BAD_POINTER = 6;         // a null text
inline constexpr int ERROR_CANNOT_CONNECT = 7;      // the source cannot be opened
inline constexpr int ERROR_CANNOT_RENDER = 9;       // the encoder did not open
inline constexpr int ERROR_UNKNOWN_FILE_TYPE = 12;  // the source is no media file
inline constexpr int ERROR_UNSUPPORTED_STREAM = 13; // no stream the output needs, or no decoder for it
inline constexpr int ERROR_ENCODER_NOT_REGISTERED = 18;
inline constexpr int ERROR_NO_VIDEO_CONNECTION = 20;
inline constexpr int ERROR_NO_AUDIO_CONNECTION = 21;
inline constexpr int ERROR_NO_ENCODER_INTERFACE = 22;

// Unknown formats are ignored.
void SetFormat(OUTPUT_FORMAT format);
void SetLabel(const char* label);
void SetAudio(int kbitPerSecond, int sampleRate, int channels);
void SetVideo(int kbitPerSecond, int width, int height, double framesPerSecond);

// Starts converting `source` into `outputPath` (`outputName` names the output; the path decides where it
// goes): 0 when the conversion runs in the background, else an error code and nothing runs. The output
// is written beside its final place and appears there only when the conversion succeeds; a conversion
// that fails or is cancelled leaves no output, and an earlier file at that path stays as it was.
int ConvertMovie(const MOVIE_REF& source, const char* outputName, const char* outputPath);
void GetConvertStatus(CONVERT_STATUS* status);
// Asks the running conversion to stop and waits until it has; its state is then non-zero.
void CancelConvertion();

} // namespace platform::mivra

namespace VOSK_MIVRA = platform::mivra;
