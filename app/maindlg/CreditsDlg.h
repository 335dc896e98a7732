#pragma once

#include <memory>

#include "app/ui/CreditsScroll.h"
#include "app/ui/SkinBitmap.h"

class CMainDlg;
class wxDialog;

// The skinned "about" popup: the skin's about picture as a window of its shape, the credit lines scrolling
// inside it, closed by a click. A member of the main dialog; each showing makes its window anew, and the
// scroll position lasts from one showing to the next.
class CCreditsDlg
{
public:
    static constexpr int TIMER_SCROLL = static_cast<int>(0xF00DBAD);
    static constexpr int SCROLL_MS = 200;
    static constexpr COLORREF SHAPE_KEY = 0x0000FF; // pure red
    static constexpr COLORREF TEXT_COLOUR = 0x515151;

    // Shows the popup modally over the owner; returns its end code when it has closed.
    int DoModal(CMainDlg& owner);

    // The popup's window while it is shown, else null.
    wxDialog* Window() const { return m_window; }
    CreditsScroll& Scroll() { return m_scroll; }
    // The picture of the last showing (null before the first).
    const CSkinBitmap* Background() const { return m_background.get(); }

    CMainDlg* m_owner = nullptr;

private:
    class Popup;
    std::unique_ptr<CSkinBitmap> m_background;
    CreditsScroll m_scroll;
    wxDialog* m_window = nullptr;
};
