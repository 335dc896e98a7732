/*
 * Draws and drives a list of rows with columns, icons, indents and optionally wrapped text, over a
 * picture that an owner may supply. Scrolling goes by whole rows: m_top is the first row shown,
 * and painting, hit testing and scrolling all add up row heights from RowLines and RowHeight.
 * Create binds the mouse and key events to the On... methods, while the Default... methods hold
 * the standard behaviour and work on the rows' state bits, the anchor and the remembered press.
 * Code that can shorten the content calls ClampTop to keep m_top valid, then Invalidate to repaint
 * the list and its scroll bar. Wrapped lines are cached in the row and rebuilt when the available
 * width changes.
 */
#include "app/ui/ReportListCtrl.h"

#include <algorithm>
#include <cstdlib>

#include <wx/control.h>
#include <wx/dcbuffer.h>
#include <wx/dcmemory.h>
#include <wx/renderer.h>
#include <wx/settings.h>

#include "platform/text/Text.h"

namespace
{

// Without an image list, text in an unindented row starts at x = 4: ICON_MARGIN 2 plus
// TEXT_PADDING 2. With one, the icon, LABEL_GAP and the indent are added.
constexpr int ICON_MARGIN = 2;
constexpr int LABEL_GAP = 2;
constexpr int TEXT_PADDING = 2;
constexpr int SUBITEM_PADDING = 6;
// Rows per notch of the mouse wheel when the system gives none.
constexpr int WHEEL_LINES = 3;

// A COLORREF holds red in its lowest byte, then green, then blue: 0x0000FF is pure red and
// 0xFF0000 pure blue.
wxColour ToColour(COLORREF c)
{
    return wxColour(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

COLORREF ToColorRef(const wxColour& c)
{
    return static_cast<COLORREF>(c.Red()) | static_cast<COLORREF>(c.Green()) << 8 |
           static_cast<COLORREF>(c.Blue()) << 16;
}

// The keypad's navigation keys do what the main keys do.
int MainKey(int key)
{
    switch (key)
    {
    case WXK_NUMPAD_UP:
        return WXK_UP;
    case WXK_NUMPAD_DOWN:
        return WXK_DOWN;
    case WXK_NUMPAD_HOME:
        return WXK_HOME;
    case WXK_NUMPAD_END:
        return WXK_END;
    case WXK_NUMPAD_PAGEUP:
        return WXK_PAGEUP;
    case WXK_NUMPAD_PAGEDOWN:
        return WXK_PAGEDOWN;
    default:
        return key;
    }
}

int DragDistance(wxSystemMetric metric)
{
    // The toolkit answers -1 for a metric the system does not have; 4 pixels stand in for that and
    // for 0.
    const int d = wxSystemSettings::GetMetric(metric);
    return d > 0 ? d : 4;
}

// The longest start of `text` (a word or more, else characters) that fits `room`, and where the rest
// begins past the blank that ends the line.
std::pair<size_t, size_t> LineBreak(const wxDC& dc, const wxString& text, size_t from, int room)
{
    // Adds a word at a time while the line still fits. For "one two three" with room for "one
    // two", lastFit goes to 3 and then 7, lastNext to 4 and then 8, and the third word is too
    // wide, so the result is {7, 8}: the blank at 7 is on neither line.
    size_t end = from;
    size_t lastFit = from;
    size_t lastNext = from;
    while (end < text.length())
    {
        size_t next = text.find(' ', end);
        if (next == wxString::npos)
            next = text.length();
        // Measures the whole line from its start rather than adding up word widths, so blanks and
        // kerning are counted as they will be drawn.
        if (dc.GetTextExtent(text.Mid(from, next - from)).GetWidth() > room)
            break;
        lastFit = next;
        lastNext = next < text.length() ? next + 1 : next;
        end = lastNext;
    }
    if (lastFit > from)
        return {lastFit, lastNext};
    // A word wider than the room is cut between characters; at least one goes on each line.
    size_t cut = from + 1;
    while (cut < text.length() && dc.GetTextExtent(text.Mid(from, cut + 1 - from)).GetWidth() <= room)
        ++cut;
    // Both values are the same, as no blank is dropped here. The cut is past from even when a
    // single character is too wide, which is what lets the loop in WrappedLines end.
    return {cut, cut};
}

} // namespace

wxString VisibleText(std::string_view text)
{
    // Decoded here: the toolkit's decoder gives nothing at all for a text with one bad byte.
    wxString shown;
    for (std::size_t pos = 0; pos < text.size();)
    {
        const char32_t code = platform::text::NextUtf8(text, pos);
        // Control characters would move or hide what follows them.
        const bool control = code < 0x20 || (code >= 0x7F && code < 0xA0);
        // A tab or a line break, for example, appears as the replacement character U+FFFD, so a
        // text stays on its line.
        shown += wxUniChar(static_cast<wxUint32>(control ? 0xFFFD : code));
    }
    return shown;
}

// The text background starts equal to the list background. Members are initialised in the order of
// their declaration, so m_bkColour has to be declared before m_textBkColour, which copies it.
ReportListCtrl::ReportListCtrl()
    : m_bkColour(ToColorRef(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW))),
      m_textColour(ToColorRef(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT))),
      m_textBkColour(m_bkColour)
{
}

