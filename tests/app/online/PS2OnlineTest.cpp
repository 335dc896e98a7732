// The panel's PS2 downloads and submissions against the local save database and the simulated console.
#include <map>

#include <gtest/gtest.h>

#include "app/online/PS2Online.h"
#include "app/ps2/P2MFile.h"
#include "app/ps2/PS2Transfers.h"
#include "app/ps2/SaveGroups.h"
#include "app/ps2/SaveImage.h"
#include "platform/text/Text.h"
#include "tests/app/online/OnlineFixture.h"
#include "tests/app/ps2/PS2TestSupport.h"
#include "tests/app/ps2/UnsafeImages.h"

namespace fs = std::filesystem;
using fakes::DbRequest;
using fakes::PS2Console;

namespace
{

// Makes a packed save image and adds one 64-byte file that bears the folder's name. Tests use that
// size to tell a downloaded save from the console's own, whose file has 5000 bytes. The bytes are
// copied out because the image is local.
std::vector<uint8_t> SaveBytes(const std::string& folder, const std::string& title)
{
    CPS2SaveImage image;
    image.CreateFromTemplate(folder, title);
    const std::vector<uint8_t> data(64, 0x42);
    image.AddEntry(folder, data.data(), static_cast<uint32_t>(data.size()),
                   PS2SaveImageEntry::FILE_ATTRIBUTES);
    image.Pack();
    return {image.Data(), image.Data() + image.GetImageSize()};
}

// One object plays the card, download and group hosts. Answers come from public fields that a test
// sets beforehand, and calls are kept in lists it checks afterwards. Both ShowMessage forms and
// ShowInfo add to the same messages list, so comparing the whole list also proves that nothing
// else was told.
class Host final : public ps2test::RecordingCardHost, public PS2OnlineHost, public PS2GroupsHost
{
public:
    explicit Host(MainDlgPS2& ps2) : ps2(ps2) {}
    const CTextTable& Texts() override { return ShippedTexts(); }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    void ShowMessage(const std::string& text, const std::string& caption) override
    {
        messages.push_back(caption + ": " + text);
    }
    bool AskYesNo(const std::string& text) override
    {
        questions.push_back(text);
        return answer;
    }
    void ShowInfo(const std::string& text) override { messages.push_back(text); }
    CProgressSink& RecordProgress(const std::string&) override { return sink; }
    int MeasureDetailsText(const std::string& text) override { return static_cast<int>(text.size()); }
    int DetailsColumnWidth() override { return 1000; }

    MainDlgPS2& PS2() override { return ps2; }
    // Takes the image's first entry as its folder and looks that name up in the card directory as
    // last read. A test that changes the console's slot directly must call ReadCard before this
    // can see the change. An image without a first entry counts as not on the card.
    bool IsSaveOnCard(const CP2MFile& record) override
    {
        const CPS2SaveImage image(record.data);
        PS2SaveImageEntry folder;
        if (!image.GetEntry(0, folder))
            return false;
        for (uint32_t i = 0; i < ps2.m_cardDirectory.GetCount(); ++i)
            if (ps2.m_cardDirectory.GetAt(i).record.path == folder.Name())
                return true;
        return false;
    }
    void RedrawCardList() override { ++redraws; }
    bool MergeCheatFile(const CP2MFile&, const std::string& cardFolder) override
    {
        merged.push_back(cardFolder);
        return true;
    }
    std::vector<bool>& CardSelection() override { return cardSelection; }
    CPS2SaveGroups& Groups() override { return *groups; }
    int PCRowUnderCursor() override { return cursorRow; }
    // Records the proposed name and title, then answers with newFile inside the given folder.
    // Resetting newFile plays the user cancelling the dialog.
    std::optional<fs::path> AskNewGroupFile(const std::string& name, const std::string& title,
                                            const fs::path& folder) override
    {
        dialogs.push_back(name + "|" + title);
        if (!newFile)
            return std::nullopt;
        return folder / *newFile;
    }
    std::optional<std::string> AskDescription(const std::string& initial) override
    {
        descriptionAsked.push_back(initial);
        return description;
    }
    CProgressSink* ProgressFor(const std::string&, const std::string&) override { return nullptr; }
    std::unique_ptr<PS2ProgressWindow> CardWindow(const std::string&) override { return nullptr; }
    // An unknown name reads as an empty string, and the lookup adds it to the map.
    std::string GetSetting(const std::string& name) override { return settings[name]; }
    void SetSetting(const std::string& name, const std::string& value) override { settings[name] = value; }

