#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include <wx/gdicmn.h>

class wxButton;
class wxDialog;
class wxGauge;
class wxStaticText;
class wxWindow;

// Control ids of the progress windows' template.
enum ProgressControl : int
{
    IDC_PROGRESS_STATUS = 1046,
    IDC_PROGRESS_LOWER = 1020,
    IDC_PROGRESS_LABEL = 1019,
    IDC_PROGRESS_UPPER = 1018,
    IDC_PROGRESS_CANCEL = 1102,
};

// How many operations run behind a progress window now, in the whole process. The device poll and the
// commands that change the card or the library do nothing while one runs, since the progress windows
// dispatch events while they work.
int ProgressOperationsRunning();

// The height ProgressBegin gives the new window: (height / 20) * 14, cutting off the lower bar.
int ShortenedProgressHeight(int height);

// The main progress window. The object lives as long as the main dialog; its window is made by the first
// ProgressBegin and destroyed by DestroyWindow when the operation ends. Operations fill the texts and the
// cancel fields before calling the progress functions. A worker thread may drive it too: its calls reach
// the window through the user-interface thread, in order.
class CCancelProgressDlg
{
public:
    CCancelProgressDlg();
    ~CCancelProgressDlg();
    CCancelProgressDlg(const CCancelProgressDlg&) = delete;
    CCancelProgressDlg& operator=(const CCancelProgressDlg&) = delete;

    // The window the progress window is centred on (the main dialog).
    void SetOwner(wxWindow* owner) { m_owner = owner; }
    // Centres the window on its owner as the display has the owner, at the size it was made with: the
    // shortened window keeps that place.
    void Centre();

    void SetCaption(const std::string& caption);
    void SetStatusText(const std::string& text);
    void SetLabelText(const std::string& text);
    void SetCancelCaption(const std::string& text);
    void SetCancellingText(const std::string& text);
    std::string Caption() const;
    std::string StatusText() const;

    // Closes the window at the end of an operation (also part-way); the next ProgressBegin makes it anew.
    void DestroyWindow();
    // Whether an operation runs behind this window: from the ProgressBegin that made it to DestroyWindow.
    bool IsRunning() const { return m_running.load(); }

    // The Cancel button's press.
    void OnCancelButton();
    // Dispatches the events waiting on the user-interface thread; nothing on another thread.
    int PumpMessages(int flags);

    wxDialog* GetWindow() const;
    // The upper bar as the functions set it (the bar itself shows it clamped to its range).
    int UpperPos() const { return m_upperPos; }
    int UpperRange() const { return m_upperRange; }

    // Set by Cancel (or Esc while cancelling is allowed); only the polling operation resets it.
    std::atomic<int> m_cancelRequested{0};
    // Whether the Cancel button is shown and enabled; set by the operation before ProgressBegin/Next.
    std::atomic<int> m_cancelAllowed{0};

private:
    friend void ProgressBegin(CCancelProgressDlg* window, int total);
    friend void ProgressNext(CCancelProgressDlg* window);
    friend void ProgressStep(CCancelProgressDlg* window, int n);
    friend void ProgressSetPos(CCancelProgressDlg* window, int position, int range);
    friend void SetProgressSmooth(CCancelProgressDlg* window);
    friend void ClearProgressSmooth(CCancelProgressDlg* window);
    class Window;
    struct Texts
    {
        std::string caption, status, label, cancelCaption, cancelling;
    };
    Texts Snapshot() const;
    void Create(const Texts& texts);
    void ShowUpper();
    void ApplyCancelButton(const Texts& texts);
    void Refresh();

    wxWindow* m_owner = nullptr;
    Window* m_window = nullptr;
    wxGauge* m_lower = nullptr;
    wxGauge* m_upper = nullptr;
    wxStaticText* m_statusLine = nullptr;
    wxStaticText* m_labelLine = nullptr;
    wxButton* m_cancel = nullptr;
    // The client size the window was made with, before it was shortened.
    wxSize m_madeClient;
    std::string m_labelBuffer;
    int m_upperPos = 0;
    int m_upperRange = 0;
    std::atomic<bool> m_running{false};

    mutable std::mutex m_textMutex;
    Texts m_texts;
};

// The progress functions; each does nothing for a null window.
void ProgressBegin(CCancelProgressDlg* window, int total);
void ProgressNext(CCancelProgressDlg* window);
void ProgressStep(CCancelProgressDlg* window, int n);
void ProgressSetPos(CCancelProgressDlg* window, int position, int range);
void SetProgressSmooth(CCancelProgressDlg* window);
void ClearProgressSmooth(CCancelProgressDlg* window);

// The second progress window, for transfers: no Cancel button. Made by the operation for one run and handed
// to transfer code as the context of the call-backs below; its window goes with the object.
class CProgressDlg
{
public:
    CProgressDlg();
    ~CProgressDlg();
    CProgressDlg(const CProgressDlg&) = delete;
    CProgressDlg& operator=(const CProgressDlg&) = delete;

    // The window the progress window belongs to (the main dialog): it stays above it and opens centred on
    // it. Without one it opens where the window manager puts it. Set before the first start.
    void SetOwner(wxWindow* owner) { m_owner = owner; }
    void SetText(const std::string& caption);
    void SetLabelText(const std::string& text);
    void SetTotalText(const std::string& text);
    // The lower bar's range; set before the first start.
    void SetOverallCount(int count) { m_overallCount = count; }

    // The transfer call-backs; context is the CProgressDlg.
    static void OnTransferStart(void* context, int steps);
    static void OnTransferStep(void* context);
    static void* OnTransferEnd(void* context);

    // Repaints the window, then dispatches the waiting events (user-interface thread only).
    int PumpMessages(int flags);
    // For callers that know the absolute progress: the upper bar's position.
    void SetUpperPos(int position);

    wxDialog* GetWindow() const;
    int LowerPos() const { return m_lowerPos; }
    int LowerRange() const { return m_lowerRange; }
    int UpperPos() const { return m_upperPos; }
    int UpperRange() const { return m_upperRange; }

private:
    class Window;
    void Start(int steps, const std::string& caption, const std::string& label, const std::string& total);
    void Step();

    wxWindow* m_owner = nullptr;
    Window* m_window = nullptr;
    wxGauge* m_lower = nullptr;
    wxGauge* m_upper = nullptr;
    wxStaticText* m_statusLine = nullptr;
    wxStaticText* m_labelLine = nullptr;
    wxButton* m_cancel = nullptr;
    int m_overallCount = 0;
    int m_lowerPos = 0;
    int m_lowerRange = 0;
    int m_upperPos = 0;
    int m_upperRange = 0;
    bool m_counted = false;

    mutable std::mutex m_textMutex;
    std::string m_caption;
    std::string m_label;
    std::string m_totalText;
};

// Call-backs of the same shapes for transfers that show no progress.
void NullProgressStart(void* context, int steps);
void NullProgressStep(void* context);
void* NullProgressEnd(void* context);