ReportListCtrl::~ReportListCtrl()
{
    // The default handlers take no capture, but other code may have done so on this window, and
    // the toolkit does not allow a window to be destroyed while it holds the mouse.
    if (HasCapture())
        ReleaseMouse();
}

bool ReportListCtrl::Create(wxWindow* parent, int id, bool showSelectionAlways)
{
    m_showSelectionAlways = showSelectionAlways;
    // Starts at 1 x 1 until the caller sizes it. wxWANTS_CHARS brings keys such as the arrows and
    // Tab to the list, and a size change repaints all of it, as the text and the picture may
    // shift.
    if (!wxWindow::Create(parent, id, wxDefaultPosition, wxSize(1, 1),
                          wxBORDER_NONE | wxWANTS_CHARS | wxFULL_REPAINT_ON_RESIZE))
        return false;
    // The owner's picture covers the whole list: nothing is erased first.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &ReportListCtrl::HandlePaint, this);
    Bind(wxEVT_SIZE, &ReportListCtrl::HandleSize, this);
    // A list moved over the skin shows another part of the picture.
    Bind(wxEVT_MOVE,
         [this](wxMoveEvent& e)
         {
             e.Skip();
             Invalidate();
         });
    Bind(wxEVT_SET_FOCUS, &ReportListCtrl::HandleFocus, this);
    Bind(wxEVT_KILL_FOCUS, &ReportListCtrl::HandleFocus, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &ReportListCtrl::HandleCaptureLost, this);
    // Goes through the On... methods, not straight to the Default... ones. The lambdas do not skip
    // the event; that is left to the handler.
    Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent& e) { OnLButtonDown(e); });
    Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) { OnLButtonUp(e); });
    Bind(wxEVT_LEFT_DCLICK, [this](wxMouseEvent& e) { OnLButtonDblClk(e); });
    Bind(wxEVT_RIGHT_DOWN, [this](wxMouseEvent& e) { OnRButtonDown(e); });
    Bind(wxEVT_MOTION, [this](wxMouseEvent& e) { OnMouseMove(e); });
    Bind(wxEVT_MOUSEWHEEL, [this](wxMouseEvent& e) { OnMouseWheel(e); });
    Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) { OnKeyDown(e); });
    Bind(wxEVT_KEY_UP, [this](wxKeyEvent& e) { OnKeyUp(e); });
    return true;
}

// Columns

int ReportListCtrl::InsertColumn(int col, const std::string& heading, int width)
{
    if (col < 0)
        return -1;
    // A position past the end appends: with one column, 5 becomes 1.
    col = std::min(col, GetColumnCount());
    m_columns.insert(m_columns.begin() + col, Column{heading, std::max(0, width)});
    // Keeps the texts under their columns: a row {"a", "b"} becomes {"", "a", "b"} when a column
    // is put at 0. Rows with no text at that position need nothing, since GetItemText answers an
    // empty string for them.
    for (Row& row : m_rows)
        if (static_cast<int>(row.texts.size()) > col)
            row.texts.insert(row.texts.begin() + col, std::string());
    Invalidate();
    return col;
}

int ReportListCtrl::GetColumnWidth(int col) const
{
    if (col < 0 || col >= GetColumnCount())
        return 0;
    return m_columns[col].width;
}

bool ReportListCtrl::SetColumnWidth(int col, int width)
{
    if (col < 0 || col >= GetColumnCount())
        return false;
    m_columns[col].width = std::max(0, width);
    Invalidate();
    return true;
}

int ReportListCtrl::ColumnLeft(int col) const
{
    int left = 0;
    for (int c = 0; c < col && c < GetColumnCount(); ++c)
        left += m_columns[c].width;
    return left;
}

int ReportListCtrl::ColumnsRight() const
{
    return ColumnLeft(GetColumnCount());
}

// Rows

int ReportListCtrl::InsertItem(int row, const std::string& text, int image)
{
    if (row < 0)
        return -1;
    row = std::min(row, GetItemCount());
    Row fresh;
    fresh.texts.push_back(text);
    fresh.image = image;
    m_rows.insert(m_rows.begin() + row, std::move(fresh));
    // The anchor is an index, so it has to move with its row. Selection and focus need no such
    // care: they are bits inside the rows.
    if (m_anchor >= row)
        ++m_anchor;
    Invalidate();
    return row;
}

bool ReportListCtrl::DeleteItem(int row)
{
    if (!ValidRow(row))
        return false;
    m_rows.erase(m_rows.begin() + row);
    // With its row gone the anchor becomes -1, and the next shift selection then starts at its own
    // target row.
    if (m_anchor == row)
        m_anchor = -1;
    else if (m_anchor > row)
        --m_anchor;
    if (m_pressRow == row)
        m_pressRow = -1;
    else if (m_pressRow > row)
        --m_pressRow;
    // With fewer rows the old top may leave the page partly empty or lie past the end.
    ClampTop();
    Invalidate();
    return true;
}

bool ReportListCtrl::DeleteAllItems()
{
    m_rows.clear();
    m_anchor = -1;
    // Forgetting the pressed row keeps a button still held down from starting a drag on a row that
    // no longer exists.
    m_pressRow = -1;
    m_selectOnRelease = false;
    m_top = 0;
    Invalidate();
    return true;
}