    MainDlgPS2& ps2;
    // Borrowed from the fixture, which can build the groups only once this host exists and sets
    // the pointer afterwards. Groups() dereferences it without a check, so it must be set before a
    // download to the PC.
    CPS2SaveGroups* groups = nullptr;
    std::vector<std::string> messages;
    std::vector<std::string> questions;
    bool answer = true;
    int redraws = 0;
    std::vector<std::string> merged;
    std::vector<bool> cardSelection;
    // At -1 no group lies under the pointer and a download to the PC asks for a new file; a row
    // such as 0 makes it append to that group.
    int cursorRow = -1;
    std::optional<std::string> newFile = "New.P2M";
    std::vector<std::string> dialogs;
    std::optional<std::string> description = "typed";
    std::vector<std::string> descriptionAsked;
    std::map<std::string, std::string> settings;
    class : public CProgressSink
    {
        void Begin(uint32_t) override {}
        void Step(uint32_t) override {}
        void End() override {}
    } sink;
};

// Gives an empty list both for a group without records and for a file that cannot be read. Tests
// that must tell the two apart also compare the file's size or bytes.
std::vector<std::string> GroupNames(const fs::path& path)
{
    std::vector<std::string> names;
    if (auto records = ReadGroupRecords(path))
        for (const auto& r : *records)
            names.push_back(r->GetName());
    return names;
}

// The panel's client object with its time-out calls recorded.
class TimeoutRecorder final : public ILink5
{
public:
    explicit TimeoutRecorder(ILink5& link) : m_link(link) {}
    // The wrapped object answers, so calls made through an interface obtained here do not pass the
    // recorder.
    platform::com::HRESULT QueryInterface(const platform::com::IID& iid, void** object) override
    {
        return m_link.QueryInterface(iid, object);
    }
    // Fixed counts, since the recorder lives on a test's stack and must not be deleted by a
    // Release. The wrapped link's own count is not touched either.
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    platform::com::HRESULT Initialize(const std::string* d, int32_t* c, std::string* m) override
    {
        return m_link.Initialize(d, c, m);
    }
    platform::com::HRESULT RegisterUser(std::string* d, const std::string* u, int32_t* c, std::string* m,
                                        std::string* r) override
    {
        return m_link.RegisterUser(d, u, c, m, r);
    }
    platform::com::HRESULT SigninUser(const std::string* d, const std::string* u, int32_t* c,
                                      std::string* m) override
    {
        return m_link.SigninUser(d, u, c, m);
    }
    platform::com::HRESULT SynchronizeDbContent(const std::string* d, int32_t* c, std::string* m,
                                                std::string* r) override
    {
        return m_link.SynchronizeDbContent(d, c, m, r);
    }
    platform::com::HRESULT GetCheats(const std::string* d, int32_t* c, std::string* m,
                                     std::string* r) override
    {
        return m_link.GetCheats(d, c, m, r);
    }
    platform::com::HRESULT GetSave(CProgressSink* p, int32_t id, int32_t* c, std::string* m,
                                   std::vector<uint8_t>* r) override
    {
        return m_link.GetSave(p, id, c, m, r);
    }
    platform::com::HRESULT GetRom(CProgressSink* p, int32_t id, int32_t* c, std::string* m,
                                  std::vector<uint8_t>* r) override
    {
        return m_link.GetRom(p, id, c, m, r);
    }
    platform::com::HRESULT SubmitCheats(CProgressSink* p, const std::string* d, int32_t* c,
                                        std::string* m) override
    {
        return m_link.SubmitCheats(p, d, c, m);
    }
    platform::com::HRESULT SubmitSave(CProgressSink* p, const std::string* d, const uint8_t* b, int32_t n,
                                      int32_t* c, std::string* m) override
    {
        return m_link.SubmitSave(p, d, b, n, c, m);
    }
    platform::com::HRESULT SignoutUser(int32_t* c, std::string* m) override
    {
        return m_link.SignoutUser(c, m);
    }
    // Noted before the call is passed on, so the list keeps the order of the calls whatever they
    // return.
    platform::com::HRESULT SetTimeouts(uint32_t connect, uint32_t send, uint32_t receive) override
    {
        timeouts.push_back({connect, send, receive});
        return m_link.SetTimeouts(connect, send, receive);
    }

    std::vector<std::array<uint32_t, 3>> timeouts;

private:
    ILink5& m_link;
};

// A signed-in user with a simulated console, an empty folder of save groups and a panel that shows
// a search reply. Tests fill the reply, choose rows and run a download, then look at the console,
// the group files and the host's records.
class PS2OnlineTest : public OnlineTest
{
protected:
    // The order matters: the account is stored before SignIn uses it, the bus exists before the
    // card link that takes it, and the console has its demo saves before ReadCard lists them.
    void SetUp() override
    {
        OnlineTest::SetUp();
        UseAccount(EMAIL, PASSWORD);
        ASSERT_TRUE(m_session->SignIn(true));
        console.AddDemoContents();
        ps2.m_bus = std::make_unique<fakes::PS2ConsoleBus>(console);
        ps2.m_cardLink =
            std::make_unique<CPS2CardLink>(static_cast<ps2test::RecordingCardHost&>(host), *ps2.m_bus,
                                           ps2test::ConsoleIdentity(console), ps2test::SteppingClock());
        // Waits in the card protocol return at once, so the tests do not spend real time on them.
        ps2.m_cardLink->Comms().SetSleepForTesting([](unsigned) {});
        ps2.m_countryCode = "UK";
        ps2.m_cheatName = "Device 2";
        ps2.m_build = 77;
        ps2.m_cheatCrcWord = 0xC0DE;
        groups = std::make_unique<CPS2SaveGroups>(m_dir / "data", host);
        host.groups = groups.get();
        fs::create_directories(m_dir / "data" / "Saves");
        ReadCard();
        panel.link = m_session->Link();
        panel.reply = &reply;
        panel.replyLoaded = true;
        // Mode 1 makes the rows stand for saves. The cheat tests set 2 and load a reply with
        // cheats instead.
        panel.searchMode = 1;
    }
    // Brings the directory in line with the console's slot. It is emptied first so that entries of
    // an earlier reading do not remain, and it has to be read again after a test changes the slot
    // by hand.
    void ReadCard()
    {
        ps2.m_cardDirectory.RemoveAll();
        ASSERT_TRUE(ps2.m_cardLink->ReadDirectory(0, nullptr, ps2.m_cardDirectory, "*"));
    }
    // A save search's reply: one game with these saves; rows 1.. are the saves.
    void Offer(const std::vector<std::pair<int, std::vector<uint8_t>>>& saves)
    {
        // Row 0 is the game's heading, so the first save is row 1. Each save is entered under the
        // same id on the server and in the reply, because the download fetches by id. Id 2, for
        // example, gets the description "d2" in both. The reply object is refilled in place, so
        // panel.reply stays valid.
        std::string xml = "<response><game><title>Racer</title><saves>";
        for (const auto& [id, data] : saves)
        {
            m_server.AddSave({id, "Racer", "s", "d" + std::to_string(id), "2008-03-01T10:00:00", "x", data});
            xml += "<save id=\"" + std::to_string(id) + "\"><description>d" + std::to_string(id) +
                   "</description></save>";
        }
        ASSERT_TRUE(reply.LoadXml(xml + "</saves></game></response>"));
    }
    fs::path Saves() const { return m_dir / "data" / "Saves"; }

