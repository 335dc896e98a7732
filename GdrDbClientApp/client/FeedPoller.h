#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "GdrDbClientApp/client/FeedClasses.h"
#include "GdrDbClientApp/client/FeedThread.h"
#include "platform/com/Object.h"
#include "platform/xml/Document.h"

// Where a feed's redirect leads from `from`: an absolute http or https address, a scheme-relative one, a path
// from the host's root or one beside the current document. No value for another scheme, for a step from
// https down to plain http, or for a Location that is not one address.
std::optional<std::string> FeedRedirectTarget(const std::string& from, const std::string& location);

// The feed poller's object (the library's class adds its hold on the module). The caller's thread runs the
// IRSS methods, the worker fetches; both meet under m_lock, and each fetch works on its own copies of the
// address and the stylesheet, so a connect during a fetch takes effect from the next one.
class CRSS : public platform::com::Object<IRSS>, public CThread
{
public:
    enum ResultCode : int32_t
    {
        OK = 0,
        NO_THREAD = 1,
        LOAD_NOT_STARTED = 2,
        LOAD_TIMED_OUT = 3,
        TRANSFORM_FAILED = 4,
        STYLESHEET_UNLOADABLE = 6,
        STYLESHEET_MISSING = 7,
        EXCEPTION = 8,
    };
    // A feed is outside input: larger ones are refused.
    static constexpr size_t MAX_FEED_BYTES = size_t{4} << 20;
    // The whole fetch, as long as the document was given to complete.
    static constexpr std::chrono::milliseconds FETCH_LIMIT{60000};
    // Redirects followed within one fetch (http and https only, never from https to http).
    static constexpr int MAX_REDIRECTS = 5;

    CRSS();
    ~CRSS() override;

    platform::com::HRESULT connect(const std::string& url, int32_t minutes, int32_t* result) override;
    platform::com::HRESULT Disconnect(int32_t* result) override;
    platform::com::HRESULT Status(int32_t* newDataAvailable, int32_t* result) override;
    platform::com::HRESULT GetFeedData(std::optional<std::string>* data, int32_t* result) override;
    platform::com::HRESULT GetFeedXML(std::optional<std::string>* data, int32_t* result) override;

    // The stylesheet as the library carries it, and its one-line built-in copy.
    static std::string_view StylesheetResource();
    static std::string_view BuiltinStylesheet();

protected:
    int Run() override;

private:
    void FetchFeed();
    bool LoadStylesheet();
    void Record(int32_t result);

    mutable std::mutex m_lock;
    std::string m_address;
    std::optional<std::string> m_feedText;
    std::shared_ptr<platform::xml::Document> m_feedDocument;
    std::shared_ptr<const platform::xml::Document> m_stylesheet;
    int32_t m_minutes = 0;
    int32_t m_newData = 0;
    int32_t m_result = OK;
};