std::string ReportListCtrl::GetItemText(int row, int col) const
{
    if (!ValidRow(row) || col < 0 || col >= static_cast<int>(m_rows[row].texts.size()))
        return std::string();
    return m_rows[row].texts[col];
}

bool ReportListCtrl::SetItemText(int row, int col, const std::string& text)
{
    // Column 0 is accepted even when there are no columns yet, as InsertItem also stores its text
    // there.
    if (!ValidRow(row) || col < 0 || (col > 0 && col >= GetColumnCount()))
        return false;
    std::vector<std::string>& texts = m_rows[row].texts;
    // Texts are stored only as far as they are set; columns skipped on the way are filled with
    // empty strings.
    if (static_cast<int>(texts.size()) <= col)
        texts.resize(col + 1);
    texts[col] = text;
    // Drops the cached lines: the room is at least 1, so -1 never matches and WrappedLines
    // rebuilds them. The row's height may change with that, hence the ClampTop.
    m_rows[row].wrapRoom = -1;
    ClampTop();
    Invalidate();
    return true;
}

bool ReportListCtrl::SetItemWrapped(int row, bool wrapped)
{
    if (!ValidRow(row))
        return false;
    m_rows[row].wrapped = wrapped;
    m_rows[row].wrapRoom = -1;
    ClampTop();
    Invalidate();
    return true;
}

bool ReportListCtrl::GetItemWrapped(int row) const
{
    return ValidRow(row) && m_rows[row].wrapped;
}

uintptr_t ReportListCtrl::GetItemData(int row) const
{
    return ValidRow(row) ? m_rows[row].data : 0;
}

bool ReportListCtrl::SetItemData(int row, uintptr_t data)
{
    if (!ValidRow(row))
        return false;
    m_rows[row].data = data;
    return true;
}

int ReportListCtrl::GetItemImage(int row) const
{
    return ValidRow(row) ? m_rows[row].image : -1;
}

bool ReportListCtrl::SetItemImage(int row, int image)
{
    if (!ValidRow(row))
        return false;
    m_rows[row].image = image;
    Invalidate();
    return true;
}

int ReportListCtrl::GetItemIndent(int row) const
{
    return ValidRow(row) ? m_rows[row].indent : 0;
}

bool ReportListCtrl::SetItemIndent(int row, int indent)
{
    if (!ValidRow(row))
        return false;
    // The wrap cache needs no reset, because the indent is part of the room that WrappedLines
    // compares.
    m_rows[row].indent = std::max(0, indent);
    Invalidate();
    return true;
}

// Bits in mask take their value from state and the others stay. With state SELECTED and mask
// SELECTED | FOCUSED a row becomes selected and loses the focus. Row -1 addresses all rows; the
// anchor is not touched.
bool ReportListCtrl::SetItemState(int row, unsigned state, unsigned mask)
{
    if (row == -1)
    {
        // The focus belongs to one row: all rows can only lose it together.
        if (state & FOCUSED)
            mask &= ~FOCUSED;
        for (Row& r : m_rows)
            r.state = (r.state & ~mask) | (state & mask);
        Invalidate();
        return true;
    }
    if (!ValidRow(row))
        return false;
    // Takes the focus from all rows first, so that at most one has it and FocusRow finds the right
    // one.
    if ((mask & FOCUSED) && (state & FOCUSED))
        for (Row& r : m_rows)
            r.state &= ~FOCUSED;
    m_rows[row].state = (m_rows[row].state & ~mask) | (state & mask);
    Invalidate();
    return true;
}

unsigned ReportListCtrl::GetItemState(int row, unsigned mask) const
{
    return ValidRow(row) ? m_rows[row].state & mask : 0;
}

// Searches from the row behind `after`, so -1 starts at the first row and passing the last result
// back walks through the matches. One common bit is enough to match; a mask of 0 matches any row.
// The end gives -1.
int ReportListCtrl::GetNextItem(int after, unsigned mask) const
{
    for (int row = std::max(after + 1, 0); row < GetItemCount(); ++row)
        if (mask == 0 || (m_rows[row].state & mask))
            return row;
    return -1;
}

int ReportListCtrl::GetSelectedCount() const
{
    return static_cast<int>(
        std::count_if(m_rows.begin(), m_rows.end(), [](const Row& r) { return (r.state & SELECTED) != 0; }));
}

// Scrolling

int ReportListCtrl::RowHeight() const
{
    // Before the window exists there is no font to measure, so the icon size alone counts. The
    // extra pixel keeps neighbouring rows apart.
    const int text = GetHandle() ? GetCharHeight() : 0;
    return std::max(SMALL_ICON, text) + 1;
}

int ReportListCtrl::RowLines(int row) const
{
    // An invalid row counts as one line. Without a window nothing can be measured, so a wrapped
    // row counts as one as well.
    if (!ValidRow(row) || !m_rows[row].wrapped || !GetHandle())
        return 1;
    return std::max(1, static_cast<int>(WrappedLines(row).size()));
}

// The top edge in client coordinates, counted from m_top, where y is 0. With rows of 17 pixels and
// m_top 2, row 4 lies at 34 and row 0 at -34.
int ReportListCtrl::RowTop(int row) const
{
    const int h = RowHeight();
    int y = 0;
    for (int r = m_top; r < row; ++r)
        y += RowLines(r) * h;
    for (int r = row; r < m_top; ++r)
        y -= RowLines(r) * h;
    return y;
}