    // The bus held by ps2 works on this console, so the console is declared first and destroyed
    // last. In the same way ps2 stands before the host that keeps a reference to it.
    PS2Console console;
    MainDlgPS2 ps2;
    Host host{ps2};
    std::unique_ptr<CPS2SaveGroups> groups;
    platform::xml::Document reply;
    PS2PanelState panel;
};

TEST_F(PS2OnlineTest, SavesToCardBeginTheBusyIndicatorOnceAndAskBeforeReplacing)
{
    Offer({{1, SaveBytes("BESLES-60001", "One")},
           {2, SaveBytes("BESLES-50001", "Two")},
           {3, SaveBytes("BESLES-60003", "Three")}});
    // Row 0 is the heading and brings no save; rows 1 to 3 are One, Two and Three.
    panel.selectedRows = {0, 1, 2, 3};
    host.answer = false;
    CPS2Downloads(host, panel).DownloadToCard();

    // Three saves but one question: only the folder of Two is already on the demo card. Answering
    // No skips that save and the loop goes on, since Three still arrives.
    EXPECT_EQ(host.questions, (std::vector<std::string>{"\"Two\" < \"BESLES-50001\" > " +
                                                        ShippedTexts()[TextKey::FileExistsOnMemoryCard] +
                                                        " 1 " + ShippedTexts()[TextKey::Overwrite]}));
    ASSERT_NE(console.slots[0].Find("BESLES-60001"), nullptr);
    ASSERT_NE(console.slots[0].Find("BESLES-60003"), nullptr);
    EXPECT_EQ(console.slots[0].Find("BESLES-50001")->File("BESLES-50001")->data.size(), 5000u)
        << "No kept the card's save";
    // The last value sent switches the indicator off and the nesting is back at zero, so each
    // begin was matched by an end even though one save was skipped.
    EXPECT_EQ(console.busyValues.back(), 0u);
    EXPECT_EQ(ps2.m_cardLink->BusyNesting(), 0);
    EXPECT_EQ(host.redraws, 1);

    // Yes replaces the card's save.
    host.answer = true;
    panel.selectedRows = {2};
    CPS2Downloads(host, panel).DownloadToCard();
    EXPECT_EQ(console.slots[0].Find("BESLES-50001")->File("BESLES-50001")->data.size(), 64u);
}

TEST_F(PS2OnlineTest, SkippedAndMalformedSavesLeaveTheCardAndTheIndicatorAlone)
{
    // Applies to the next save request alone, so row 1 fails on the server while rows 2 and 3
    // arrive and are judged by their bytes.
    m_server.FailNext(DbRequest::Save, fakes::OnlineDbServer::NOT_FOUND, "gone");
    std::vector<uint8_t> lying = SaveBytes("BESLES-60009", "Liar");
    lying.resize(lying.size() / 2); // the header claims more than came
    Offer({{1, SaveBytes("BESLES-60001", "One")}, {2, lying}, {3, {'x', 'y'}}});
    panel.selectedRows = {0, 1, 2, 3};
    const size_t before = console.slots[0].saves.size();
    // A copy, since the console's list would grow with each busy command. An equal list afterwards
    // shows that the indicator was not even begun, not merely that it ended in the off state.
    const std::vector<uint32_t> busy = console.busyValues;
    CPS2Downloads(host, panel).DownloadToCard();
    EXPECT_EQ(console.slots[0].saves.size(), before);
    EXPECT_EQ(console.busyValues, busy);
    // Two messages for three bad rows: the cut save and the two-byte one are reported as bad data,
    // while the save the server did not find adds no message.
    EXPECT_EQ(host.messages, std::vector<std::string>(2, ShippedTexts()[TextKey::BadDataReturned]));
}

TEST_F(PS2OnlineTest, ASaveWhoseFileLiesOutsideItReachesNeitherTheConsoleNorAGroupFile)
{
    struct Case
    {
        const char* name;
        uint32_t offset;
    };
    const Case cases[] = {
        {"last file's offset wraps below the image", 0xFFFFFF00u},
        {"last file's offset far past the image", 0x7FFFFFFFu},
    };
    std::error_code ec;
    // The file must exist before the refresh so that it is listed. As the sole group it becomes
    // row 0, which cursorRow then points at.
    ASSERT_TRUE(CreateEmptyGroupFile(Saves() / "Mine.P2M", ec));
    groups->RefreshPCSaveList();
    host.cursorRow = 0;
    const uintmax_t group = fs::file_size(Saves() / "Mine.P2M");
    const size_t saves = console.slots[0].saves.size();
    int id = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The id counts up, so each case is fetched under an id of its own. One save is offered,
        // which is why row 1 is the one chosen below.
        Offer({{++id, ps2test::WithLastOffset(SaveBytes("BESLES-60007", "Outside"), c.offset)}});
        panel.selectedRows = {1};
        host.messages.clear();
        console.packets.clear();
        CPS2Downloads(host, panel).DownloadToCard();
        EXPECT_EQ(host.messages, std::vector<std::string>{ShippedTexts()[TextKey::BadDataReturned]});
        // No packet at all means that the image was judged before the console was spoken to, which
        // an unchanged save count alone would not show.
        EXPECT_TRUE(console.packets.empty());
        EXPECT_EQ(console.slots[0].saves.size(), saves);

        host.messages.clear();
        CPS2Downloads(host, panel).DownloadToPC();
        EXPECT_EQ(host.messages, std::vector<std::string>{ShippedTexts()[TextKey::BadDataReturned]});
        EXPECT_TRUE(GroupNames(Saves() / "Mine.P2M").empty());
        // Needed beside the empty name list, because a damaged group file would give no names
        // either.
        EXPECT_EQ(fs::file_size(Saves() / "Mine.P2M"), group);
    }
}

