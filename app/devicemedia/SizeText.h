#pragma once

#include <cstdint>
#include <string>

// A size as a user reads it: whole bytes below 1 KB ("512 bytes"), else KB, MB, GB or TB of 1024 steps
// with one decimal, rounded to the nearest tenth ("4.0 GB" for 4294967295 bytes); a value that rounds to
// 1024.0 of a unit is given in the next one.
std::string ReadableSize(std::uint64_t bytes);