int ReportListCtrl::GetCountPerPage() const
{
    // Whole rows from the top; past the last row, rows of one line.
    const int h = RowHeight();
    const int height = GetClientSize().GetHeight();
    int rows = 0;
    // With a height of 100 and single lines of 17 the count is 5, as a sixth would end at 102.
    // Wrapped rows make the result depend on m_top.
    for (int row = m_top, y = 0;; ++row, ++rows)
    {
        const int span = (row < GetItemCount() ? RowLines(row) : 1) * h;
        if (y + span > height)
            break;
        y += span;
    }
    // A row taller than the page still counts as one, so a page is never 0 rows.
    return std::max(1, rows);
}

void ReportListCtrl::ClampTop()
{
    // The lowest top that still fills the page with the last rows; the last row at least.
    const int h = RowHeight();
    const int height = GetClientSize().GetHeight();
    int top = GetItemCount();
    // Walks up from the end. With ten rows of 17 pixels and a height of 100, rows 9 to 5 take 85
    // and the next would make 102, so top stops at 5.
    for (int y = 0; top > 0; --top)
    {
        const int span = RowLines(top - 1) * h;
        if (y + span > height)
            break;
        y += span;
    }
    // If even the last row is taller than the page, top is still the row count, and the limit of
    // count - 1 keeps that row on screen. The outer max covers an empty list and gives clamp a
    // valid range.
    const int maxTop = std::max(0, std::min(top, GetItemCount() - 1));
    m_top = std::clamp(m_top, 0, maxTop);
}

void ReportListCtrl::ScrollToRow(int row)
{
    const int before = m_top;
    // Any number may come in, negative or past the end; ClampTop brings it into range, and a
    // repaint follows only when the top really moved.
    m_top = row;
    ClampTop();
    if (m_top != before)
        Invalidate();
}

bool ReportListCtrl::Scroll(int dy)
{
    const int h = RowHeight();
    // Turns pixels into the nearest number of rows. With h = 17, 20 gives (20 + 8) / 17 = 1 and
    // -30 gives -((30 + 8) / 17) = -2. Negative values are mirrored because integer division cuts
    // towards zero, which would round them differently.
    const int rows = dy >= 0 ? (dy + h / 2) / h : -((-dy + h / 2) / h);
    ScrollToRow(m_top + rows);
    return true;
}

bool ReportListCtrl::EnsureVisible(int row, bool partialOk)
{
    if (!ValidRow(row))
        return false;
    if (row < m_top)
    {
        ScrollToRow(row);
        return true;
    }
    const int h = RowHeight();
    const int height = GetClientSize().GetHeight();
    const int top = RowTop(row);
    int span = RowLines(row) * h;
    // With partialOk a row whose top edge is inside the page is left alone, even if its end is cut
    // off.
    if (top + span <= height || (partialOk && top < height))
        return true;
    // The first row from which the rows down to this one fit the page.
    int first = row;
    // Scrolls down no further than needed. With 17-pixel rows, a height of 100, m_top 0 and row 8,
    // the rows 7 to 4 are added up to a span of 85; row 3 would make 102, so row 4 becomes the
    // top. A row taller than the page goes to the top itself.
    while (first > m_top && span + RowLines(first - 1) * h <= height)
        span += RowLines(--first) * h;
    ScrollToRow(first);
    return true;
}

bool ReportListCtrl::GetScrollInfo(ListScrollInfo& info) const
{
    info.nMin = 0;
    // The unit is rows and nMax is the last index, not the count. Ten rows with five to a page
    // give 0 to 9, and the highest position is 9 - 5 + 1 = 5, the same limit that ClampTop finds
    // for single-line rows.
    info.nMax = std::max(GetItemCount() - 1, 0);
    info.nPage = static_cast<unsigned>(GetCountPerPage());
    info.nPos = m_top;
    return true;
}

// Geometry

int ReportListCtrl::IconLeft(const Row& row) const
{
    // An indent step is one icon wide, so without an image list indents have no effect.
    const int indentUnit = m_images ? SMALL_ICON : 0;
    return ColumnLeft(0) + ICON_MARGIN + row.indent * indentUnit;
}

int ReportListCtrl::LabelLeft(const Row& row) const
{
    return IconLeft(row) + (m_images ? SMALL_ICON + LABEL_GAP : 0);
}

int ReportListCtrl::WrapRight() const
{
    // The scroll bar lies over the list's right edge, so wrapped text stops before it. Showing or
    // hiding the bar thus changes the room and causes a new wrap.
    const bool bar = m_scrollBar.HasWindow() && m_scrollBar.IsShown();
    return GetClientSize().GetWidth() - (bar ? VScrollWidth() : 0);
}

