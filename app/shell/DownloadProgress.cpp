/*
 * Turns running byte totals into bar steps; Begin must come before Bytes.
 */
#include "app/shell/DownloadProgress.h"

#include "platform/text/Text.h"

void CDownloadProgress::Begin(int total)
{
    m_total = total;
    ProgressBegin(&m_window, total);
    m_bytes = 0;
}

void CDownloadProgress::Bytes(int bytes)
{
    m_window.SetLabelText(platform::text::Format("%d of %d Bytes Downloaded.", bytes, m_total));
    // After 300, a report of 500 steps by 200.
    ProgressStep(&m_window, bytes - m_bytes);
    m_bytes = bytes;
}
