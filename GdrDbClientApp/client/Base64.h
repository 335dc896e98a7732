#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Base64 with the standard alphabet, as the database server sends and takes binaries.

// One line, "=" padding, no line breaks.
std::string EncodeBase64(const uint8_t* data, size_t length);

// Decodes into out, which must hold capacity bytes; characters outside the alphabet (line breaks, "=")
// are skipped. False for an empty text, a text whose characters leave a lone last one, or output that
// would pass capacity.
bool DecodeBase64(std::string_view text, uint8_t* out, size_t capacity, size_t& written);