// Rectangles are in client coordinates, so rows above m_top get a negative y. An invalid row
// returns false and leaves rect as it was. ICON covers the first line only; BOUNDS and LABEL span
// all lines of a wrapped row.
bool ReportListCtrl::GetItemRect(int row, wxRect& rect, RectCode code) const
{
    if (!ValidRow(row))
        return false;
    const Row& r = m_rows[row];
    const int h = RowHeight();
    const int y = RowTop(row);
    const int height = RowLines(row) * h;
    const int iconLeft = IconLeft(r);
    const int iconWidth = m_images ? SMALL_ICON : 0;
    const int labelLeft = LabelLeft(r);
    // A wrapped row's text runs across the list, past the columns.
    const int labelRight = r.wrapped ? WrapRight() : ColumnLeft(0) + GetColumnWidth(0);
    switch (code)
    {
    case BOUNDS:
        rect = wxRect(0, y, r.wrapped ? std::max(ColumnsRight(), WrapRight()) : ColumnsRight(), height);
        break;
    case ICON:
        rect = wxRect(iconLeft, y, iconWidth, h);
        break;
    case LABEL:
        rect = wxRect(labelLeft, y, std::max(0, labelRight - labelLeft), height);
        break;
    }
    return true;
}

const std::vector<wxString>& ReportListCtrl::WrappedLines(int row) const
{
    const Row& r = m_rows[row];
    const int room = std::max(1, WrapRight() - LabelLeft(r) - 2 * TEXT_PADDING);
    // The lines are rebuilt only when the room differs from the one they were made for. The
    // returned reference points into the row, so it must not be kept across changes to the rows.
    if (r.wrapRoom != room)
    {
        // This also runs outside painting, where there is no paint DC; a one-pixel bitmap is
        // enough to measure text with the list's font.
        wxBitmap one(1, 1);
        wxMemoryDC dc(one);
        dc.SetFont(GetFont());
        r.wrapLines.clear();
        const wxString text = VisibleText(GetItemText(row, 0));
        size_t from = 0;
        // The body runs at least once: for an empty text LineBreak gives {1, 1}, Mid yields an
        // empty string, and the row gets one empty line.
        do
        {
            const auto [end, next] = LineBreak(dc, text, from, room);
            r.wrapLines.push_back(text.Mid(from, end - from));
            from = next;
        } while (from < text.length());
        r.wrapRoom = room;
    }
    return r.wrapLines;
}

std::vector<wxString> ReportListCtrl::LinesOf(int row, const wxDC& dc) const
{
    if (m_rows[row].wrapped)
        return WrappedLines(row);
    wxRect label;
    GetItemRect(row, label, LABEL);
    const int room = std::max(0, label.GetWidth() - 2 * TEXT_PADDING);
    // An unwrapped row has exactly one line, shortened with an ellipsis to fit the first column.
    return {wxControl::Ellipsize(VisibleText(GetItemText(row, 0)), dc, wxELLIPSIZE_END, room)};
}

std::vector<std::string> ReportListCtrl::ShownLines(int row) const
{
    std::vector<std::string> lines;
    if (!ValidRow(row) || !GetHandle())
        return lines;
    // Uses the same font and LinesOf as the painting, so the lines match those drawn, ellipsis
    // included.
    wxBitmap one(1, 1);
    wxMemoryDC dc(one);
    dc.SetFont(GetFont());
    for (const wxString& line : LinesOf(row, dc))
        lines.push_back(line.utf8_string());
    return lines;
}

int ReportListCtrl::HitTest(const wxPoint& point, unsigned* flags) const
{
    unsigned f = 0;
    const wxSize size = GetClientSize();
    if (point.y < 0)
        f |= HT_ABOVE;
    else if (point.y >= size.GetHeight())
        f |= HT_BELOW;
    if (point.x < 0)
        f |= HT_TOLEFT;
    else if (point.x >= size.GetWidth())
        f |= HT_TORIGHT;
    int row = -1;
    if (f == 0)
    {
        const int h = RowHeight();
        // The row count stands for "no row". With rows of 17 pixels and point.y = 40, y runs
        // through 17, 34 and 51; only the third exceeds 40, so the hit is m_top + 2, and the loop
        // ends there.
        int candidate = GetItemCount();
        for (int r = m_top, y = 0; r < GetItemCount() && y <= point.y; ++r)
        {
            y += RowLines(r) * h;
            if (point.y < y)
                candidate = r;
        }
        if (candidate >= GetItemCount() || GetColumnCount() == 0)
        {
            f = HT_NOWHERE;
        }
        else
        {
            row = candidate;
            wxRect icon;
            GetItemRect(row, icon, ICON);
            if (point.x >= ColumnsRight())
                f = HT_NOWHERE; // beside the columns: still reported with its row
            else if (icon.GetWidth() > 0 && icon.Contains(point))
                f = HT_ONITEMICON;
            else
                f = HT_ONITEMLABEL;
        }
    }
    if (flags)
        *flags = f;
    return row;
}

// Colours and images

void ReportListCtrl::SetBkColor(COLORREF colour)
{
    m_bkColour = colour;
    Invalidate();
}

void ReportListCtrl::SetTextColor(COLORREF colour)
{
    m_textColour = colour;
    Invalidate();
}

void ReportListCtrl::SetTextBkColor(COLORREF colour)
{
    m_textBkColour = colour;
    Invalidate();
}

void ReportListCtrl::SetImageList(wxImageList* images)
{
    // Just the pointer is stored, so the image list must live as long as the control uses it.
    // Having one also moves labels right and gives indents their width.
    m_images = images;
    Invalidate();
}

