#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <wx/imaglist.h>
#include <wx/window.h>

#include "app/ui/SkinBitmap.h"
#include "app/ui/SkinButton.h"
#include "app/ui/SkinScrollBar.h"

class wxDC;

// What a skinned list asks of the window whose skin it is drawn on (the main dialog or the online panel).
class SkinListOwner
{
public:
    virtual ~SkinListOwner() = default;

    // The window at whose client origin the owner draws its picture.
    virtual wxWindow* BackgroundWindow() = 0;
    virtual CSkinBitmap& Background() = 0;
    // Clears every lit button of the owner.
    virtual void ResetButtonHover() = 0;
    // The row drags that the owner's lists follow while the mouse crosses them, in order.
    virtual std::vector<SkinButtonHost::ListDrag> WatchedDrags() { return {}; }
};

// A text as the lists draw it: control characters, and bytes that do not read as UTF-8, become the
// replacement mark, so a name holding a line break shows whole on its one row.
wxString VisibleText(std::string_view text);

// No text background: the text is drawn straight onto the skin.
constexpr COLORREF CLR_NONE = 0xFFFFFFFF;

// A report-view list drawn by us over the owner's skin: rows of texts per column with indent, image, item
// data and state, a skinned scroll bar at its right edge, and the usual mouse and keyboard selection. The
// lists of the main window and the online panel derive from it and handle its events first; what they pass
// on gets the default handling below.
class ReportListCtrl : public wxWindow
{
public:
    // Row states.
    static constexpr unsigned FOCUSED = 0x1;
    static constexpr unsigned SELECTED = 0x2;
    static constexpr unsigned DROPHILITED = 0x8;
    // Hit-test flags.
    static constexpr unsigned HT_NOWHERE = 0x01;
    static constexpr unsigned HT_ONITEMICON = 0x02;
    static constexpr unsigned HT_ONITEMLABEL = 0x04;
    static constexpr unsigned HT_ABOVE = 0x08;
    static constexpr unsigned HT_BELOW = 0x10;
    static constexpr unsigned HT_TORIGHT = 0x20;
    static constexpr unsigned HT_TOLEFT = 0x40;
    // Parts of a row for GetItemRect.
    enum RectCode
    {
        BOUNDS,
        ICON,
        LABEL
    };
    static constexpr int SMALL_ICON = 16;

    ReportListCtrl();
    ~ReportListCtrl() override;

    // showSelectionAlways keeps the selection visible while the list has no focus.
    bool Create(wxWindow* parent, int id, bool showSelectionAlways);

    // Columns; there is no header row.
    int InsertColumn(int col, const std::string& heading, int width);
    int GetColumnCount() const { return static_cast<int>(m_columns.size()); }
    int GetColumnWidth(int col) const;
    bool SetColumnWidth(int col, int width);

    // Rows. InsertItem puts the row at index row (the end when past it) and returns its index, -1 on failure.
    int InsertItem(int row, const std::string& text, int image = -1);
    bool DeleteItem(int row);
    bool DeleteAllItems();
    int GetItemCount() const { return static_cast<int>(m_rows.size()); }
    std::string GetItemText(int row, int col = 0) const;
    bool SetItemText(int row, int col, const std::string& text);
    uintptr_t GetItemData(int row) const;
    bool SetItemData(int row, uintptr_t data);
    int GetItemImage(int row) const;
    bool SetItemImage(int row, int image);
    int GetItemIndent(int row) const;
    bool SetItemIndent(int row, int indent);
    // A wrapped row (a notice) draws its first-column text across the whole list, left of the scroll bar,
    // over as many lines as it needs, and is as high as those lines.
    bool SetItemWrapped(int row, bool wrapped);
    bool GetItemWrapped(int row) const;
    // The first column's text of the row as the list draws it, line by line.
    std::vector<std::string> ShownLines(int row) const;
    // row -1 sets the state of every row. Only one row holds the focus.
    bool SetItemState(int row, unsigned state, unsigned mask);
    unsigned GetItemState(int row, unsigned mask) const;
    // The first row after `after` (-1: from the top) whose state has any bit of mask; mask 0 takes any row.
    int GetNextItem(int after, unsigned mask) const;
    int GetSelectedCount() const;

    // Scrolling, in whole rows.
    int GetTopIndex() const { return m_top; }
    int GetCountPerPage() const;
    bool EnsureVisible(int row, bool partialOk);
    // Scrolls by dy pixels, rounded to the nearest whole row.
    bool Scroll(int dy);
    // Makes row the top row, as far as the rows allow.
    void ScrollToRow(int row);
    bool GetScrollInfo(ListScrollInfo& info) const;
    int RowHeight() const;

    int HitTest(const wxPoint& point, unsigned* flags = nullptr) const;
    bool GetItemRect(int row, wxRect& rect, RectCode code) const;

