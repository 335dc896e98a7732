// Patchwell: serves the `Updater` class to the program that starts it, or registers ("-RegServer") and
// unregisters ("-UnregServer") it for this user.
#include <array>
#include <chrono>
#include <thread>

#include "Patchwell/MessageBoxes.h"
#include "Patchwell/Updater.h"
#include "Patchwell/UpdaterObject.h"
#include "platform/com/LocalServer.h"
#include "platform/com/Runtime.h"
#include "platform/com/Server.h"

namespace
{

using namespace platform::com;

// How long the program stays after its last object and lock are gone.
constexpr std::chrono::milliseconds LINGER{5000};

const std::array<ClassInfo, 1> s_classes = {{
    {CLSID_Updater, "Updater Class", UPDATER_PROGID, UPDATER_VI_PROGID, ThreadingModel::Apartment,
     &CreateUpdater},
}};

} // namespace

std::span<const ClassInfo> platform::com::ServerClasses()
{
    return s_classes;
}

int main(int argc, char** argv)
{
    RegisterUpdaterMarshaler();
    // Calls are answered on a thread of their own: a modal box on the main thread must not keep a caller's
    // release (and so its close) waiting until the call times out.
    int result = 0;
    std::thread server(
        [&]
        {
            InitScope com;
            result = ServeOrRegister(argc, argv, LINGER);
            EndMessageBoxes();
        });
    ShowMessageBoxesUntilEnd();
    server.join();
    return result;
}