// Saves of a folder the card holds, so that a refusal after the overwrite question would cost the card its
// save.
TEST_F(PS2OnlineTest, ASaveThatWouldUnpackOutsideItsFolderReachesNeitherTheConsoleNorAGroupFile)
{
    std::error_code ec;
    ASSERT_TRUE(CreateEmptyGroupFile(Saves() / "Mine.P2M", ec));
    groups->RefreshPCSaveList();
    host.cursorRow = 0;
    const std::string group = testsupport::ReadFile(Saves() / "Mine.P2M");
    // A full copy of the slot, put back before each case. A case that did harm the card would
    // otherwise spoil the starting point of those after it.
    const fakes::PS2FakeSlot card = console.slots[0];
    // Looks the file up anew on each call, as the slot is reassigned in the loop and old pointers
    // would dangle. A missing save or file gives an empty vector, which differs from cardSave and
    // so fails the comparison.
    const auto cardFile = [&]
    {
        const fakes::PS2FakeSave* save = console.slots[0].Find("BESLES-50001");
        const fakes::PS2FakeFile* file = save ? save->File("BESLES-50001") : nullptr;
        return file ? file->data : std::vector<uint8_t>();
    };
    const std::vector<uint8_t> cardSave = cardFile();
    int id = 0;
    for (const ps2test::UnsafeImage& c : ps2test::UnsafeImages("BESLES-50001", "Outside"))
    {
        SCOPED_TRACE(c.name);
        console.slots[0] = card;
        ReadCard();
        testsupport::WriteFile(Saves() / "Mine.P2M", group);
        Offer({{++id, c.bytes}});
        panel.selectedRows = {1};
        host.messages.clear();
        console.packets.clear();
        // The host's answer is still Yes, so an overwrite question would let the card's save be
        // replaced. That it keeps its bytes shows that the image was refused before that point.
        CPS2Downloads(host, panel).DownloadToCard();
        EXPECT_EQ(host.messages, std::vector<std::string>{ShippedTexts()[TextKey::BadDataReturned]});
        EXPECT_TRUE(console.packets.empty());
        EXPECT_EQ(console.slots[0].saves.size(), card.saves.size());
        EXPECT_EQ(cardFile(), cardSave);

        host.messages.clear();
        CPS2Downloads(host, panel).DownloadToPC();
        EXPECT_EQ(host.messages, std::vector<std::string>{ShippedTexts()[TextKey::BadDataReturned]});
        // The whole content is compared, not just the size. With EXPECT_TRUE a failure does not
        // print the binary bytes.
        EXPECT_TRUE(testsupport::ReadFile(Saves() / "Mine.P2M") == group);
    }

    // The same save with plain names goes to the card, replacing its save, and into the group file.
    Offer({{++id, ps2test::SaveWithEntries("BESLES-50001", "Outside")}});
    host.messages.clear();
    CPS2Downloads(host, panel).DownloadToCard();
    // 64 bytes are the downloaded file. The group file still has the content restored for the last
    // case, so the names checked below come from this download alone.
    EXPECT_EQ(cardFile().size(), 64u);
    CPS2Downloads(host, panel).DownloadToPC();
    EXPECT_EQ(GroupNames(Saves() / "Mine.P2M"), std::vector<std::string>{"Outside"});
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(PS2OnlineTest, CardDownloadsGiveBackTheUsualTimeoutsAndStopWhenCancelled)
{
    // Wraps the session's own link and takes its place in the panel. The downloads still reach the
    // server, and SetTimeouts calls are noted on the way.
    TimeoutRecorder recorder(*m_session->Link());
    panel.link = &recorder;
    Offer({{1, SaveBytes("BESLES-60001", "One")}, {2, SaveBytes("BESLES-60002", "Two")}});
    panel.selectedRows = {1, 2};
    CPS2Downloads(host, panel).DownloadToCard();
    using T = std::array<uint32_t, 3>;
    // Two saves give three calls: the long values once before each save, then the usual ones once
    // at the end.
    EXPECT_EQ(recorder.timeouts, (std::vector<T>{{3600, 3600, 3600}, {3600, 3600, 3600}, {30, 30, 30}}));

    // Cancelled before the first save: nothing is fetched, and the time-outs were never changed.
    recorder.timeouts.clear();
    // The download uses the flag up: it stops, tells the user and sets the flag back to false, so
    // that a later download is not cancelled by an old request.
    panel.cancelDownloads = true;
    const size_t exchanges = m_server.Exchanges().size();
    CPS2Downloads(host, panel).DownloadToCard();
    EXPECT_TRUE(recorder.timeouts.empty());
    EXPECT_FALSE(panel.cancelDownloads);
    EXPECT_EQ(host.messages, std::vector<std::string>{ShippedTexts()[TextKey::DownloadsCancelled]});
    EXPECT_EQ(m_server.Exchanges().size(), exchanges);

    // Without the console the card download refuses at once; many rows ask first.
    ps2.m_noConsole = true;
    CPS2Downloads downloads(host, panel);
    downloads.DownloadToCard();
    EXPECT_EQ(host.messages.back(), downloads.m_texts.noConsole);
    ps2.m_noConsole = false;
    host.answer = false;
    // The limit counts chosen rows, not saves: 31 entries ask although each is the heading row 0.
    // With 30 no question is added, so the count below stays at one.
    panel.selectedRows.assign(31, 0);
    downloads.DownloadToCard();
    EXPECT_EQ(host.questions, std::vector<std::string>{ShippedTexts()[TextKey::TooManyItemsSelected]});
    panel.selectedRows.assign(30, 0);
    downloads.DownloadToCard();
    EXPECT_EQ(host.questions.size(), 1u);
}

TEST_F(PS2OnlineTest, SavesToANewGroupFile)
{
    // Every save failed: the new file is still a valid, empty group.
    m_server.FailNext(DbRequest::Save, fakes::OnlineDbServer::NOT_FOUND, "gone");
    Offer({{1, SaveBytes("BESLES-60001", "One")}});
    panel.selectedRows = {1};
    CPS2Downloads(host, panel).DownloadToPC();
    EXPECT_EQ(host.dialogs, std::vector<std::string>{"Saves|Write Saves to PC"});
    // The length is given because the text holds zero bytes; without it the string would end after
    // "P2MS".
    EXPECT_EQ(testsupport::ReadFile(Saves() / "New.P2M"), std::string("P2MS\0\0\0\0", 8));

    // The server's failure was for one request, so these two arrive. No group is under the
    // pointer, so the dialog is asked again and names the same file, which then holds exactly the
    // two new records.
    Offer({{2, SaveBytes("BESLES-60002", "Two")}, {3, SaveBytes("BESLES-60003", "Three")}});
    panel.selectedRows = {0, 1, 2};
    CPS2Downloads(host, panel).DownloadToPC();
    EXPECT_EQ(GroupNames(Saves() / "New.P2M"), (std::vector<std::string>{"Two", "Three"}));
    auto records = ReadGroupRecords(Saves() / "New.P2M");
    // Offer gave save 2 this description, so the record keeps it along with the image.
    EXPECT_EQ((*records)[0]->GetDescription(), "d2");

    // A cancelled dialog makes no file.
    host.newFile.reset();
    // The file from the steps above must be gone first, or its absence below would prove nothing.
    fs::remove(Saves() / "New.P2M");
    CPS2Downloads(host, panel).DownloadToPC();
    EXPECT_FALSE(fs::exists(Saves() / "New.P2M"));
}

TEST_F(PS2OnlineTest, SavesAppendToTheGroupUnderThePointerAndAMalformedOneWritesNothing)
{
    std::error_code ec;
    ASSERT_TRUE(CreateEmptyGroupFile(Saves() / "Mine.P2M", ec));
    groups->RefreshPCSaveList();
    host.cursorRow = 0;
    Offer({{1, SaveBytes("BESLES-60001", "One")}});
    panel.selectedRows = {1};
    CPS2Downloads(host, panel).DownloadToPC();
    EXPECT_EQ(GroupNames(Saves() / "Mine.P2M"), std::vector<std::string>{"One"});
    // No dialog: the group under the pointer settles where the save goes.
    EXPECT_TRUE(host.dialogs.empty());

    const std::string before = testsupport::ReadFile(Saves() / "Mine.P2M");
    // Eight bytes that do not form an image. Row 1 is still chosen and now stands for this save.
    Offer({{2, {0x10, 0, 0, 0, 1, 0, 0, 0}}});
    CPS2Downloads(host, panel).DownloadToPC();
    EXPECT_EQ(testsupport::ReadFile(Saves() / "Mine.P2M"), before);
    EXPECT_EQ(host.messages, std::vector<std::string>{ShippedTexts()[TextKey::BadDataReturned]});

    // A group file that is not one is refused before anything is fetched.
    testsupport::WriteFile(Saves() / "Mine.P2M", "junk");
    // Counted before the download so that the check below can show that no save was asked for: the
    // group file is opened first, and its failure ends the download.
    const size_t exchanges = m_server.Exchanges().size();
    CPS2Downloads(host, panel).DownloadToPC();
    EXPECT_EQ(host.messages.back(),
              ShippedTexts()[TextKey::FileOpenFailed] + (Saves() / "Mine.P2M").string());
    EXPECT_EQ(m_server.Exchanges().size(), exchanges);
}

// Two games: "Kart" with cheats 11 and 12, "Golf" with cheat 0x20.
constexpr const char* CHEAT_REPLY =
    "<response><game><title>Kart</title><cheats><cheat id=\"11\"><name>Speed</name></cheat>"
    "<cheat id=\"12\"><name>Coins &amp; more</name></cheat></cheats></game>"
    "<game><title>Golf</title><cheats><cheat "
    "id=\"0x20\"><name>Birdie</name></cheat></cheats></game></response>";

// Headings take up rows too. Kart is row 0 with its cheats at 1 and 2, and Golf is row 3 with its
// cheat at 4. A heading gives a title but no cheat.
TEST(CheatRows, EachRowMapsOnceAndPastTheEndToNothing)
{
    platform::xml::Document reply;
    ASSERT_TRUE(reply.LoadXml(CHEAT_REPLY));
    const struct
    {
        int row;
        const char* id; // nullptr: no cheat
        // Rows 5 and 6 lie past the last cheat, yet the expected title is still Golf, the last
        // heading passed on the way.
        const char* title;
    } cases[] = {{0, nullptr, "Kart"}, {1, "11", "Kart"},    {2, "12", "Kart"},    {3, nullptr, "Golf"},
                 {4, "0x20", "Golf"},  {5, nullptr, "Golf"}, {6, nullptr, "Golf"}, {-1, nullptr, ""}};
    for (const auto& c : cases)
    {
        platform::xml::Node title;
        const platform::xml::Node cheat = FindCheatNodeForRow(reply, c.row, nullptr, &title, nullptr);
        EXPECT_EQ(static_cast<bool>(cheat), c.id != nullptr) << c.row;
        if (cheat)
        {
            EXPECT_EQ(cheat.GetAttribute("id").value_or(""), c.id) << c.row;
        }
        if (title)
        {
            EXPECT_EQ(title.Text(), c.title) << c.row;
        }
    }
}

TEST(CheatRows, CodesCountryCodesAndTitles)
{
    const auto code = ParseCheatCode("0012ABCD 000000FF");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->words[0], 0x0012ABCDu);
    EXPECT_EQ(code->words[1], 0xFFu);
    // The text holds two words; the parser supplies the third.
    EXPECT_EQ(code->words[2], 0x80000000u);
    // In turn: a letter that is not hexadecimal, a missing second word, empty text, a first word
    // of nine digits, and a leading blank.
    for (const char* bad : {"0012ABCD 0000XYZ", "0012ABCD", "", "123456789 1", " 1"})
        EXPECT_FALSE(ParseCheatCode(bad)) << bad;

    // Known codes keep their case, so "us" does not become "US". Other input, even empty or with a
    // control character, falls back to "UK".
    for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"us", "us"}, {"US", "US"}, {"uk", "uk"}, {"DE", "UK"}, {"", "UK"}, {"U\x01", "UK"}})
        EXPECT_EQ(CheatCountryCode(in), out) << in;

    // Blanks and marks go from the end, so "Game 2 !!" becomes "Game 2" and "!!!" becomes empty,
    // while the dot inside "a.b" stays.
    for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"Game 2 !!", "Game 2"}, {"!!!", ""}, {"", ""}, {"a.b", "a.b"}, {"Zed", "Zed"}})
        EXPECT_EQ(TrimTitle(in), out) << in;
}

