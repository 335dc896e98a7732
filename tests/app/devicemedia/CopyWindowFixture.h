#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include "app/maindlg/MainDlg.h"
#include "app/shell/CommandIds.h"
#include "app/shell/SmallDialogs.h"
#include "app/ui/SubListCtrl.h"
#include "platform/fs/Drives.h"
#include "tests/app/shell/MainDlgFixture.h"
#include "tests/app/ui/ListTestSupport.h"

// The running main window with a test card and a small save library, and the pointer moves of its tests.
namespace copywindow
{

namespace fs = std::filesystem;
using listtest::Mouse;
using listtest::Send;

// A point on the row's label, scrolled into view first.
inline wxPoint RowPoint(ReportListCtrl& list, int row)
{
    list.EnsureVisible(row, false);
    return listtest::RowPoint(list, row);
}

inline void Touch(const fs::path& path, std::string_view bytes = "x")
{
    fs::create_directories(path.parent_path());
    testsupport::WriteFile(path, bytes);
}

inline int RowOf(const ReportListCtrl& list, const std::string& text)
{
    for (int row = 0; row < list.GetItemCount(); ++row)
        if (list.GetItemText(row, 0) == text)
            return row;
    return -1;
}

inline void DoubleClick(ReportListCtrl& list, int row)
{
    wxMouseEvent e = Mouse(wxEVT_LEFT_DCLICK, RowPoint(list, row));
    Send(list, e);
}

inline void ClickRow(ReportListCtrl& list, int row)
{
    listtest::Click(list, RowPoint(list, row));
}

// Presses a button of a dialog run by the scripted prompts.
inline std::function<void(wxDialog&)> Press(int id)
{
    return [id](wxDialog& dialog) { PressButton(dialog, id); };
}

// The running main window with a test card and a small save library.
class CopyWindow : public MainDlgFixture
{
protected:
    void SetUp() override
    {
        MainDlgFixture::SetUp();
        m_card = m_temp / "card";
        Touch(Device() / "MUSIC" / "onCard.mp3", std::string(4000, 'c'));
        fs::create_directories(Device() / "PHOTO");
        fs::create_directories(Device() / "VIDEO");
        platform::fs::SetDriveRoots(
            std::vector<platform::fs::DriveRoot>{{m_card, platform::fs::DriveKind::Removable}});
        CopyShippedData();
        Touch(Saves() / "Mix" / "Mix.sfi", "MUSIC");
        Touch(Saves() / "Mix" / "song.mp3", std::string(5000, 's'));
        Touch(Saves() / "Tunes" / "Tunes.sfi", "MUSIC");
        Touch(Saves() / "Films" / "Films.sfi", "VIDEO");
        Touch(Saves() / "Films" / "clip.avi", "clip");
        Touch(Saves() / "Game Saves" / "Game Saves.sfi", "SAVEDATA");
        CMainDlg::SetAddressOpenerForTesting(
            [this](const std::string& address)
            {
                m_opened.push_back(address);
                return true;
            });
    }
    void TearDown() override
    {
        CMainDlg::SetAddressOpenerForTesting(nullptr);
        MainDlgFixture::TearDown();
    }

    fs::path Device() const { return m_card / "WiiGaldric"; }
    fs::path Saves() const { return DataFolder() / "Saves"; }

    // Opens the group and clicks its item, which shows the card's folder of the group's type.
    void ShowItem(CMainDlg& dlg, const std::string& group, const std::string& item)
    {
        CGroupListCtrl& pc = *dlg.PcList();
        if (pc.GetItemImage(RowOf(pc, group)) != ICON_FOLDER_OPEN)
            DoubleClick(pc, RowOf(pc, group));
        ASSERT_GE(RowOf(pc, item), 0) << item;
        ClickRow(pc, RowOf(pc, item));
    }

    std::vector<std::string> Messages() const
    {
        std::vector<std::string> texts;
        for (const auto& m : m_prompts.messages)
            texts.push_back(m.text);
        return texts;
    }

    fs::path m_card;
    std::vector<std::string> m_opened;
};

// The pointer, pressed on a row of one list, moved over a row of the other and released, as a user drags.
inline void DragRow(ReportListCtrl& from, int row, ReportListCtrl& to, int targetRow)
{
    wxUIActionSimulator sim;
    const wxPoint start = from.ClientToScreen(RowPoint(from, row));
    const wxPoint end = targetRow >= 0
                            ? to.ClientToScreen(RowPoint(to, targetRow))
                            : to.ClientToScreen(wxPoint(to.GetClientSize().x / 2, to.GetClientSize().y - 4));
    sim.MouseMove(start);
    PumpPending();
    sim.MouseDown();
    PumpPending();
    for (int step = 1; step <= 10; ++step)
    {
        sim.MouseMove(start + (end - start) * step / 10);
        PumpPending();
    }
    sim.MouseUp();
    PumpPending();
}

} // namespace copywindow
