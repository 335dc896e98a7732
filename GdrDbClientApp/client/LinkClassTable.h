#pragma once

#include "platform/com/ClassInfo.h"

// The online database client classes as the library's class table lists them: Link5, Link2, Link.
extern const platform::com::ClassInfo LINK_CLASSES[3];
// The news feed poller: RSS.
extern const platform::com::ClassInfo FEED_CLASSES[1];
