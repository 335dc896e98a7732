/*
 * Runs the PC list and the device list as real windows against a Host that stands in for the main
 * dialog. An event sent to a list makes the list call the Host; the Host writes the call to log,
 * answers from small group and folder models, and refills the rows when asked. Many tests compare
 * the log with an expected sequence, so the order of the calls counts as much as the calls
 * themselves. Attach connects the lists to the Host and gives them their kinds; tests of the plain
 * row arithmetic work without it.
 */
#include "app/ui/SubListCtrl.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/ui/ListIcons.h"
#include "tests/app/ui/ListTestSupport.h"
#include "tests/support/Desktop.h"

using namespace listtest;

namespace
{

constexpr int LIST_WIDTH = 180;

// A main dialog as the lists see it: a small save library and a device, and a log of every call.
class Host final : public SubListHost
{
public:
    // type is what the group's .sfi file would hold, and open decides whether the files get rows;
    // the device folders leave type empty.
    struct Group
    {
        std::string name;
        std::string type;
        bool open = false;
        std::vector<std::string> files;
    };

    Host(wxWindow* window, CGroupListCtrl* pc, SubListCtrl* device) : window(window), pc(pc), device(device)
    {
    }

    wxWindow* BackgroundWindow() override { return window; }
    CSkinBitmap& Background() override { return background; }
    void ResetButtonHover() override { log.push_back("ResetButtonHover"); }

    CGroupListCtrl& PcList() override { return *pc; }
    void SetActiveList(int kind) override { log.push_back("SetActiveList " + std::to_string(kind)); }
    bool PanelOpen() const override { return panelOpen; }
    void SetPanelPressed(int kind) override { log.push_back("SetPanelPressed " + std::to_string(kind)); }
    bool Busy() const override { return busy; }
    std::string DeviceView() const override { return deviceView; }
    std::string UiText(std::string_view key) const override
    {
        // The one translated text equals the save-data view, so the lists can compare it with
        // DeviceView; other keys come back in angle brackets and match no view used here.
        return key == "PSPSaveData" ? "SAVEDATA" : "<" + std::string(key) + ">";
    }
    std::filesystem::path DataFolder() const override { return "/data"; }

    void ShowPCItemDetails(int row) override { log.push_back("ShowPCItemDetails " + std::to_string(row)); }
    void ShowDeviceItemDetails(int row) override
    {
        log.push_back("ShowDeviceItemDetails " + std::to_string(row));
    }
    void EndListDrag() override { log.push_back("EndListDrag"); }

    void DeleteSelectedPCFiles() override { log.push_back("DeleteSelectedPCFiles"); }
    void RememberOpenDeviceFolders() override { log.push_back("RememberOpenDeviceFolders"); }
    void DeleteSelectedDeviceSaves() override { log.push_back("DeleteSelectedDeviceSaves"); }
    void DeleteSelectedDeviceMedia() override { log.push_back("DeleteSelectedDeviceMedia"); }

    bool IsSaveGroupFolder(const std::string& name) override
    {
        log.push_back("IsSaveGroupFolder " + name);
        return FindGroup(groups, name) != nullptr;
    }
    // Changes the model alone. The rows stay as they are until InsertPCRows runs, and an unknown
    // name gives false and changes nothing.
    bool TogglePCGroup(const std::string& name) override
    {
        log.push_back("TogglePCGroup " + name);
        Group* g = FindGroup(groups, name);
        if (g)
            g->open = !g->open;
        return g != nullptr;
    }
    bool InsertPCRows() override
    {
        log.push_back("InsertPCRows");
        // Appends without clearing, so the list has to be emptied before this call or the rows
        // would appear twice.
        InsertRows(*pc, groups);
        return true;
    }
    int GetGroupChildrenHeight(int row) override
    {
        log.push_back("GetGroupChildrenHeight " + std::to_string(row));
        return ChildrenHeight(*pc, row);
    }
    int GetPCGroupRow(int row) override
    {
        // Climbs to the nearest row with indent 0. A group row answers itself, and -1 comes back
        // when no such row lies above or when row is already negative.
        for (; row >= 0; --row)
            if (pc->GetItemIndent(row) == 0)
                return row;
        return -1;
    }
    std::string ReadSfiLine(const std::filesystem::path& path) override
    {
        log.push_back("ReadSfiLine " + path.string());
        // Knows one file for each group: /data/Saves/Music/Music.sfi gives MUSIC. Other paths give
        // an empty text.
        for (const Group& g : groups)
            if (path == std::filesystem::path("/data/Saves/" + g.name + "/" + g.name + ".sfi"))
                return g.type;
        return "";
    }
    void OpenWithPlayer(const std::string& name, const std::filesystem::path& path) override
    {
        log.push_back("OpenWithPlayer " + name + " " + path.string());
    }

