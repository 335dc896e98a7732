/*
 * Runs two kinds of progress window: one with a cancel flag for a single long job, one with two
 * bars for a series of transfers. Setters only store texts under a mutex; the progress functions
 * copy them on the calling thread and hand the control changes to RunOnUiThread, so a worker can
 * report progress without touching a control. ProgressBegin or OnTransferStart makes the window,
 * and steps before that change nothing. Both kinds share one count of running operations. A caller
 * on the main thread also pumps events as it steps, which keeps the window responsive.
 */
#include "app/shell/ProgressDlg.h"

#include <algorithm>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/thread.h>

#include "app/shell/DialogUnits.h"
#include "app/shell/OwnerPlace.h"

namespace
{

// Shared by both window kinds and changed on whichever thread starts or ends an operation, hence
// atomic.
std::atomic<int> s_running{0};

// Texts are taken as UTF-8; one that is not valid UTF-8 comes out empty.
wxString Wx(const std::string& text)
{
    return wxString::FromUTF8(text);
}

// A bar shows its position clamped to its range; the functions keep the position as they set it.
void ShowBar(wxGauge* bar, int position, int range)
{
    if (!bar)
        return;
    // The gauge gets a range of at least 1 even when there is nothing to count. Position 12 of
    // range 10 shows as 10, while the caller's own position stays 12.
    bar->SetRange(std::max(range, 1));
    bar->SetValue(range > 0 ? std::clamp(position, 0, range) : 0);
}

// Lets waiting events, such as a click on Cancel, be handled while a job holds the main thread.
// Yield(true) returns quietly when a yield is already under way, so a handler that reports
// progress itself does not recurse.
int Pump()
{
    if (!wxThread::IsMain() || !wxTheApp)
        return 0;
    wxTheApp->Yield(true);
    return 0;
}

// The template of both progress windows, 186x95 dialog units.
struct ProgressControls
{
    wxStaticText* status;
    wxGauge* lower;
    wxStaticText* label;
    wxGauge* upper;
    wxButton* cancel;
};

// The font comes first because dialog units are measured from it. The controls are children of the
// dialog and go with it; the returned pointers own nothing.
ProgressControls MakeControls(wxDialog* dialog)
{
    SetTemplateFont(dialog);
    dialog->SetClientSize(DluSize(dialog, 186, 95));
    ProgressControls c;
    // Without automatic resizing the line keeps its template rectangle when its text changes.
    c.status = new wxStaticText(dialog, IDC_PROGRESS_STATUS, "", DluRect(dialog, 10, 7, 169, 8).GetPosition(),
                                DluRect(dialog, 10, 7, 169, 8).GetSize(), wxST_NO_AUTORESIZE);
    wxRect r = DluRect(dialog, 10, 65, 165, 14);
    c.lower = new wxGauge(dialog, IDC_PROGRESS_LOWER, 1, r.GetPosition(), r.GetSize());
    r = DluRect(dialog, 10, 50, 165, 8);
    c.label =
        new wxStaticText(dialog, IDC_PROGRESS_LABEL, "", r.GetPosition(), r.GetSize(), wxST_NO_AUTORESIZE);
    r = DluRect(dialog, 10, 23, 165, 15);
    c.upper = new wxGauge(dialog, IDC_PROGRESS_UPPER, 1, r.GetPosition(), r.GetSize());
    r = DluRect(dialog, 65, 40, 50, 12);
    c.cancel = new wxButton(dialog, IDC_PROGRESS_CANCEL, "", r.GetPosition(), r.GetSize());
    // Cancel starts disabled; only the main progress window enables it, through ApplyCancelButton.
    c.cancel->Disable();
    return c;
}

} // namespace

// A main window counts from ProgressBegin until DestroyWindow or its destructor, a transfer window
// from its first OnTransferStart until its destructor.
int ProgressOperationsRunning()
{
    return s_running.load();
}

int ShortenedProgressHeight(int height)
{
    // The division comes first and drops the remainder: 195 gives 9 * 14 = 126. A height below 20
    // gives 0.
    return (height / 20) * 14;
}