TEST_F(PS2OnlineTest, CheatRequestAndTheNewCheatSaveOnTheCard)
{
    ASSERT_TRUE(reply.LoadXml(CHEAT_REPLY));
    panel.searchMode = 2;
    // Row 0 is a heading and adds no id; rows 1, 2 and 4 are the cheats 11, 12 and 0x20.
    panel.selectedRows = {0, 1, 2, 4};
    // Cheat 12 has no codes on the server; 0x20 has one; a code that is not hexadecimal is left out.
    m_server.AddCheat({"11", {"0012ABCD 000000FF", "1 zz"}});
    m_server.AddCheat({"0x20", {"00000010 00000020"}});
    // Known to the server but not chosen, so it must appear neither in the request nor in the
    // stored list.
    m_server.AddCheat({"99", {"00000001 00000001"}});
    // The console's own list holds a game that is kept and one the download replaces.
    CCheatList consoleList;
    for (const char16_t* name : {u"Kart", u"Chess"})
    {
        CheatTitle& t = consoleList.Titles().AddTail();
        t.name = name;
        t.value = 0x20000000;
        CheatEntry& c = t.cheats.AddTail();
        c.name = u"Old";
        c.value = 0x40000000;
    }
    // Serialize fills the buffer that the next line copies to the console, so it must follow the
    // last change to the list.
    consoleList.Serialize();
    console.serverData.assign(consoleList.Buffer(), consoleList.Buffer() + consoleList.Length());
    // Not a code the cheat save can use, so the download changes it to UK in both the panel and
    // the settings. The folder name KORRIN_UK follows from that.
    ps2.m_countryCode = "DE";

    CPS2Downloads downloads(host, panel);
    downloads.DownloadToCard();
    // The ids are sent as written in the reply: "0x20" is not turned into a decimal number.
    EXPECT_EQ(
        downloads.m_lastCheatRequest,
        "<?xml version=\"1.0\"?><cheats><cheat id=\"11\"/><cheat id=\"12\"/><cheat id=\"0x20\"/></cheats>");
    EXPECT_EQ(ps2.m_countryCode, "UK");
    EXPECT_EQ(host.settings["CountryCode"], "UK");
    // No cheat save was on the card yet, so a new one is written and nothing is merged.
    EXPECT_TRUE(host.merged.empty());
    const fakes::PS2FakeSave* save = console.slots[0].Find("KORRIN_UK");
    ASSERT_NE(save, nullptr);
    const fakes::PS2FakeFile* dat = save->File("user.dat");
    const fakes::PS2FakeFile* crc = save->File("user.crc");
    ASSERT_TRUE(dat && crc);
    EXPECT_EQ(dat->attributes, 0x8417);
    CheatCrcFile words;
    ASSERT_TRUE(CheatCrcFile::FromBytes(crc->data.data(), crc->data.size(), words));
    // The checksum covers the file's bytes as they lie on the card, which is before Scramble is
    // applied below.
    EXPECT_EQ(words.crc, CPS2SaveImage::Crc32(dat->data.data(), dat->data.size()));
    EXPECT_EQ(words.validation, 0xC0DEu);
    EXPECT_EQ(words.build, 77u);

    // The list is stored scrambled. Applying Scramble to the stored bytes makes them readable, and
    // this has to come before Parse.
    CCheatList stored(dat->data);
    ASSERT_TRUE(stored.Scramble());
    ASSERT_TRUE(stored.Parse());
    // Kart and Golf come from the download and Chess from the console. The console's Kart, with
    // its cheat "Old", gave way to the downloaded one instead of standing beside it.
    ASSERT_EQ(stored.Titles().GetCount(), 3u);
    CheatTitle& kart = stored.Titles().GetAt(0);
    EXPECT_EQ(kart.name, u"Kart");
    ASSERT_EQ(kart.cheats.GetCount(), 2u) << "two cheats of one game share one title";
    EXPECT_EQ(kart.cheats.GetAt(0).name, u"Speed");
    // The server sent two codes for cheat 11; "1 zz" does not parse and is dropped without losing
    // the cheat.
    ASSERT_EQ(kart.cheats.GetAt(0).codes.GetCount(), 1u);
    EXPECT_EQ(kart.cheats.GetAt(0).codes.GetAt(0).words[0], 0x0012ABCDu);
    EXPECT_EQ(kart.cheats.GetAt(1).name, u"Coins & more");
    EXPECT_EQ(kart.cheats.GetAt(1).codes.GetCount(), 0u) << "a cheat without codes stays";
    EXPECT_EQ(stored.Titles().GetAt(1).name, u"Golf");
    EXPECT_EQ(stored.Titles().GetAt(1).cheats.GetAt(0).codes.GetCount(), 1u);
    EXPECT_EQ(stored.Titles().GetAt(2).name, u"Chess");
    EXPECT_EQ(ps2.m_cardLink->BusyNesting(), 0);

    // With the cheat save on the card, the next download merges into it.
    ReadCard();
    downloads.DownloadToCard();
    EXPECT_EQ(host.merged, std::vector<std::string>{"KORRIN_UK"});
}

