/*
 * Keeps the picture in its own size together with a bitmap scaled to the client area, which is the
 * one drawn. A new or cleared picture drops the bitmap and asks for a repaint, and PaintTo builds
 * it again when needed.
 */
#include "app/devicemedia/PreviewCanvas.h"

#include <wx/dcbuffer.h>
#include <wx/log.h>

#include "app/devicemedia/ImageHeader.h"

CPreviewCanvas::CPreviewCanvas(wxWindow* parent)
    : wxWindow(parent, ID, wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE, "Image Preview Canvas")
{
    // wxAutoBufferedPaintDC in OnPaint requires this style, which also keeps the background from
    // being erased before each paint.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &CPreviewCanvas::OnPaint, this);
}

std::optional<ImageSize> CPreviewCanvas::SetImage(const std::filesystem::path& path)
{
    if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG) || !wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxInitAllImageHandlers();
    wxImage image;
    if (PreviewMayDecode(path))
    {
        // A file that is no picture is no error worth a window of its own.
        wxLogNull quiet;
        image.LoadFile(wxString::FromUTF8(path.string()));
    }
    // Replaced even when loading failed, so the former picture cannot stay on show.
    m_image = image;
    m_scaled = wxBitmap();
    Refresh(false);
    if (!m_image.IsOk())
        return std::nullopt;
    return ImageSize{m_image.GetWidth(), m_image.GetHeight()};
}

void CPreviewCanvas::ClearImage()
{
    m_image = wxImage();
    m_scaled = wxBitmap();
    Refresh(false);
}

void CPreviewCanvas::PaintTo(wxDC& dc)
{
    const wxSize size = GetClientSize();
    dc.SetBrush(*wxWHITE_BRUSH);
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRectangle(0, 0, size.GetWidth(), size.GetHeight());
    if (!m_image.IsOk() || size.GetWidth() <= 0 || size.GetHeight() <= 0)
        return;
    // Bicubic scaling is slow, so the bitmap is reused until the picture or the window size
    // changes.
    if (!m_scaled.IsOk() || m_scaled.GetSize() != size)
        m_scaled = wxBitmap(m_image.Scale(size.GetWidth(), size.GetHeight(), wxIMAGE_QUALITY_BICUBIC));
    dc.DrawBitmap(m_scaled, 0, 0);
}

void CPreviewCanvas::OnPaint(wxPaintEvent&)
{
    wxAutoBufferedPaintDC dc(this);
    PaintTo(dc);
}