// The main progress window's window: Cancel and, while cancelling is allowed, Esc set the cancel flag;
// Enter and the close request do nothing.
class CCancelProgressDlg::Window final : public wxDialog
{
public:
    Window(CCancelProgressDlg& owner, wxWindow* parent)
        : wxDialog(parent, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxCAPTION), m_owner(owner)
    {
        Bind(wxEVT_CHAR_HOOK, &Window::OnCharHook, this);
        Bind(wxEVT_CLOSE_WINDOW, &Window::OnClose, this);
        Bind(
            wxEVT_BUTTON, [this](wxCommandEvent&) { m_owner.OnCancelButton(); }, IDC_PROGRESS_CANCEL);
    }

private:
    void OnCharHook(wxKeyEvent& event)
    {
        switch (event.GetKeyCode())
        {
        case WXK_ESCAPE:
            if (m_owner.m_cancelAllowed.load() == 1)
                m_owner.OnCancelButton();
            // Returning without Skip swallows the key, so the dialog's own Esc handling never ends
            // the window.
            return;
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER:
            return;
        default:
            event.Skip();
        }
    }
    void OnClose(wxCloseEvent& event)
    {
        // A close that cannot be vetoed must be obeyed, so the window then goes.
        if (event.CanVeto())
            event.Veto();
        else
            Destroy();
    }

    CCancelProgressDlg& m_owner;
};

CCancelProgressDlg::CCancelProgressDlg() = default;

wxDialog* CCancelProgressDlg::GetWindow() const
{
    return m_window;
}

CCancelProgressDlg::~CCancelProgressDlg()
{
    // The exchange makes sure the count drops once for each run, whether DestroyWindow or the
    // destructor gets here first.
    if (m_running.exchange(false))
        --s_running;
    if (m_window && wxThread::IsMain())
        m_window->Destroy();
}

// Like the other setters, this touches no control, so the new text waits for a later call. Label
// and status are shown by the next progress call, the caption only when Create makes a window.
void CCancelProgressDlg::SetCaption(const std::string& caption)
{
    std::lock_guard lock(m_textMutex);
    m_texts.caption = caption;
}

void CCancelProgressDlg::SetStatusText(const std::string& text)
{
    std::lock_guard lock(m_textMutex);
    m_texts.status = text;
}

void CCancelProgressDlg::SetLabelText(const std::string& text)
{
    std::lock_guard lock(m_textMutex);
    m_texts.label = text;
}

void CCancelProgressDlg::SetCancelCaption(const std::string& text)
{
    std::lock_guard lock(m_textMutex);
    m_texts.cancelCaption = text;
}

void CCancelProgressDlg::SetCancellingText(const std::string& text)
{
    std::lock_guard lock(m_textMutex);
    m_texts.cancelling = text;
}

std::string CCancelProgressDlg::Caption() const
{
    std::lock_guard lock(m_textMutex);
    return m_texts.caption;
}

std::string CCancelProgressDlg::StatusText() const
{
    std::lock_guard lock(m_textMutex);
    return m_texts.status;
}

// One lock covers the whole copy, so the texts belong together, and the controls are then updated
// without holding the mutex.
CCancelProgressDlg::Texts CCancelProgressDlg::Snapshot() const
{
    std::lock_guard lock(m_textMutex);
    return m_texts;
}

// Only records the wish: the window stays open and the job has to look at the flag itself. Further
// presses change nothing.
void CCancelProgressDlg::OnCancelButton()
{
    if (m_cancelRequested.load() == 1)
        return;
    m_cancelRequested = 1;
    if (m_cancel)
        m_cancel->Disable();
}

int CCancelProgressDlg::PumpMessages(int flags)
{
    return Pump();
}