TEST_F(PS2OnlineTest, HeadingsAloneAskNothingAndCheatsGoToAGroupFile)
{
    ASSERT_TRUE(reply.LoadXml(CHEAT_REPLY));
    panel.searchMode = 2;
    // Rows 0 and 3 are headings and row 7 lies past the end. With no cheat among them, neither the
    // server nor the user is asked.
    panel.selectedRows = {0, 3, 7};
    const size_t exchanges = m_server.Exchanges().size();
    CPS2Downloads(host, panel).DownloadToPC();
    EXPECT_EQ(m_server.Exchanges().size(), exchanges);
    EXPECT_TRUE(host.dialogs.empty());

    panel.selectedRows = {4};
    host.newFile = "Cheats.P2M";
    CPS2Downloads(host, panel).DownloadToPC();
    EXPECT_EQ(host.dialogs, std::vector<std::string>{"Cheats|Write Cheats to PC"});
    auto records = ReadGroupRecords(Saves() / "Cheats.P2M");
    // All chosen cheats go into a single record. Its name is the fixture's m_cheatName, and its
    // description is a fixed text instead of a cheat's name.
    ASSERT_TRUE(records && records->size() == 1);
    EXPECT_EQ((*records)[0]->GetName(), "Device 2");
    EXPECT_EQ((*records)[0]->GetDescription(), "Cheat File");
}

