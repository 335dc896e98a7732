/*
 * Shows the credits as a modal popup shaped by the skin's picture. DoModal() creates a Popup,
 * whose Init() loads the picture, shapes and sizes the window, places the scrolling list and
 * starts the timer that redraws it. The picture and the scroll state belong to CCreditsDlg, so
 * they outlive the popup, which is destroyed after each showing.
 */
#include "app/maindlg/CreditsDlg.h"

#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/timer.h>

#include "app/maindlg/MainCommands.h"
#include "app/maindlg/MainDlg.h"
#include "app/shell/CreditsModel.h"
#include "app/shell/DialogUnits.h"
#include "app/ui/CreditsList.h"
#include "platform/fs/Path.h"

class CCreditsDlg::Popup final : public wxDialog
{
public:
    Popup(CCreditsDlg& credits, CMainDlg& owner)
        : wxDialog(&owner, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxFRAME_SHAPED),
          m_credits(credits), m_timer(this, TIMER_SCROLL)
    {
        SetTemplateFont(this);
        // With this style the toolkit does not clear the background first, so OnPaint() supplies
        // the whole face.
        SetBackgroundStyle(wxBG_STYLE_PAINT);
        Bind(wxEVT_PAINT, &Popup::OnPaint, this);
        Bind(wxEVT_LEFT_DOWN,
             [this](wxMouseEvent& e)
             {
                 EndModal(wxID_OK);
                 e.Skip();
             });
        Bind(wxEVT_TIMER, &Popup::OnTimer, this);
        // The list keeps its place: a top-level window would stretch its only child over itself.
        Bind(wxEVT_SIZE, [](wxSizeEvent&) {});
        // The hook sees keys before the child list does. F1 and Escape end here; the rest are
        // skipped on to normal handling.
        Bind(wxEVT_CHAR_HOOK,
             [this, &owner](wxKeyEvent& e)
             {
                 if (e.GetKeyCode() == WXK_F1)
                     owner.SendCommand(ID_HELP_F1);
                 else if (e.GetKeyCode() == WXK_ESCAPE)
                     EndModal(wxID_CANCEL);
                 else
                     e.Skip();
             });
        Init(owner);
    }
    ~Popup() override { m_timer.Stop(); }

private:
    void Init(CMainDlg& owner)
    {
        // A fresh picture each time: one that no longer loads must not show the last one.
        m_credits.m_background = std::make_unique<CSkinBitmap>();
        CSkinBitmap& background = *m_credits.m_background;
        // An empty path is ruled out before the join, where it would name the data folder itself.
        const std::string file = platform::fs::FromWindowsPath(owner.Skin().m_aboutBackgroundPath);
        const bool loaded =
            !file.empty() && background.Load(platform::fs::MatchCase((owner.DataFolder() / file).string()));
        wxSize size;
        if (loaded)
        {
            // SetShape works because the constructor asked for wxFRAME_SHAPED.
            background.MakeRegion(SHAPE_KEY);
            SetShape(wxRegion(*background.GetRegion()));
            size = wxSize(background.Width(), background.Height());
        }
        else
        {
            // Without a picture the popup keeps its template's size and plain face, so it can be seen and
            // clicked away.
            SetBackgroundStyle(wxBG_STYLE_SYSTEM);
            size = DluSize(this, 236, 55);
        }
        SetSize(size);

        // The list area follows from the final window size; a width of 0 means no room, and the
        // list is hidden.
        const CreditsRect r = CreditsListRect(size.GetWidth(), size.GetHeight());
        m_list = new CCreditsList(this, m_credits.m_scroll, background, wxRect(r.x, r.y, r.width, r.height));
        m_list->SetTextColour(TEXT_COLOUR);
        if (r.width == 0)
            m_list->Hide();
        // At 200 ms the list is redrawn five times a second.
        m_timer.Start(SCROLL_MS);

        // Without a language the scroll keeps the lines it had.
        if (owner.Language())
        {
            m_credits.m_scroll.SetLines(
                CreditLinesToShow(owner.Language()->m_creditLines, owner.MessageCaption()));
        }
        CentreOnScreen();
        Refresh();
    }

    void OnPaint(wxPaintEvent&)
    {
        // The paint DC is made even when nothing is drawn, as a paint handler must do.
        wxPaintDC dc(this);
        if (m_credits.m_background->IsLoaded())
            m_credits.m_background->Draw(&dc, 0, 0);
    }

    void OnTimer(wxTimerEvent& event)
    {
        if (event.GetId() == TIMER_SCROLL && m_list)
            m_list->Refresh(true);
        else
            event.Skip();
    }

    CCreditsDlg& m_credits;
    wxTimer m_timer;
    CCreditsList* m_list = nullptr;
};

int CCreditsDlg::DoModal(CMainDlg& owner)
{
    m_owner = &owner;
    // Made with new because wxWidgets windows are freed through Destroy(). Init() runs inside the
    // constructor, so Window() is still null during it.
    auto* popup = new Popup(*this, owner);
    m_window = popup;
    const int code = owner.Prompts().RunModal(*popup);
    // Cleared before the window is destroyed, so Window() does not return a dying popup.
    m_window = nullptr;
    popup->Destroy();
    return code;
}