// Must run on the UI thread. Builds the controls, shows the window, then shortens and places it;
// the position is worked out from the full height, so the top edge sits where that of the uncut
// window would.
void CCancelProgressDlg::Create(const Texts& texts)
{
    m_window = new Window(*this, m_owner);
    ProgressControls c = MakeControls(m_window);
    m_statusLine = c.status;
    m_lower = c.lower;
    m_labelLine = c.label;
    m_upper = c.upper;
    m_cancel = c.cancel;
    ApplyCancelButton(texts);

    // Centred on the owner, then shortened so that the lower bar is cut off.
    m_madeClient = m_window->GetClientSize();
    // Taken before shortening: a full height of 200 is centred as 200, though only 140 is then
    // shown.
    const wxSize made = m_window->GetSize();
    m_window->SetTitle(Wx(texts.caption));
    // Without a window manager a window sized or placed before it is shown opens in its first size and
    // elsewhere: show, then size and move.
    m_window->Show();
    const wxPoint at = CentredOnOwner(m_owner, made);
    m_window->SetSize(at.x, at.y, made.x, ShortenedProgressHeight(made.y));
    // Until the window manager has framed the window its height is only that of its client area: it is
    // centred again once the toolkit knows the frame.
    m_window->Bind(wxEVT_SIZE,
                   [this](wxSizeEvent& event)
                   {
                       // Skip lets the dialog's own size handling run as well.
                       event.Skip();
                       Centre();
                   });
}

void CCancelProgressDlg::Centre()
{
    if (!m_window)
        return;
    // Adds the present frame to the uncut client area. With a client area made 400x190, a window
    // now 410x160 and its client area 400x130, the frame is 10x30 and the size to centre 410x220.
    const wxSize frame = m_madeClient + (m_window->GetSize() - m_window->GetClientSize());
    m_window->Move(CentredOnOwner(m_owner, frame));
}

void CCancelProgressDlg::ApplyCancelButton(const Texts& texts)
{
    if (!m_cancel)
        return;
    m_cancel->SetLabel(Wx(texts.cancelCaption));
    // When cancelling is not allowed the button is hidden as well as disabled.
    const bool allowed = m_cancelAllowed.load() != 0;
    m_cancel->Enable(allowed);
    m_cancel->Show(allowed);
}

void CCancelProgressDlg::ShowUpper()
{
    ShowBar(m_upper, m_upperPos, m_upperRange);
}

void CCancelProgressDlg::Refresh()
{
    if (!m_window)
        return;
    m_window->Show();
    m_window->Refresh(true);
}

// The count drops at once on the calling thread, while the window itself is taken down through
// RunOnUiThread. A second call finds nothing left to do, and a later ProgressBegin makes a new
// window.
void CCancelProgressDlg::DestroyWindow()
{
    if (m_running.exchange(false))
        --s_running;
    RunOnUiThread(
        [this]
        {
            if (!m_window)
                return;
            m_window->Destroy();
            m_window = nullptr;
            // The controls die with the dialog, so their pointers are cleared with it; ShowBar and
            // ApplyCancelButton test for null.
            m_lower = m_upper = nullptr;
            m_statusLine = m_labelLine = nullptr;
            m_cancel = nullptr;
        });
}

void ProgressBegin(CCancelProgressDlg* window, int total)
{
    if (!window)
        return;
    // Beginning again while still running restarts the bar in the same window and does not count
    // twice.
    if (!window->m_running.exchange(true))
        ++s_running;
    RunOnUiThread(
        [window, total, texts = window->Snapshot()]
        {
            if (!window->m_window)
                window->Create(texts);
            window->m_labelLine->SetLabel(Wx(texts.label));
            window->m_upperRange = total;
            window->m_upperPos = 0;
            window->ShowUpper();
            window->m_statusLine->SetLabel(Wx(texts.status));
            window->m_lower->Hide();
            window->m_labelLine->Hide();
            window->m_window->Show();
        });
}

void ProgressNext(CCancelProgressDlg* window)
{
    if (!window)
        return;
    // Asked before the hand-over, since inside the lambda the answer would be about the UI thread.
    // A worker's call needs no pumping: the main thread has its own event loop.
    const bool pump = wxThread::IsMain();
    RunOnUiThread(
        [window, pump, texts = window->Snapshot()]
        {
            if (!window->m_window)
                return;
            ++window->m_upperPos;
            window->ShowUpper();
            window->m_labelBuffer = texts.label;
            window->m_labelLine->SetLabel(Wx(window->m_labelBuffer));
            if (pump)
                window->PumpMessages(0);
            // An event handled while pumping may have destroyed the window, and the status line
            // with it.
            if (!window->m_window)
                return;
            window->m_statusLine->SetLabel(Wx(texts.status));
            window->ApplyCancelButton(texts);
            window->Refresh();
        });
}