// Painting

wxPoint ReportListCtrl::OriginIn(wxWindow* window, wxWindow* owner)
{
    // Finds where the window's client area starts inside the owner's, which is the offset into the
    // background picture. Without an owner the offset is (0, 0).
    if (!window || !owner)
        return wxPoint(0, 0);
    wxPoint p(0, 0);
    for (wxWindow* w = window; w; w = w->GetParent())
    {
        // Tested before anything of this window is added, so the owner's own position stays out: a
        // list at (20, 300) directly inside it gives (20, 300).
        if (w == owner)
            return p;
        p += w->GetClientAreaOrigin();
        // A top-level window's position is relative to the screen and would spoil the sum.
        if (w->IsTopLevel())
            break;
        p += w->GetPosition();
    }
    // The owner is a window of its own (the panel): go through the screen.
    return owner->ScreenToClient(window->ClientToScreen(wxPoint(0, 0)));
}

void ReportListCtrl::Invalidate()
{
    // Rows, columns and colours may be set before Create, when there is nothing to repaint yet.
    if (!GetHandle())
        return;
    Refresh(false);
    // The bar draws its thumb from the row count and the top, which may just have changed.
    if (m_scrollBar.HasWindow())
        m_scrollBar.Refresh(false);
}

void ReportListCtrl::PaintTo(wxDC& dc)
{
    const wxSize size = GetClientSize();
    // The plain colour goes down first and shows wherever no picture covers it.
    dc.SetBrush(wxBrush(ToColour(m_bkColour)));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(0, 0, size.GetWidth(), size.GetHeight());
    if (SkinListOwner* owner = BackgroundOwner())
    {
        const wxPoint source = OriginIn(this, owner->BackgroundWindow());
        owner->Background().Draw(&dc, 0, 0, size.GetWidth(), size.GetHeight(), source.x, source.y);
    }
    if (m_columns.empty())
        return;
    dc.SetFont(GetFont());
    dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
    // Stops at the first row that starts below the client area, so a row cut off by the lower edge
    // is still drawn.
    for (int row = m_top, y = 0; row < GetItemCount() && y < size.GetHeight(); ++row)
    {
        wxRect bounds;
        GetItemRect(row, bounds, BOUNDS);
        DrawRow(dc, row, bounds);
        y += bounds.GetHeight();
    }
}

void ReportListCtrl::DrawRow(wxDC& dc, int index, const wxRect& bounds)
{
    const Row& row = m_rows[index];
    // One line of text; a wrapped row has several.
    const int h = RowHeight();
    wxRect icon, label;
    GetItemRect(index, icon, ICON);
    GetItemRect(index, label, LABEL);

    // An index outside the image list, such as -1, means no icon; the space for it stays.
    if (m_images && row.image >= 0 && row.image < m_images->GetImageCount())
        m_images->Draw(row.image, dc, icon.GetX(), bounds.GetY() + (h - SMALL_ICON) / 2,
                       wxIMAGELIST_DRAW_TRANSPARENT);

    const std::vector<wxString> lines = LinesOf(index, dc);
    int textWidth = 0;
    for (const wxString& line : lines)
        textWidth = std::max(textWidth, dc.GetTextExtent(line).GetWidth());
    // The highlight is as wide as the text, not the column: a text of 50 pixels in a label of 200
    // gets a box of 54.
    wxRect box(label.GetX(), bounds.GetY(), std::min(label.GetWidth(), textWidth + 2 * TEXT_PADDING),
               bounds.GetHeight());

    const bool focused = HasFocus();
    const bool selected = (row.state & SELECTED) != 0;
    wxColour fill, ink = ToColour(m_textColour);
    // A drop target looks like a selected row even when the list does not have the focus.
    if ((row.state & DROPHILITED) || (selected && focused))
    {
        fill = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
        ink = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHTTEXT);
    }
    else if (selected && m_showSelectionAlways)
    {
        // Without the focus a selection is shown in grey with the normal ink, and only if Create
        // was asked for that; otherwise the row is drawn as if unselected.
        fill = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE);
    }
    else if (m_textBkColour != CLR_NONE)
    {
        fill = ToColour(m_textBkColour);
    }
    // A colour that was never assigned is not valid, so with CLR_NONE nothing is filled and the
    // picture stays visible behind the text.
    if (fill.IsOk() && box.GetWidth() > 0)
    {
        dc.SetBrush(wxBrush(fill));
        dc.SetPen(*wxTRANSPARENT_PEN);
        dc.DrawRectangle(box);
    }
    const int textY = bounds.GetY() + (h - dc.GetCharHeight()) / 2;
    {
        // The inner block ends the clipping before the focus rectangle is drawn.
        wxDCClipper clip(dc, label);
        dc.SetTextForeground(ink);
        for (size_t i = 0; i < lines.size(); ++i)
            dc.DrawText(lines[i], label.GetX() + TEXT_PADDING, textY + static_cast<int>(i) * h);
    }
    if (focused && (row.state & FOCUSED) && box.GetWidth() > 0)
        wxRendererNative::Get().DrawFocusRect(this, dc, box);

    // A wrapped row's text covers the other columns.
    for (int col = 1; col < GetColumnCount() && !row.wrapped; ++col)
    {
        const wxRect cell(ColumnLeft(col), bounds.GetY(), m_columns[col].width, h);
        const wxString cellText =
            wxControl::Ellipsize(VisibleText(GetItemText(index, col)), dc, wxELLIPSIZE_END,
                                 std::max(0, cell.GetWidth() - 2 * SUBITEM_PADDING));
        if (m_textBkColour != CLR_NONE)
        {
            dc.SetBrush(wxBrush(ToColour(m_textBkColour)));
            dc.SetPen(*wxTRANSPARENT_PEN);
            dc.DrawRectangle(cell);
        }
        // Lasts for one cell, so a text cannot run into the next column.
        wxDCClipper clip(dc, cell);
        dc.SetTextForeground(ToColour(m_textColour));
        dc.DrawText(cellText, cell.GetX() + SUBITEM_PADDING, textY);
    }
}

