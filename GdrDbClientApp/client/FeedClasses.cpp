#include "GdrDbClientApp/client/FeedClasses.h"

#include "GdrDbClientApp/client/FeedPoller.h"
#include "GdrDbClientApp/client/LinkClassTable.h"
#include "platform/com/Server.h"

using namespace platform::com;

namespace
{

struct ModuleHold
{
    ModuleLock moduleLock;
};

// The hold comes first, so it goes last: after the poller has ended its worker.
class CRSSClass final : private ModuleHold, public CRSS
{
};

} // namespace

const ClassInfo FEED_CLASSES[1] = {
    {CLSID_RSS, "RSS Class", "GdrDbClientApp.RSS.1", "GdrDbClientApp.RSS", ThreadingModel::Apartment,
     &CreateObject<CRSSClass>},
};
