// The library's class table: every class it serves, for creation and for its registration entry.
#include <algorithm>
#include <array>
#include <iterator>

#include "GdrDbClientApp/client/LinkClassTable.h"
#include "GdrDbClientApp/containers/SaveClassTable.h"
#include "platform/com/Server.h"

std::span<const platform::com::ClassInfo> platform::com::ServerClasses()
{
    static const auto classes = []
    {
        std::array<ClassInfo, std::size(SAVE_CLASSES) + std::size(LINK_CLASSES) + std::size(FEED_CLASSES)>
            all{};
        auto end = std::copy(std::begin(SAVE_CLASSES), std::end(SAVE_CLASSES), all.begin());
        end = std::copy(std::begin(LINK_CLASSES), std::end(LINK_CLASSES), end);
        std::copy(std::begin(FEED_CLASSES), std::end(FEED_CLASSES), end);
        return all;
    }();
    return classes;
}