    bool IsFolderName(const std::string& name) override { return name.find('.') == std::string::npos; }
    void ToggleDeviceFolder(const std::string& name) override
    {
        log.push_back("ToggleDeviceFolder " + name);
        if (Group* g = FindGroup(folders, name))
            g->open = !g->open;
    }
    bool BuildDeviceTree(int flag) override
    {
        log.push_back("BuildDeviceTree " + std::to_string(flag));
        InsertRows(*device, folders);
        return true;
    }
    std::size_t DeviceEntryCount() const override { return deviceEntries; }
    int GetDeviceFolderChildrenHeight(int row) override
    {
        log.push_back("GetDeviceFolderChildrenHeight " + std::to_string(row));
        return ChildrenHeight(*device, row);
    }

    SubListCtrl& DeviceList() override { return *device; }
    // No drag runs in these tests, so an EndListDrag in the log is a request from the list and has
    // no effect here.
    bool ListDragging() const override { return false; }
    void BeginRowDrag(SubListCtrl&, const wxPoint&) override { log.push_back("BeginRowDrag"); }
    int DragSourceList() const override { return -1; }
    void MoveDragImage(const wxPoint&) override {}
    void DropOnDevice(int row) override { log.push_back("DropOnDevice " + std::to_string(row)); }
    void DropOnPC(int row) override { log.push_back("DropOnPC " + std::to_string(row)); }
    void DropOnPCList() override { log.push_back("DropOnPCList"); }
    void DropOnDeviceList() override { log.push_back("DropOnDeviceList"); }
    void DropShellFiles(const std::vector<std::string>&, int row) override
    {
        log.push_back("DropShellFiles " + std::to_string(row));
    }
    int TrackPopupMenu(wxWindow&, wxMenu&, const wxPoint&) override
    {
        log.push_back("TrackPopupMenu");
        return 0;
    }
    bool ClearListSelection(int kind) override
    {
        log.push_back("ClearListSelection " + std::to_string(kind));
        return true;
    }
    std::string GetRowGroupType(int) override { return ""; }
    void ShowMessage(const std::string& text) override { log.push_back("ShowMessage " + text); }
    void EditPCSaveLibrary(int flag) override { log.push_back("EditPCSaveLibrary " + std::to_string(flag)); }
    void CreateSaveGroup(int place, int flag) override
    {
        log.push_back("CreateSaveGroup " + std::to_string(place) + " " + std::to_string(flag));
    }
    void RefreshPCList() override { log.push_back("RefreshPCList"); }
    void RefreshDeviceList(bool restore) override
    {
        log.push_back("RefreshDeviceList " + std::to_string(restore));
    }
    void ConvertSelectedVideo(int flag) override
    {
        log.push_back("ConvertSelectedVideo " + std::to_string(flag));
    }
    void AddPCFiles() override { log.push_back("AddPCFiles"); }

    // Points into the vector, so the result holds until the vector changes; the first match wins
    // and an unknown name gives null.
    static Group* FindGroup(std::vector<Group>& list, const std::string& name)
    {
        for (Group& g : list)
            if (g.name == name)
                return &g;
        return nullptr;
    }
    // A group's files follow it directly, and the indent marks which row is which: with Music
    // open, one row at indent 0 is followed by three at indent 1. A closed group adds just its own
    // row. The searches for a group row and for its children depend on this order.
    static void InsertRows(ReportListCtrl& list, const std::vector<Group>& model)
    {
        for (const Group& g : model)
        {
            list.InsertItem(list.GetItemCount(), g.name, g.open ? ICON_FOLDER_OPEN : ICON_FOLDER_CLOSED);
            if (!g.open)
                continue;
            for (const std::string& f : g.files)
            {
                const int row = list.InsertItem(list.GetItemCount(), f, ICON_MUSIC);
                list.SetItemIndent(row, 1);
            }
        }
    }
    // Counts the indented rows straight after the group and stops at the next group or the end.
    // The result is half their height: three files at a row height of 20 give 3 * 20 / 2 = 30, and
    // a closed group gives 0.
    static int ChildrenHeight(const ReportListCtrl& list, int row)
    {
        int count = 0;
        for (int r = row + 1; r < list.GetItemCount() && list.GetItemIndent(r) != 0; ++r)
            ++count;
        return count * list.RowHeight() / 2;
    }