void ReportListCtrl::HandlePaint(wxPaintEvent&)
{
    // This DC needs the background style wxBG_STYLE_PAINT that Create sets. Drawing into a buffer
    // avoids flicker between picture and text.
    wxAutoBufferedPaintDC dc(this);
    PaintTo(dc);
}

void ReportListCtrl::HandleSize(wxSizeEvent& event)
{
    event.Skip();
    // A taller list may show more rows than remain below m_top, so the top is corrected before the
    // scroll bar follows.
    ClampTop();
    if (m_scrollBar.HasWindow())
        m_scrollBar.FollowList();
    Invalidate();
}

void ReportListCtrl::HandleFocus(wxFocusEvent& event)
{
    event.Skip();
    // The selection's colours and the focus rectangle depend on HasFocus, so both gaining and
    // losing it need a repaint.
    Invalidate();
}

void ReportListCtrl::HandleCaptureLost(wxMouseCaptureLostEvent&)
{
    // The release may never arrive, so the press is given up and a later motion cannot start a
    // drag from it.
    m_pressed = false;
    m_selectOnRelease = false;
}

// Selection

void ReportListCtrl::SelectOnly(int row)
{
    // A row of -1 matches nothing and so clears the whole selection. Like SelectRange and
    // SetFocusRow it does not repaint; the caller has to.
    for (int i = 0; i < GetItemCount(); ++i)
    {
        if (i == row)
            m_rows[i].state |= SELECTED;
        else
            m_rows[i].state &= ~SELECTED;
    }
}

void ReportListCtrl::SelectRange(int from, int to, bool keepOthers)
{
    // The ends may come in either order: 5 and 2 select rows 2 to 5.
    const int lo = std::min(from, to), hi = std::max(from, to);
    for (int i = 0; i < GetItemCount(); ++i)
    {
        if (i >= lo && i <= hi)
            m_rows[i].state |= SELECTED;
        else if (!keepOthers)
            m_rows[i].state &= ~SELECTED;
    }
}

void ReportListCtrl::SetFocusRow(int row)
{
    for (int i = 0; i < GetItemCount(); ++i)
    {
        if (i == row)
            m_rows[i].state |= FOCUSED;
        else
            m_rows[i].state &= ~FOCUSED;
    }
}

int ReportListCtrl::FocusRow() const
{
    return GetNextItem(-1, FOCUSED);
}

void ReportListCtrl::MoveFocus(int row, bool shift, bool ctrl)
{
    if (GetItemCount() == 0)
        return;
    // Callers may pass a row outside the list, as the key handling does at both ends.
    row = std::clamp(row, 0, GetItemCount() - 1);
    if (shift)
    {
        // The anchor stays while shift is held: from anchor 3, moving to 6 selects 3 to 6, and
        // going back to 5 leaves 3 to 5. With ctrl as well, rows outside the range keep their
        // selection. Ctrl alone moves just the focus.
        SelectRange(m_anchor < 0 ? row : m_anchor, row, ctrl);
        if (m_anchor < 0)
            m_anchor = row;
    }
    else if (!ctrl)
    {
        SelectOnly(row);
        m_anchor = row;
    }
    SetFocusRow(row);
    EnsureVisible(row, false);
    Invalidate();
}

// Default handling

void ReportListCtrl::DefaultLButtonDown(wxMouseEvent& event)
{
    SetFocus();
    const wxPoint point = event.GetPosition();
    const int row = HitTest(point);
    const bool ctrl = event.ControlDown();
    const bool shift = event.ShiftDown();
    m_selectOnRelease = false;
    if (row < 0)
    {
        // A click beside the rows clears the selection, unless a modifier shows that it is being
        // extended.
        if (!ctrl && !shift)
            SelectOnly(-1);
    }
    else if (shift)
    {
        SelectRange(m_anchor < 0 ? row : m_anchor, row, ctrl);
        if (m_anchor < 0)
            m_anchor = row;
        SetFocusRow(row);
    }
    else if (ctrl)
    {
        m_rows[row].state ^= SELECTED;
        m_anchor = row;
        SetFocusRow(row);
    }
    else
    {
        // Keep a several-row selection for a drag; the release decides.
        if ((m_rows[row].state & SELECTED) && GetSelectedCount() > 1)
            m_selectOnRelease = true;
        else
            SelectOnly(row);
        m_anchor = row;
        SetFocusRow(row);
    }
    // The press is remembered for the motion and release handlers, which decide between a drag and
    // a plain click. A press on no row stores -1, and no drag can start from that.
    m_pressed = true;
    m_pressPoint = point;
    m_pressRow = row;
    m_dragged = false;
    // No capture: the pointer stays with the list while the button is held, and a message box that a
    // handler opens keeps the mouse.
    Invalidate();
}

