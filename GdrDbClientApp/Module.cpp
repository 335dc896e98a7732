// The library's class table: every class it serves, for creation and for its registration entry.
#include "GdrDbClientApp/containers/SaveClassTable.h"
#include "platform/com/Server.h"

std::span<const platform::com::ClassInfo> platform::com::ServerClasses()
{
    return SAVE_CLASSES;
}