    // Colours as the skins give them.
    void SetBkColor(COLORREF colour);
    COLORREF GetBkColor() const { return m_bkColour; }
    void SetTextColor(COLORREF colour);
    COLORREF GetTextColor() const { return m_textColour; }
    void SetTextBkColor(COLORREF colour);
    COLORREF GetTextBkColor() const { return m_textBkColour; }

    // The small-icon list; not owned.
    void SetImageList(wxImageList* images);
    wxImageList* GetImageList() const { return m_images; }

    // The owner whose picture this list and its scroll bar show; null until the skin sets it.
    virtual SkinListOwner* BackgroundOwner() const = 0;
    // Whether the scroll bar's window starts hidden.
    virtual bool ScrollBarStartsHidden() const { return false; }

    // The list's client origin in the owner's client coordinates.
    static wxPoint OriginIn(wxWindow* window, wxWindow* owner);

    // Everything a paint draws: the owner's background, then the rows.
    void PaintTo(wxDC& dc);

    CSkinScrollBar m_scrollBar;

protected:
    // Event handlers; each derived list overrides what it handles and calls the default where it passes on.
    virtual void OnLButtonDown(wxMouseEvent& event) { DefaultLButtonDown(event); }
    virtual void OnLButtonUp(wxMouseEvent& event) { DefaultLButtonUp(event); }
    virtual void OnLButtonDblClk(wxMouseEvent& event) { DefaultLButtonDblClk(event); }
    virtual void OnRButtonDown(wxMouseEvent& event) { DefaultRButtonDown(event); }
    virtual void OnMouseMove(wxMouseEvent& event) { DefaultMouseMove(event); }
    virtual void OnMouseWheel(wxMouseEvent& event) { DefaultMouseWheel(event); }
    virtual void OnKeyDown(wxKeyEvent& event) { DefaultKeyDown(event); }
    virtual void OnKeyUp(wxKeyEvent& event) { event.Skip(); }

    // Notifications of the default handling.
    // A press on a row was dragged past the system's drag distance; point is where the press was.
    virtual void OnBeginDrag(const wxPoint& point) {}
    // A double click got default handling.
    virtual void OnDblClk(const wxPoint& point) {}
    // A key is about to be handled by the default keyboard handling.
    virtual void OnListKeyDown(int key) {}

    void DefaultLButtonDown(wxMouseEvent& event);
    void DefaultLButtonUp(wxMouseEvent& event);
    void DefaultLButtonDblClk(wxMouseEvent& event);
    void DefaultRButtonDown(wxMouseEvent& event);
    void DefaultMouseMove(wxMouseEvent& event);
    void DefaultMouseWheel(wxMouseEvent& event);
    void DefaultKeyDown(wxKeyEvent& event);

    // Repaints the list and its scroll bar.
    void Invalidate();

private:
    struct Column
    {
        std::string heading;
        int width;
    };
    struct Row
    {
        std::vector<std::string> texts;
        int image = -1;
        int indent = 0;
        uintptr_t data = 0;
        unsigned state = 0;
        bool wrapped = false;
        // The lines of a wrapped row, for the room they were made for (-1: none made yet).
        mutable std::vector<wxString> wrapLines;
        mutable int wrapRoom = -1;
    };

    bool ValidRow(int row) const { return row >= 0 && row < GetItemCount(); }
    int ColumnLeft(int col) const;
    int ColumnsRight() const;
    int IconLeft(const Row& row) const;
    int LabelLeft(const Row& row) const;
    // Where a wrapped row's text ends: the list's right edge, or the scroll bar's left one.
    int WrapRight() const;
    // Lines of the row (1 unless wrapped), and the row's top relative to the top row's.
    int RowLines(int row) const;
    int RowTop(int row) const;
    const std::vector<wxString>& WrappedLines(int row) const;
    std::vector<wxString> LinesOf(int row, const wxDC& dc) const;
    void DrawRow(wxDC& dc, int index, const wxRect& bounds);
    void ClampTop();
    void SelectOnly(int row);
    void SelectRange(int from, int to, bool keepOthers);
    void SetFocusRow(int row);
    int FocusRow() const;
    void MoveFocus(int row, bool shift, bool ctrl);

    void HandlePaint(wxPaintEvent& event);
    void HandleSize(wxSizeEvent& event);
    void HandleFocus(wxFocusEvent& event);
    void HandleCaptureLost(wxMouseCaptureLostEvent& event);

    std::vector<Column> m_columns;
    std::vector<Row> m_rows;
    int m_top = 0;
    int m_anchor = -1;
    bool m_showSelectionAlways = false;
    COLORREF m_bkColour;
    COLORREF m_textColour;
    COLORREF m_textBkColour;
    wxImageList* m_images = nullptr;

    // The press being followed: where it was, on which row, and whether it was dragged yet.
    bool m_pressed = false;
    wxPoint m_pressPoint;
    int m_pressRow = -1;
    bool m_dragged = false;
    // A plain press on a row of a several-row selection selects that row alone only when released undragged.
    bool m_selectOnRelease = false;
    int m_wheelRest = 0;
};