    wxWindow* window;
    CGroupListCtrl* pc;
    SubListCtrl* device;
    CSkinBitmap background;
    bool panelOpen = false;
    bool busy = false;
    std::string deviceView = "MUSIC";
    std::size_t deviceEntries = 0;
    std::vector<Group> groups;
    std::vector<Group> folders;
    std::vector<std::string> log;
};

class SubListTest : public testing::Test
{
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "browse", wxDefaultPosition, wxSize(450, 300));
        // The main window as the lists know it: a frame alone would stretch its only child.
        dialog = new wxWindow(frame, wxID_ANY);
        pc = new CGroupListCtrl;
        device = new SubListCtrl;
        ASSERT_TRUE(pc->Create(dialog, 1003, true));
        ASSERT_TRUE(device->Create(dialog, 1004, true));
        host = std::make_unique<Host>(dialog, pc, device);
        LoadBackground(host->background, 450, 300);
        for (SubListCtrl* list : {static_cast<SubListCtrl*>(pc), device})
        {
            list->SetImageList(&list->m_imageList);
            // Five and a half rows high: five whole rows make a page, and the half row below gives
            // the tests a spot inside the list but under its fifth row.
            list->SetSize(list == pc ? 10 : 220, 10, LIST_WIDTH,
                          5 * list->RowHeight() + list->RowHeight() / 2);
            list->InsertColumn(0, "", LIST_WIDTH - VScrollWidth());
        }
        // Five closed groups fill the page exactly, so opening one is enough to make the list
        // scroll.
        host->groups = {{"My Saves", "SAVEDATA", false, {"Game One", "Game Two"}},
                        {"Music", "MUSIC", false, {"a.mp3", "b.mp3", "c.mp3"}},
                        {"Photos", "PHOTO", false, {"p.jpg"}},
                        {"Videos", "VIDEO", false, {"v.avi"}},
                        {"Extra", "MUSIC", false, {"x.mp3"}}};
        host->folders = {{"MUSIC", "", false, {"one.mp3", "two.mp3"}}, {"PHOTO", "", false, {"shot.jpg"}}};
        Host::InsertRows(*pc, host->groups);
        Host::InsertRows(*device, host->folders);
        frame->Show();
        // Under a window manager the frame takes its place and gets the pointer only once it is mapped.
        ASSERT_TRUE(testsupport::WaitUntilOnScreen(*frame));
    }
    void TearDown() override
    {
        // Destroy can leave the frame alive until idle time, after the Host is gone, so both lists
        // are cut off from it first.
        pc->DetachOwner();
        device->DetachOwner();
        frame->Destroy();
    }

    // Tests that want the lists without an owner leave this call out. m_listKind decides which of
    // the two sets of calls a list makes.
    void Attach()
    {
        pc->m_owner = host.get();
        pc->m_listKind = SubListCtrl::PC_LIST;
        device->m_owner = host.get();
        device->m_listKind = SubListCtrl::DEVICE_LIST;
    }
    SubListCtrl& List(int kind)
    {
        return kind == SubListCtrl::PC_LIST ? static_cast<SubListCtrl&>(*pc) : *device;
    }
    // Sends the double-click event by itself, without the clicks that come first on a real mouse,
    // so the log holds what the double click alone caused.
    void DoubleClick(SubListCtrl& list, int row)
    {
        wxMouseEvent e = Mouse(wxEVT_LEFT_DCLICK, RowPoint(list, row));
        Send(list, e);
    }
    // Rebuilds all rows from the model, which also shifts the numbers of the rows below the group.
    // The name must be one of host->groups.
    void OpenGroup(const std::string& name)
    {
        Host::FindGroup(host->groups, name)->open = true;
        pc->DeleteAllItems();
        Host::InsertRows(*pc, host->groups);
    }

    wxFrame* frame = nullptr;
    wxWindow* dialog = nullptr;
    CGroupListCtrl* pc = nullptr;
    SubListCtrl* device = nullptr;
    std::unique_ptr<Host> host;
};

