/*
 * Drives CUpdateCheck through a fake host that writes outside effects as strings into one ordered
 * list, so a test compares a run, order included, with a single expected list. The recorder
 * supplies the host callbacks and is also the launcher, which lets prompt, launch, sleep and close
 * interleave in that list. A test sets the recorder's answers and the check's newest release
 * first, then calls CheckForUpdate, or RunUpdater to skip the question. Nothing really waits or
 * closes, because the callbacks only record. The last test feeds the release number parser
 * directly.
 */
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/UpdateCheck.h"

namespace
{

// Records, in order, everything the check does through its host.
class Recorder final : public UpdaterLauncher
{
public:
    // The attempt is recorded even when it fails, so a failed launch still shows "create" in the
    // list.
    bool Create() override
    {
        events.push_back("create");
        return creatable;
    }
    void Get(const UpdaterArguments& a) override
    {
        // The order of the fields here fixes the layout of the "get" strings that the tests
        // expect.
        events.push_back("get " + std::to_string(a.window) + " " + a.appPath + " " + a.productId + " " +
                         a.filename + " " + a.appVersion + " " + a.provider);
    }
    void Release() override { events.push_back("release"); }

    UpdateCheckHost Host()
    {
        // The callbacks capture this and read the fields when called, so a test may change an
        // answer between two checks. The recorder must outlive the host, which also keeps a plain
        // pointer to it as launcher.
        UpdateCheckHost host;
        host.readAutoUpdate = [this] { return autoUpdate; };
        host.askYesNo = [this](const std::string& text)
        {
            events.push_back("ask " + text);
            return answer;
        };
        host.showError = [this](const std::string& text, const std::string& caption)
        { events.push_back("error " + caption + ": " + text); };
        host.sleep = [this](std::chrono::milliseconds ms)
        { events.push_back("sleep " + std::to_string(ms.count())); };
        host.close = [this] { events.push_back("close"); };
        host.window = [this] { return window; };
        host.launcher = this;
        return host;
    }

    // The defaults describe the run that succeeds: setting on, answer Yes, launcher creatable,
    // window not zero. A test changes just the one it is about.
    int autoUpdate = 1;
    bool answer = true;
    bool creatable = true;
    uint64_t window = 77;
    std::vector<std::string> events;
};

using Events = std::vector<std::string>;

// The full accepted run. NEWEST stands in for the release text, which differs by case; 77 is the
// recorder's default window.
const Events OFFERED_AND_LAUNCHED = {
    "ask Run the update?", "create",  "get 77 /data 7406 upgrade.msp NEWEST 7",
    "sleep 2000",          "release", "close"};

Events WithNewest(Events events, const std::string& newest)
{
    // The list is a copy, so the shared constant stays intact. The 6 is the length of NEWEST: with
    // "1092" the event becomes "get 77 /data 7406 upgrade.msp 1092 7".
    for (std::string& e : events)
        if (const size_t at = e.find("NEWEST"); at != std::string::npos)
            e.replace(at, 6, newest);
    return events;
}

} // namespace

