#pragma once

// What the CD ripper library exports; everything else in it stays hidden.
#define RIPWELL_EXPORT __attribute__((visibility("default")))
