#pragma once

#include <string>
#include <vector>

#include "app/shell/UpdateCheck.h"

// An updater that records what the dialog asks of it, one line a call; its creation always succeeds.
class RecordingLauncher final : public UpdaterLauncher
{
public:
    explicit RecordingLauncher(std::vector<std::string>& events) : m_events(events) {}
    bool Create() override
    {
        m_events.push_back("create");
        return true;
    }
    void Get(const UpdaterArguments& a) override
    {
        m_events.push_back("get " + a.appPath + " " + a.productId + " " + a.filename + " " + a.appVersion +
                           " " + a.provider + (a.window ? " window" : " no window"));
    }
    void Release() override { m_events.push_back("release"); }

private:
    std::vector<std::string>& m_events;
};