TEST(SubmitDocuments, TheThreeKinds)
{
    // Filled by position, so the order of the fields matters. The nick and the description hold
    // characters that XML must escape, and the expected text shows them as &lt; and &amp;.
    PS2SubmitFacts f{"nick<", "US", "Playstation2", "Title", "gb_EN", "Name", "about & all", "grp.md"};
    EXPECT_EQ(BuildPS2SubmitXml(SubmitKind::PCRecord, f),
              "<?xml version=\"1.0\"?><submit><user>nick&lt;</user><game><region>US</region><platform>"
              "Playstation2</platform><title>Title</title><saves><save><name lang=\"gb_EN\">Name</name>"
              "<description lang=\"gb_EN\">about &amp; all</description><file><mdname>grp.md</mdname></file>"
              "</save></saves></game></submit>");
    // The document for a card save leaves out the user element; otherwise it equals the one for a
    // record.
    EXPECT_EQ(BuildPS2SubmitXml(SubmitKind::CardSave, f),
              "<?xml version=\"1.0\"?><submit><game><region>US</region><platform>"
              "Playstation2</platform><title>Title</title><saves><save><name lang=\"gb_EN\">Name</name>"
              "<description lang=\"gb_EN\">about &amp; all</description><file><mdname>grp.md</mdname></file>"
              "</save></saves></game></submit>");
    EXPECT_EQ(BuildPS2SubmitXml(SubmitKind::MediaFile, f), BuildPS2SubmitXml(SubmitKind::PCRecord, f));
}

TEST(SubmitDocuments, GroupOfRow)
{
    // Each number is the row where a group begins, and 9 is the last row of the list. Row 4 lies
    // between 3 and 5 and so belongs to group 1, while row 10 is past the end and gives -1.
    const std::vector<int> groups = {0, 3, 5};
    const std::pair<int, int> cases[] = {{0, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 2}, {9, 2}, {10, -1}, {-1, -1}};
    for (auto [row, group] : cases)
        EXPECT_EQ(FindPCGroupOfRow(groups, row, 9), group) << row;
    // Row 1 lies before the first group's start at 2, so it belongs to none.
    EXPECT_EQ(FindPCGroupOfRow({2}, 1, 9), -1);
}

// Adds one group file with four records, listed as row 0 for the group and rows 1 to 4 for First,
// Second, Third! and Cheats. The tests choose rows by these numbers.
class PS2SubmitTest : public PS2OnlineTest
{
protected:
    void SetUp() override
    {
        PS2OnlineTest::SetUp();
        std::error_code ec;
        ASSERT_TRUE(CreateEmptyGroupFile(Saves() / "Grp.P2M", ec));
        std::vector<std::unique_ptr<CP2MFile>> owned;
        std::vector<CP2MFile*> list;
        for (const char* name : {"First", "Second", "Third!", "Cheats"})
        {
            auto r = std::make_unique<CP2MFile>();
            r->SetName(name);
            r->SetDescription(std::string("about ") + name);
            // The folder name decides what a record is: the one in KORRIN_UK is the cheat save
            // that the tests expect to stop a submission.
            r->data =
                SaveBytes(std::string(name) == "Cheats" ? "KORRIN_UK" : std::string("BES-") + name, name);
            r->SetDataSize(static_cast<uint32_t>(r->data.size()));
            written[name] = r->data;
            // The list holds plain pointers for AppendGroupRecords, and the vector of owners keeps
            // the records alive until it has run. The pointer is taken before the move, which
            // empties r.
            list.push_back(r.get());
            owned.push_back(std::move(r));
        }
        ASSERT_TRUE(AppendGroupRecords(Saves() / "Grp.P2M", list, nullptr, ec));
        groups->RefreshPCSaveList();
        // One row for the group and one for each of its four records.
        ASSERT_EQ(groups->Rows().size(), 5u);
        submission.m_nick = "Nick";
        submission.m_platform = "Playstation2";
        submission.m_languageVersion = "gb_EN";
        ps2.m_countryCode = "usa";
    }
    void Select(std::vector<int> rows)
    {
        // Sets every row's flag, so an earlier choice is cleared as well.
        for (size_t i = 0; i < groups->Rows().size(); ++i)
            groups->Rows()[i].selected =
                std::find(rows.begin(), rows.end(), static_cast<int>(i)) != rows.end();
    }
    std::vector<std::string> SubmittedTitles()
    {
        std::vector<std::string> titles;
        for (const fakes::DbSubmission& s : m_server.Submissions())
        {
            // The 7 is the length of "<title>". The list follows the server's order and is not
            // cleared between submissions, so later checks in a test include the earlier titles.
            const size_t a = s.document.find("<title>") + 7;
            titles.push_back(s.document.substr(a, s.document.find("</title>") - a));
        }
        return titles;
    }

    ResultRows rows;
    // Refers to host and panel, which the base class has already built, and to rows, which must
    // therefore be declared before it.
    CPS2Submission submission{host, panel, rows};
    // The records' images as written: they carry the clock's time, so a new image would differ.
    std::map<std::string, std::vector<uint8_t>> written;
};