void ReportListCtrl::DefaultLButtonUp(wxMouseEvent& event)
{
    // Completes the click that DefaultLButtonDown put off: with no drag in between, the
    // several-row selection shrinks to the pressed row. The row is checked again because rows may
    // have been deleted meanwhile.
    if (m_pressed && m_selectOnRelease && !m_dragged && ValidRow(m_pressRow))
    {
        SelectOnly(m_pressRow);
        Invalidate();
    }
    m_pressed = false;
    m_selectOnRelease = false;
    event.Skip();
}

void ReportListCtrl::DefaultLButtonDblClk(wxMouseEvent& event)
{
    OnDblClk(event.GetPosition());
}

void ReportListCtrl::DefaultRButtonDown(wxMouseEvent& event)
{
    SetFocus();
    const int row = HitTest(event.GetPosition());
    if (row < 0)
        return;
    // A right click inside the selection keeps all of it; on another row it selects that row
    // alone.
    if (!(m_rows[row].state & SELECTED))
        SelectOnly(row);
    m_anchor = row;
    SetFocusRow(row);
    Invalidate();
}

void ReportListCtrl::DefaultMouseMove(wxMouseEvent& event)
{
    event.Skip();
    if (!m_pressed || m_dragged || m_pressRow < 0 || !event.LeftIsDown())
        return;
    const wxPoint d = event.GetPosition() - m_pressPoint;
    if (std::abs(d.x) > DragDistance(wxSYS_DRAG_X) || std::abs(d.y) > DragDistance(wxSYS_DRAG_Y))
    {
        // Set before the call, so that motion events arriving while OnBeginDrag runs do not start
        // a second drag. It also tells the release to leave the selection alone. The drag gets the
        // point of the press, not the current one.
        m_dragged = true;
        OnBeginDrag(m_pressPoint);
    }
}

void ReportListCtrl::DefaultMouseWheel(wxMouseEvent& event)
{
    if (event.GetWheelAxis() != wxMOUSE_WHEEL_VERTICAL || event.GetWheelDelta() <= 0)
    {
        event.Skip();
        return;
    }
    // Fine-stepped wheels send parts of a notch, which add up here: with a delta of 120, three
    // turns of 40 make one notch. A turn of -150 makes -1 notch and leaves -30 for the next event.
    m_wheelRest += event.GetWheelRotation();
    const int notches = m_wheelRest / event.GetWheelDelta();
    m_wheelRest -= notches * event.GetWheelDelta();
    const int lines = event.GetLinesPerAction() > 0 ? event.GetLinesPerAction() : WHEEL_LINES;
    // A positive rotation means up, towards smaller rows: from top 10 one notch of 3 lines goes to
    // 7.
    ScrollToRow(m_top - notches * lines);
}

void ReportListCtrl::DefaultKeyDown(wxKeyEvent& event)
{
    const int key = MainKey(event.GetKeyCode());
    // Called before the default action, so the handler still sees the old focus and selection; the
    // focus and page size are read afterwards because it may change the list.
    OnListKeyDown(key);
    const bool shift = event.ShiftDown();
    const bool ctrl = event.ControlDown();
    const int focus = FocusRow();
    const int perPage = GetCountPerPage();
    switch (key)
    {
    case WXK_UP:
        MoveFocus(focus < 0 ? 0 : focus - 1, shift, ctrl);
        break;
    case WXK_DOWN:
        // With no focused row, focus is -1 and this lands on row 0.
        MoveFocus(focus + 1, shift, ctrl);
        break;
    case WXK_HOME:
        MoveFocus(0, shift, ctrl);
        break;
    case WXK_END:
        MoveFocus(GetItemCount() - 1, shift, ctrl);
        break;
    case WXK_PAGEUP:
    {
        // First to the top of the page, then a page further.
        int target = m_top;
        // With m_top 10 and five rows to a page, a focus on 12 goes to 10; from 10 it goes to 6,
        // which keeps one row of overlap. MoveFocus limits the target and scrolls to it.
        if (focus <= m_top)
            target = focus - (perPage - 1);
        MoveFocus(target, shift, ctrl);
        break;
    }
    case WXK_PAGEDOWN:
    {
        int target = m_top + perPage - 1;
        // The mirror case: with the same numbers the last row of the page is 14, and a focus
        // already there goes on to 18.
        if (focus >= target)
            target = focus + (perPage - 1);
        MoveFocus(target, shift, ctrl);
        break;
    }
    case WXK_SPACE:
        if (focus >= 0)
        {
            // Ctrl toggles the focused row and leaves the others; without it that row becomes the
            // only one selected.
            if (ctrl)
                m_rows[focus].state ^= SELECTED;
            else
                SelectOnly(focus);
            m_anchor = focus;
            Invalidate();
        }
        break;
    default:
        // Keys not used here go on to the toolkit, so that its own handling of them still takes
        // place.
        event.Skip();
        break;
    }
}
