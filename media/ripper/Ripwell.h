#pragma once

// Ripwell exports only what carries this mark; everything else in the library is hidden.
#if defined(__GNUC__)
#define RIPWELL_API __attribute__((visibility("default")))
#else
#define RIPWELL_API
#endif