TEST_F(PS2SubmitTest, RecordRowsGroupRowsAndTheCheatSaveStop)
{
    // Row 3 is "Third!". Its title and name are sent trimmed as "Third", while the description
    // keeps the mark.
    Select({3});
    submission.SubmitToServer();
    EXPECT_EQ(SubmittedTitles(), std::vector<std::string>{"Third"});
    ASSERT_EQ(submission.m_documents.size(), 1u);
    EXPECT_EQ(
        submission.m_documents[0],
        "<?xml version=\"1.0\"?><submit><user>Nick</user><game><region>US</region><platform>Playstation2"
        "</platform><title>Third</title><saves><save><name lang=\"gb_EN\">Third</name><description "
        "lang=\"gb_EN\">about Third!</description><file><mdname>Grp.md</mdname></file></save></saves>"
        "</game></submit>");
    EXPECT_EQ(m_server.Submissions()[0].data, written["Third!"]);
    // An empty result list gets only the child row.
    ASSERT_EQ(rows.Count(), 1u);
    EXPECT_EQ(rows.Rows()[0].label, ShippedTexts()[TextKey::PSPUserSubmittedSaves]);

    // The cheat save as the third selected record: the first two go.
    rows.Clear();
    rows.Add("Search returned no results", 0xF0);
    // First, Second and the cheat save. The records go one by one, so the first two have already
    // reached the server when the third stops the run.
    Select({1, 2, 4});
    submission.SubmitToServer();
    EXPECT_EQ(SubmittedTitles(), (std::vector<std::string>{"Third", "First", "Second"}));
    // The line saying that nothing was found makes way for a heading, and the submitted saves' row
    // follows it.
    ASSERT_EQ(rows.Count(), 2u);
    EXPECT_EQ(rows.Rows()[0].label, ShippedTexts()[TextKey::PSPSubmittedSaves]);

    // A cheat save first: nothing goes, and the failure is told.
    Select({4});
    host.messages.clear();
    submission.SubmitToServer();
    EXPECT_EQ(SubmittedTitles().size(), 3u);
    EXPECT_EQ(host.messages, std::vector<std::string>{ShippedTexts()[TextKey::FailedToUploadSaveToServer]});
    EXPECT_EQ(ps2.m_cardLink->BusyNesting(), 0) << "record submissions leave the indicator alone";
}

TEST_F(PS2SubmitTest, AGroupRowSubmitsItsRecordsUpToTheCheatSave)
{
    // Refuses the first submission only. That record is missing from the server's list and causes
    // one message, but the loop goes on with the other three.
    m_server.FailNext(DbRequest::Submit, 3001, "no");
    Select({0});
    submission.SubmitToServer();
    // The group's records all go; the cheat save's record goes too, as the group was chosen whole.
    EXPECT_EQ(SubmittedTitles(), (std::vector<std::string>{"Second", "Third", "Cheats"}));
    EXPECT_EQ(host.messages, std::vector<std::string>{ShippedTexts()[TextKey::UploadSaveFailed]});
}

TEST_F(PS2SubmitTest, AGroupChosenWithOneOfItsRecordsSubmitsThatRecordOnce)
{
    // Row 2 is Second, which belongs to the group in row 0. Four titles instead of five show that
    // it was not sent a second time.
    Select({0, 2});
    submission.SubmitToServer();
    EXPECT_EQ(SubmittedTitles(), (std::vector<std::string>{"First", "Second", "Third", "Cheats"}));
}

TEST_F(PS2SubmitTest, CardSavesSkipProtectedOnesAndHoldTheIndicatorOnce)
{
    console.slots[0].saves.push_back(PS2Console::MakeSave("BESLES-50003", "Locked"));
    // Sets the attribute that marks the save as protected. It is skipped with a message that names
    // it, and the save after it still goes.
    console.slots[0].saves.back().attributes |= 0x0008;
    console.slots[0].saves.push_back(PS2Console::MakeSave("BESLES-50004", "Fourth"));
    ReadCard();
    // One flag for each save on the card: the two demo saves and the two added above. With the
    // locked one left out, three are submitted.
    host.cardSelection = {true, true, true, true};
    rows.Add("Net Save/Cheat Database Ready", 0xF0);
    ps2.m_countryCode = "USA";
    // Card saves take their language from this setting and not from m_languageVersion, which stays
    // "gb_EN". The region is sent as "USA", whereas the record test's "usa" became "US".
    host.settings["LangCode"] = "fr_FR";
    ASSERT_TRUE(submission.SubmitCardSaves());
    EXPECT_EQ(host.messages.front(), "\"Locked\" " + ShippedTexts()[TextKey::FileIsCopyProtected]);
    EXPECT_EQ(SubmittedTitles().size(), 3u);
    EXPECT_EQ(
        submission.m_documents[0],
        "<?xml version=\"1.0\"?><submit><game><region>USA</region><platform>Playstation2</platform><title>"
        "Racing Days</title><saves><save><name lang=\"fr_FR\">Racing Days</name><description lang=\"fr_FR\">"
        "typed</description><file><mdname>Racing Days.md</mdname></file></save></saves></game></submit>");
    EXPECT_EQ(console.busyValues.back(), 0u);
    EXPECT_EQ(ps2.m_cardLink->BusyNesting(), 0);
    // The flags are cleared but their number stays, one for each row of the card list.
    EXPECT_EQ(host.cardSelection, std::vector<bool>(4, false));
    ASSERT_EQ(rows.Count(), 2u);
    EXPECT_EQ(rows.Rows()[1].label, ShippedTexts()[TextKey::PSPUserSubmittedSaves]);
}

TEST_F(PS2SubmitTest, MediaFiles)
{
    testsupport::WriteFile(m_dir / "Song 1!.MP3", "music");
    testsupport::WriteFile(m_dir / "notes.txt", "text");
    host.settings["CountryCode"] = "Usa";
    // The file exists, so it is its kind and not its absence that gets it refused. The missing
    // file below has an accepted ending and fails when it is opened.
    EXPECT_FALSE(submission.SubmitMediaFile(m_dir / "notes.txt"));
    EXPECT_EQ(host.messages, std::vector<std::string>{ShippedTexts()[TextKey::InvalidSubmitTitle]});
    EXPECT_FALSE(submission.SubmitMediaFile(m_dir / "missing.mp3"));
    EXPECT_EQ(host.messages.back(), "Failed to open the media file to submit");

    EXPECT_TRUE(submission.SubmitMediaFile(m_dir / "Song 1!.MP3"));
    const std::string music = ShippedTexts()[TextKey::PSPMusic];
    // The title is the trimmed text for music, while the file's own name is sent unchanged, mark
    // and capitals included, as both name and file entry. The upper-case ending is accepted too.
    EXPECT_EQ(submission.m_documents.back(),
              BuildPS2SubmitXml(SubmitKind::MediaFile, {"Nick", "US", music, TrimTitle(music), "gb_EN",
                                                        "Song 1!.MP3", "typed", "Song 1!.MP3"}));
    // A media file is sent as its plain bytes, not packed into a save image.
    EXPECT_EQ(m_server.Submissions().back().data, (std::vector<uint8_t>{'m', 'u', 's', 'i', 'c'}));
}

} // namespace
