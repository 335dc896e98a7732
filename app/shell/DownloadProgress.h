#pragma once

#include "app/shell/ProgressDlg.h"

// A download's progress in bytes, shown in a main progress window of its own.
class CDownloadProgress
{
public:
    // Opens the window for `total` bytes; nothing is counted yet.
    void Begin(int total);
    // `bytes` have arrived so far: the label says so and the bar moves on by what is new.
    void Bytes(int bytes);
    CCancelProgressDlg* Window() { return &m_window; }
    int BytesSoFar() const { return m_bytes; }
    int Total() const { return m_total; }

private:
    CCancelProgressDlg m_window;
    int m_bytes = 0;
    int m_total = 0;
};
