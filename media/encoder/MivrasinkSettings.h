#pragma once

#include <cstdint>
#include <string>

// The encoder settings: set through IMivraConfig and by the pin connections, copied whole into each
// encoder at Run. Codec and pixel-format ids are the numbers callers know (see CodecTable.h).
struct MivrasinkSettings
{
    int32_t videoCodecId = 5;       // 0 = no video stream
    int32_t audioCodecId = 0x12000; // 0 = no audio stream
    std::string container = "3gp";  // output format short name, at most 7 characters
    int32_t videoBitRate = 30;      // kbit/s
    int32_t videoWidth = 176;
    int32_t videoHeight = 144;
    double frameRate = 12.0;
    bool codecTagPresent = false;
    uint32_t codecTag = 0;     // FourCC of the video stream
    int32_t audioBitRate = 12; // kbit/s
    int32_t audioSampleRate = 8000;
    int32_t audioChannels = 1;
    std::string title = "Undefined"; // UTF-8, at most 255 characters
    int32_t inputWidth = 320;
    int32_t inputHeight = 240;
    int32_t inputSampleRate = 44100;
    int32_t inputChannels = 2;
    int32_t inputBitsPerSample = 0; // 16 once the audio pin connects
    int32_t inputPixelFormat = 2;   // RGB24
};
