#pragma once

#include "GdrDbClientApp/client/FeedClasses.h"
#include "platform/com/Object.h"

// A feed that connects and never has news: window tests that are not about the news area get no feed
// traffic and no feed messages. News tests give the dialog a real feed. Likewise the start-up refresh of
// the game-id list runs only in the tests about it.
class CQuietFeed final : public platform::com::Object<IRSS>
{
public:
    platform::com::HRESULT connect(const std::string&, int32_t, int32_t* result) override
    {
        *result = 0;
        return platform::com::S_OK;
    }
    platform::com::HRESULT Disconnect(int32_t* result) override
    {
        *result = 0;
        return platform::com::S_OK;
    }
    platform::com::HRESULT Status(int32_t* newData, int32_t* result) override
    {
        *newData = 0;
        *result = 0;
        return platform::com::S_OK;
    }
    platform::com::HRESULT GetFeedData(std::optional<std::string>* data, int32_t* result) override
    {
        data->reset();
        *result = 0;
        return platform::com::S_OK;
    }
    platform::com::HRESULT GetFeedXML(std::optional<std::string>* data, int32_t* result) override
    {
        data->reset();
        *result = 0;
        return platform::com::S_OK;
    }

    static platform::com::ComPtr<IRSS> Make()
    {
        platform::com::ComPtr<IRSS> feed;
        platform::com::CreateObject<CQuietFeed>(nullptr, IRSS::Iid, feed.PutVoid());
        return feed;
    }
};