void ProgressStep(CCancelProgressDlg* window, int n)
{
    if (!window)
        return;
    const bool pump = wxThread::IsMain();
    RunOnUiThread(
        [window, n, pump, texts = window->Snapshot()]
        {
            if (!window->m_window)
                return;
            // The position is kept unclamped: 90 of 100 plus 20 shows a full bar but stores 110,
            // so a later step of -20 shows 90.
            window->m_upperPos += n;
            window->ShowUpper();
            window->m_labelBuffer = texts.label;
            window->m_labelLine->SetLabel(Wx(window->m_labelBuffer));
            // Once cancelling is requested, the cancelling text stands in for the status until the
            // job ends.
            window->m_statusLine->SetLabel(
                Wx(window->m_cancelRequested.load() == 1 ? texts.cancelling : texts.status));
            if (pump)
                window->PumpMessages(0);
            // Needs no window test after the pumping, because Refresh makes its own.
            window->Refresh();
        });
}

// Sets position and range outright, and later steps go on from there: after 30 of 120,
// ProgressStep by 10 shows 40 of 120.
void ProgressSetPos(CCancelProgressDlg* window, int position, int range)
{
    if (!window)
        return;
    const bool pump = wxThread::IsMain();
    RunOnUiThread(
        [window, position, range, pump, texts = window->Snapshot()]
        {
            if (!window->m_window)
                return;
            window->m_upperRange = range;
            window->m_upperPos = position;
            window->ShowUpper();
            window->m_labelBuffer = texts.label;
            window->m_labelLine->SetLabel(Wx(window->m_labelBuffer));
            window->m_statusLine->SetLabel(
                Wx(window->m_cancelRequested.load() == 1 ? texts.cancelling : texts.status));
            if (pump)
                window->PumpMessages(0);
            window->Refresh();
        });
}

// Acts on the existing bar only. Before ProgressBegin there is none, and the wish is not
// remembered for a bar made later.
void SetProgressSmooth(CCancelProgressDlg* window)
{
    if (!window)
        return;
    RunOnUiThread(
        [window]
        {
            if (window->m_upper)
                window->m_upper->SetWindowStyleFlag(window->m_upper->GetWindowStyleFlag() | wxGA_SMOOTH);
        });
}

void ClearProgressSmooth(CCancelProgressDlg* window)
{
    if (!window)
        return;
    RunOnUiThread(
        [window]
        {
            // Clears the one style bit and leaves the bar's other styles as they are.
            if (window->m_upper)
                window->m_upper->SetWindowStyleFlag(window->m_upper->GetWindowStyleFlag() & ~wxGA_SMOOTH);
        });
}

// The transfer window: neither Esc, Enter nor the close request closes it.
class CProgressDlg::Window final : public wxDialog
{
public:
    explicit Window(wxWindow* owner)
        : wxDialog(owner, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxCAPTION)
    {
        Bind(wxEVT_CHAR_HOOK,
             [](wxKeyEvent& event)
             {
                 const int key = event.GetKeyCode();
                 if (key != WXK_ESCAPE && key != WXK_RETURN && key != WXK_NUMPAD_ENTER)
                     event.Skip();
             });
        Bind(wxEVT_CLOSE_WINDOW,
             [this](wxCloseEvent& event)
             {
                 if (event.CanVeto())
                     event.Veto();
                 else
                     Destroy();
             });
        // A handler that does not skip ends the click here, before any default handling.
        Bind(
            wxEVT_BUTTON, [](wxCommandEvent&) {}, IDC_PROGRESS_CANCEL);
    }
};

CProgressDlg::CProgressDlg() = default;

wxDialog* CProgressDlg::GetWindow() const
{
    return m_window;
}

CProgressDlg::~CProgressDlg()
{
    if (m_counted)
        --s_running;
    if (m_window && wxThread::IsMain())
        m_window->Destroy();
}