using Log = std::vector<std::string>;

} // namespace

TEST_F(SubListTest, HoldsTheEightRowImages)
{
    ASSERT_EQ(pc->m_imageList.GetImageCount(), LIST_ICON_COUNT);
    int w = 0, h = 0;
    pc->m_imageList.GetSize(0, w, h);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 16);
}

TEST_F(SubListTest, PressesReachTheMainDialog)
{
    Attach();
    struct Case
    {
        const char* name;
        int kind;
        bool panelOpen;
        int row; // -1: below the rows
        bool ctrl;
        Log log;
    };
    // The number after SetActiveList is the list's kind, 0 for the PC list and 1 for the device
    // list. With the panel open, SetPanelPressed comes ahead of the usual calls.
    const Case cases[] = {
        {"a PC row", SubListCtrl::PC_LIST, false, 1, false, {"SetActiveList 0", "ShowPCItemDetails 1"}},
        {"below the PC rows ends a drag",
         SubListCtrl::PC_LIST,
         false,
         -1,
         false,
         {"SetActiveList 0", "EndListDrag"}},
        {"a PC row taken out of the selection ends a drag",
         SubListCtrl::PC_LIST,
         false,
         2,
         true,
         {"SetActiveList 0", "ShowPCItemDetails 2", "EndListDrag"}},
        {"the PC list while the panel is open",
         SubListCtrl::PC_LIST,
         true,
         0,
         false,
         {"SetPanelPressed 0", "SetActiveList 0", "ShowPCItemDetails 0"}},
        {"a device row",
         SubListCtrl::DEVICE_LIST,
         false,
         1,
         false,
         {"SetActiveList 1", "ShowDeviceItemDetails 1"}},
        {"below the device rows", SubListCtrl::DEVICE_LIST, false, -1, false, {"SetActiveList 1"}},
        {"the device list while the panel is open",
         SubListCtrl::DEVICE_LIST,
         true,
         0,
         false,
         {"SetPanelPressed 1", "SetActiveList 1", "ShowDeviceItemDetails 0"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SubListCtrl& list = List(c.kind);
        // Row -1 stands for all rows: each case begins with nothing selected.
        list.SetItemState(-1, 0, ReportListCtrl::SELECTED);
        // A press with Ctrl toggles the row, so selecting it first makes the press take it out
        // again.
        if (c.ctrl)
            list.SetItemState(c.row, ReportListCtrl::SELECTED, ReportListCtrl::SELECTED);
        host->panelOpen = c.panelOpen;
        host->log.clear();
        // Two pixels into the half row under the fifth row, which is free in both lists.
        const wxPoint p = c.row >= 0 ? RowPoint(list, c.row) : wxPoint(20, 5 * list.RowHeight() + 2);
        wxMouseEvent down = Mouse(wxEVT_LEFT_DOWN, p, c.ctrl);
        Send(list, down);
        EXPECT_EQ(host->log, c.log);
        if (c.row >= 0 && !c.ctrl)
        {
            EXPECT_EQ(Selected(list), std::vector<int>{c.row});
        }
        // Ends the press, so the next case does not begin with a button still held.
        wxMouseEvent up = Mouse(wxEVT_LEFT_UP, p);
        Send(list, up);
    }
}

TEST_F(SubListTest, WithoutAnOwnerNothingHappens)
{
    Click(*pc, RowPoint(*pc, 1));
    Press(*pc, WXK_DOWN);
    Press(*device, WXK_DELETE);
    DoubleClick(*pc, 1);
    // Two pixels right of the column, where an attached list would select a row of the PC list.
    wxMouseEvent move = Mouse(wxEVT_MOTION, wxPoint(LIST_WIDTH - VScrollWidth() + 2, 3));
    Send(*device, move);
    EXPECT_TRUE(host->log.empty());
    EXPECT_TRUE(Selected(*pc).empty());
    EXPECT_EQ(pc->GetItemCount(), 5);
}

TEST_F(SubListTest, DeleteKeyDeletesTheSelectionUnlessBusy)
{
    Attach();
    struct Case
    {
        const char* name;
        int kind;
        std::string view;
        bool busy;
        Log log;
    };
    // The lower-case view still has to match SAVEDATA. On the device the open folders are
    // remembered before the deletion, and while busy not even that happens.
    const Case cases[] = {
        {"PC list", SubListCtrl::PC_LIST, "MUSIC", false, {"DeleteSelectedPCFiles"}},
        {"device saves",
         SubListCtrl::DEVICE_LIST,
         "savedata",
         false,
         {"RememberOpenDeviceFolders", "DeleteSelectedDeviceSaves"}},
        {"device media",
         SubListCtrl::DEVICE_LIST,
         "PHOTO",
         false,
         {"RememberOpenDeviceFolders", "DeleteSelectedDeviceMedia"}},
        {"PC list while busy", SubListCtrl::PC_LIST, "MUSIC", true, {}},
        {"device list while busy", SubListCtrl::DEVICE_LIST, "SAVEDATA", true, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        host->deviceView = c.view;
        host->busy = c.busy;
        host->log.clear();
        Key(List(c.kind), wxEVT_KEY_DOWN, WXK_DELETE);
        EXPECT_EQ(host->log, c.log);
    }

    // Other keys get the list's own handling.
    host->busy = false;
    Click(*pc, RowPoint(*pc, 1));
    Key(*pc, wxEVT_KEY_DOWN, WXK_DOWN);
    EXPECT_EQ(Selected(*pc), std::vector<int>{2});
}

TEST_F(SubListTest, UpAndDownShowTheFirstSelectedPcRow)
{
    Attach();
    struct Case
    {
        const char* name;
        int kind;
        int key;
        int pcSelected; // -1: none
        Log log;
    };
    // The row shown comes from the PC list whichever list got the key; without a selection there,
    // nothing is shown.
    const Case cases[] = {
        {"down on the PC list", SubListCtrl::PC_LIST, WXK_DOWN, 3, {"ShowPCItemDetails 3"}},
        {"up on the device list still shows the PC row",
         SubListCtrl::DEVICE_LIST,
         WXK_UP,
         2,
         {"ShowPCItemDetails 2"}},
        {"nothing selected in the PC list", SubListCtrl::DEVICE_LIST, WXK_DOWN, -1, {}},
        {"another key", SubListCtrl::PC_LIST, WXK_HOME, 2, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        pc->SetItemState(-1, 0, ReportListCtrl::SELECTED);
        if (c.pcSelected >= 0)
            pc->SetItemState(c.pcSelected, ReportListCtrl::SELECTED, ReportListCtrl::SELECTED);
        host->log.clear();
        Key(List(c.kind), wxEVT_KEY_UP, c.key);
        EXPECT_EQ(host->log, c.log);
    }
}

TEST_F(SubListTest, DoubleClickOpensAndClosesAPcGroup)
{
    Attach();
    DoubleClick(*pc, 1);
    EXPECT_EQ(host->log, (Log{"IsSaveGroupFolder Music", "TogglePCGroup Music", "InsertPCRows",
                              "GetGroupChildrenHeight 1"}));
    ASSERT_EQ(pc->GetItemCount(), 8);
    EXPECT_EQ(pc->GetItemText(1), "Music");
    EXPECT_EQ(pc->GetItemImage(1), ICON_FOLDER_OPEN);
    EXPECT_EQ(pc->GetItemText(2), "a.mp3");
    EXPECT_EQ(pc->GetItemIndent(2), 1);
    // Three rows below it: half of their height, 1.5 rows, rounds to two.
    EXPECT_EQ(pc->GetTopIndex(), 2);

    host->log.clear();
    // Row 1 has scrolled out of view and must be back on the page to be hit by the double click.
    pc->ScrollToRow(0);
    DoubleClick(*pc, 1);
    EXPECT_EQ(pc->GetItemCount(), 5);
    EXPECT_EQ(pc->GetItemImage(1), ICON_FOLDER_CLOSED);
    EXPECT_EQ(pc->GetTopIndex(), 0);
}

TEST_F(SubListTest, DoubleClickPlaysPcFilesButNotSaves)
{
    Attach();
    OpenGroup("My Saves");
    OpenGroup("Music");
    // Rows: My Saves, Game One, Game Two, Music, a.mp3, b.mp3, c.mp3, ...
    struct Case
    {
        const char* name;
        int row;
        bool busy;
        Log log;
    };
    // The group's .sfi line decides: SAVEDATA stops here, MUSIC goes on to the player. While busy
    // the line is still read and just the player call is missing.
    const Case cases[] = {
        {"a music file",
         5,
         false,
         {"IsSaveGroupFolder b.mp3", "ReadSfiLine /data/Saves/Music/Music.sfi",
          "OpenWithPlayer b.mp3 /data/Saves/Music/b.mp3"}},
        {"a save is not played",
         1,
         false,
         {"IsSaveGroupFolder Game One", "ReadSfiLine /data/Saves/My Saves/My Saves.sfi"}},
        {"nothing is played while busy",
         4,
         true,
         {"IsSaveGroupFolder a.mp3", "ReadSfiLine /data/Saves/Music/Music.sfi"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        host->busy = c.busy;
        host->log.clear();
        // Rows from the sixth on may lie below the page, and a row has to be on it for the double
        // click to reach it.
        pc->EnsureVisible(c.row, false);
        DoubleClick(*pc, c.row);
        EXPECT_EQ(host->log, c.log);
        EXPECT_EQ(pc->GetItemCount(), 10); // nothing rebuilt
    }
}

TEST_F(SubListTest, DoubleClickOnTheDeviceListOpensFoldersOnly)
{
    Attach();
    // There are more entries than the folder's own row, so the list does ask for the children's
    // height after opening it.
    host->deviceEntries = 5;
    DoubleClick(*device, 0);
    EXPECT_EQ(host->log,
              (Log{"ToggleDeviceFolder MUSIC", "BuildDeviceTree 0", "GetDeviceFolderChildrenHeight 0"}));
    ASSERT_EQ(device->GetItemCount(), 4);
    EXPECT_EQ(device->GetItemImage(0), ICON_FOLDER_OPEN);
    EXPECT_EQ(device->GetTopIndex(), 0); // rows fit the page

    struct Case
    {
        const char* name;
        std::string view;
        int row;
        std::size_t entries;
        Log log;
    };
    // The rows left by the double click above are MUSIC, one.mp3, two.mp3 and PHOTO, and the row
    // numbers rely on that. PHOTO is row 3 of 4 entries, thus the last, and
    // GetDeviceFolderChildrenHeight is not called for it.
    const Case cases[] = {
        {"a file row only ends a drag", "MUSIC", 1, 5, {"EndListDrag"}},
        {"the save-data view only ends a drag", "SaveData", 0, 5, {"EndListDrag"}},
        {"no scroll when the folder is the last entry",
         "MUSIC",
         3,
         4,
         {"ToggleDeviceFolder PHOTO", "BuildDeviceTree 0"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        host->deviceView = c.view;
        host->deviceEntries = c.entries;
        host->log.clear();
        DoubleClick(*device, c.row);
        EXPECT_EQ(host->log, c.log);
    }
}

TEST_F(SubListTest, FindsTheGroupRowUnderAPoint)
{
    OpenGroup("Music");
    OpenGroup("Extra");
    // Rows: My Saves, Music, a.mp3, b.mp3, c.mp3, Photos, Videos, Extra, x.mp3; five fit the page.
    const int h = pc->RowHeight();
    struct Case
    {
        const char* name;
        wxPoint point;
        int group;
    };
    // Points outside the list are brought to the nearest row, and the search then climbs to its
    // group: 5 * h + h / 2 + 4 falls on row 5, Photos, and 40 * h on x.mp3 in row 8, whose group
    // Extra is row 7.
    const Case cases[] = {
        {"a group row", RowPoint(*pc, 1), 1},
        {"a file row", RowPoint(*pc, 3), 1},
        {"the first row", RowPoint(*pc, 0), 0},
        {"above the list: the nearest row", wxPoint(20, -3 * h), 0},
        {"below the list: the nearest row", wxPoint(20, 5 * h + h / 2 + 4), 5},
        {"far below: the last row's group", wxPoint(20, 40 * h), 7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pc->GroupRowAt(c.point), c.group);
    }

    // Only file rows above the first group: no group.
    pc->SetItemIndent(0, 1);
    // Rows 0 to 4 are now files, so the climb from row 2 finds nothing and gives -1, as an empty
    // list does.
    pc->SetItemIndent(1, 1);
    EXPECT_EQ(pc->GroupRowAt(RowPoint(*pc, 2)), -1);
    pc->DeleteAllItems();
    EXPECT_EQ(pc->GroupRowAt(wxPoint(20, 5)), -1);
}

TEST_F(SubListTest, HitTestCursorUsesThePointersPosition)
{
    OpenGroup("Music");
    // wxGetMousePosition works in screen coordinates, WarpPointer in those of the window, hence
    // the conversion.
    const wxPoint target = pc->ClientToScreen(RowPoint(*pc, 4));
    pc->WarpPointer(RowPoint(*pc, 4).x, RowPoint(*pc, 4).y);
    // The pointer may arrive late or not at all, depending on the display; the wait gives it ten
    // seconds and then skips the test instead of failing it.
    if (!WaitFor([&] { return wxGetMousePosition() == target; }, std::chrono::seconds(10)))
        GTEST_SKIP() << "the display does not move the pointer";
    EXPECT_EQ(pc->HitTestCursor(), 1);
}

TEST_F(SubListTest, MouseMovesBesideTheColumnSelectThePcRowOfTheSameIndex)
{
    Attach();
    // Narrow columns leave room beside them: x = 30 is over a label and x = 70 is past the edge at
    // 60.
    pc->SetColumnWidth(0, 60);
    device->SetColumnWidth(0, 60);
    struct Case
    {
        const char* name;
        int kind;
        wxPoint point;
        std::vector<int> pcSelected;
    };
    const int h = pc->RowHeight();
    // A move over the device list selects in the PC list, by row number. The last case shows that
    // the rows of the list under the pointer count: the device list has two rows and nothing is
    // selected, although the PC list has a row 4.
    const Case cases[] = {
        {"over a label", SubListCtrl::DEVICE_LIST, wxPoint(30, h + 3), {}},
        {"beside the column of the device list", SubListCtrl::DEVICE_LIST, wxPoint(70, h + 3), {1}},
        {"beside the column of the PC list", SubListCtrl::PC_LIST, wxPoint(70, 3 * h + 3), {3}},
        {"below the rows", SubListCtrl::DEVICE_LIST, wxPoint(70, 4 * h + 3), {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        pc->SetItemState(-1, 0, ReportListCtrl::SELECTED);
        host->log.clear();
        wxMouseEvent move = Mouse(wxEVT_MOTION, c.point);
        Send(List(c.kind), move);
        EXPECT_EQ(Selected(*pc), c.pcSelected);
        EXPECT_EQ(host->log, Log{"ResetButtonHover"});
        EXPECT_EQ(List(c.kind).m_lastMouse, c.point);
    }
}

TEST_F(SubListTest, PaintsOverTheMainWindowsPicture)
{
    Attach();
    device->DeleteAllItems();
    const wxImage shot = Snapshot(*device);
    // The list sits at 220, 10 in the dialog, so its pixel 3, 4 must show the picture's pixel 223,
    // 14.
    EXPECT_EQ(Rgb(shot, 3, 4), BackgroundRgb(220 + 3, 10 + 4));
    EXPECT_EQ(Rgb(shot, 100, 60), BackgroundRgb(220 + 100, 10 + 60));
}

TEST_F(SubListTest, FindGroupHeaderGivesTheGroupRowAndTheDistance)
{
    pc->DeleteAllItems();
    // Rows 0-3 and 4 are groups; 5-8 are files of group 4.
    for (int i = 0; i < 9; ++i)
    {
        pc->InsertItem(i, "row");
        pc->SetItemIndent(i, i > 4 ? 1 : 0);
    }
    struct Case
    {
        const char* name;
        int row;
        bool found;
        int header;
        int offset;
    };
    // Row 7 climbs three rows to group 4, so the offset is 3. A row outside 0 to 8 is refused.
    const Case cases[] = {
        {"a file row", 7, true, 4, 3},         {"the group row itself", 4, true, 4, 0},
        {"the first row", 0, true, 0, 0},      {"before the first row", -1, false, 0, 0},
        {"past the last row", 9, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // -7 is no possible result, so it shows that both values are written even on failure,
        // where they become 0. Since 0 is also a valid header, the return value has to be checked
        // first.
        int header = -7, offset = -7;
        EXPECT_EQ(pc->FindGroupHeader(header, offset, c.row), c.found);
        EXPECT_EQ(header, c.header);
        EXPECT_EQ(offset, c.offset);
    }
    for (int i = 0; i < 5; ++i)
        pc->SetItemIndent(i, 1);
    int header = -7, offset = -7;
    EXPECT_FALSE(pc->FindGroupHeader(header, offset, 3));
    EXPECT_EQ(header, 0);
    EXPECT_EQ(offset, 0);
}
