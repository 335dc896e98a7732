#pragma once

#include "platform/com/ClassInfo.h"

// The console save classes as the library's class table lists them: PSP, PS3, WII.
extern const platform::com::ClassInfo SAVE_CLASSES[3];