TEST(UpdateCheck, OffersOnlyWhenSwitchedOnAndANewerReleaseIsKnown)
{
    struct Case
    {
        std::optional<int> autoUpdate; // absent: the setting's default
        const char* newest;
        bool offered;
    };
    // The release rows bracket the limit: 1091 brings no offer, 1092 does. Of the settings only 1
    // counts as on; 2 is treated like 0.
    const Case cases[] = {
        {std::nullopt, "1092", false},
        {0, "1092", false},
        {2, "1092", false},
        {1, "", false},
        {1, "abc", false},
        {1, "1091", false},
        {1, "1090", false},
        {1, "1092", true},
        {1, "1092xyz", true},
        {1, "99999999999", true},
        {1, "-1092", false},
        {1, "4294968388", true},
    };
    for (const Case& c : cases)
    {
        for (bool yes : {true, false})
        {
            SCOPED_TRACE(
                std::string(c.newest) +
                (c.autoUpdate ? " AutoUpdate=" + std::to_string(*c.autoUpdate) : " AutoUpdate absent") +
                (yes ? " Yes" : " No"));
            Recorder r;
            // The host callback yields a plain int, so an absent setting is passed on as 0.
            r.autoUpdate = c.autoUpdate.value_or(0);
            r.answer = yes;
            CUpdateCheck check;
            check.m_newestRelease = c.newest;
            // The launcher gets the release text as it was stored, not the parsed number:
            // "1092xyz" appears whole in the "get" event.
            check.CheckForUpdate(r.Host(), "Run the update?", "/data", "7406");
            if (!c.offered)
                EXPECT_EQ(r.events, Events{});
            else if (yes)
                EXPECT_EQ(r.events, WithNewest(OFFERED_AND_LAUNCHED, c.newest));
            else
                EXPECT_EQ(r.events, Events{"ask Run the update?"}) << "No changes nothing";
            EXPECT_EQ(check.m_updateAccepted, c.offered && yes);
        }
    }
}

TEST(UpdateCheck, OfferIsMadeOncePerRunAfterYesAndAgainAfterNo)
{
    Recorder r;
    CUpdateCheck check;
    check.m_newestRelease = "1092";
    r.answer = false;
    check.CheckForUpdate(r.Host(), "Run the update?", "/data", "7406");
    check.CheckForUpdate(r.Host(), "Run the update?", "/data", "7406");
    EXPECT_EQ(r.events, (Events{"ask Run the update?", "ask Run the update?"}));

    // Clearing only the events keeps the same check object, so the Yes comes after two refusals.
    // The second call after it must add nothing.
    r.events.clear();
    r.answer = true;
    check.CheckForUpdate(r.Host(), "Run the update?", "/data", "7406");
    check.CheckForUpdate(r.Host(), "Run the update?", "/data", "7406");
    EXPECT_EQ(r.events, WithNewest(OFFERED_AND_LAUNCHED, "1092")) << "accepted once, never offered again";
}

TEST(UpdateCheck, MissingUpdaterShowsTheFixedErrorAndStillCloses)
{
    Recorder r;
    // A launcher that was not created gets neither "get" nor "release"; the error takes their
    // place before the usual sleep and close.
    r.creatable = false;
    CUpdateCheck check;
    check.m_newestRelease = "1092";
    check.CheckForUpdate(r.Host(), "Run the update?", "/data", "7406");
    EXPECT_EQ(r.events,
              (Events{"ask Run the update?", "create",
                      "error Error: CoCreate Instance Failed. Please check Patchwell.exe has been registered "
                      "correctly or contact customer contact",
                      "sleep 2000", "close"}));
}

TEST(UpdateCheck, NoWindowMeansNoGetButTheSameClose)
{
    Recorder r;
    r.window = 0;
    CUpdateCheck check;
    // Calling RunUpdater directly leaves out the question. The launcher was created, so it must
    // still be released although it had no window to work for.
    check.RunUpdater(r.Host(), "/data", "7406", "1092");
    EXPECT_EQ(r.events, (Events{"create", "sleep 2000", "release", "close"}));
}

TEST(UpdateCheck, LeadingDigitsSaturateInsteadOfOverflowing)
{
    struct Case
    {
        const char* text;
        int32_t number;
    };
    // Digits count only from the first character, so a leading space or minus gives 0. 4294968388
    // is 2^32 + 1092: arithmetic wrapping at 32 bits would give 1092 instead of the expected
    // maximum.
    const Case cases[] = {
        {"", 0},
        {"abc", 0},
        {"1092", 1092},
        {"1092xyz", 1092},
        {"00012", 12},
        {" 12", 0},
        {"-5", 0},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"99999999999", INT32_MAX},
        {"4294968388", INT32_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LeadingReleaseNumber(c.text), c.number) << c.text;
}