void CProgressDlg::SetText(const std::string& caption)
{
    std::lock_guard lock(m_textMutex);
    m_caption = caption;
}

void CProgressDlg::SetLabelText(const std::string& text)
{
    std::lock_guard lock(m_textMutex);
    m_label = text;
}

void CProgressDlg::SetTotalText(const std::string& text)
{
    std::lock_guard lock(m_textMutex);
    m_totalText = text;
}

// `context` must be the CProgressDlg itself, passed as a bare pointer; null is ignored. Called
// once for each transfer, but the dialog is counted only the first time.
void CProgressDlg::OnTransferStart(void* context, int steps)
{
    auto* self = static_cast<CProgressDlg*>(context);
    if (!self)
        return;
    if (!self->m_counted)
    {
        self->m_counted = true;
        ++s_running;
    }
    std::string caption, label, total;
    {
        // The lock ends with this block, so it is not held during the hand-over to the UI thread.
        std::lock_guard lock(self->m_textMutex);
        caption = self->m_caption;
        label = self->m_label;
        total = self->m_totalText;
    }
    RunOnUiThread([self, steps, caption, label, total] { self->Start(steps, caption, label, total); });
}

void CProgressDlg::Start(int steps, const std::string& caption, const std::string& label,
                         const std::string& total)
{
    if (!m_window)
    {
        m_window = new Window(m_owner);
        ProgressControls c = MakeControls(m_window);
        m_statusLine = c.status;
        m_lower = c.lower;
        m_labelLine = c.label;
        m_upper = c.upper;
        m_cancel = c.cancel;
        m_cancel->SetLabel("");
        m_cancel->Disable();
        m_cancel->Hide();
        m_statusLine->SetLabel(Wx(total));
        m_window->SetTitle(Wx(caption));
        // The overall count is read only when the window is made; changing it later does not alter
        // the lower bar's range.
        m_lowerRange = m_overallCount;
        m_lowerPos = 0;
        // Shown first, then placed: see CCancelProgressDlg::Create.
        m_window->Show();
        if (m_owner)
            CentreOnOwner(*m_window);
    }
    else
    {
        // Each further start means the transfer before it is over. With an overall count of 3, the
        // lower bar shows 0, 1 and 2 at the three starts.
        ++m_lowerPos;
        m_window->SetTitle(Wx(caption));
    }
    ShowBar(m_lower, m_lowerPos, m_lowerRange);
    m_labelLine->SetLabel(Wx(label));
    m_upperRange = steps;
    m_upperPos = 0;
    ShowBar(m_upper, m_upperPos, m_upperRange);
}

void CProgressDlg::OnTransferStep(void* context)
{
    auto* self = static_cast<CProgressDlg*>(context);
    if (!self)
        return;
    const bool pump = wxThread::IsMain();
    RunOnUiThread(
        [self, pump]
        {
            self->Step();
            // Pumps after the step, so the bar's new position can be painted at once.
            if (pump)
                self->PumpMessages(0);
        });
}

void CProgressDlg::Step()
{
    if (!m_window)
        return;
    ++m_upperPos;
    ShowBar(m_upper, m_upperPos, m_upperRange);
}

// Changes nothing: the window stays up for the next transfer, whose start moves the lower bar.
void* CProgressDlg::OnTransferEnd(void* context)
{
    return context;
}

int CProgressDlg::PumpMessages(int flags)
{
    // Refresh only marks the window for painting; the pumping that follows lets the painting
    // happen.
    if (m_window && wxThread::IsMain())
        m_window->Refresh(true);
    return Pump();
}

// Leaves the range as the last Start set it; later steps count on from this position.
void CProgressDlg::SetUpperPos(int position)
{
    RunOnUiThread(
        [this, position]
        {
            m_upperPos = position;
            ShowBar(m_upper, m_upperPos, m_upperRange);
        });
}

// This and the next two have the signatures of the OnTransfer functions, so they fit where those
// do when no progress is to be shown.
void NullProgressStart(void* context, int steps)
{
}

void NullProgressStep(void* context)
{
}

void* NullProgressEnd(void* context)
{
    return context;
}
