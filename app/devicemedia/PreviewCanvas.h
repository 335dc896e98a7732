#pragma once

#include <filesystem>
#include <optional>

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/window.h>

#include "app/devicemedia/DeviceMediaHost.h"

class wxDC;

// The image preview canvas of the main window: a framed child window that shows the current picture
// stretched to its whole area, composed off screen so that a repaint never flickers.
class CPreviewCanvas final : public wxWindow
{
public:
    static constexpr int ID = 4096;

    explicit CPreviewCanvas(wxWindow* parent);

    // Loads the picture; its size, or nothing when it cannot be loaded (the canvas then shows none).
    std::optional<ImageSize> SetImage(const std::filesystem::path& path);
    void ClearImage();
    bool HasImage() const { return m_image.IsOk(); }
    // A white area, then the picture stretched over it.
    void PaintTo(wxDC& dc);

private:
    void OnPaint(wxPaintEvent& event);

    wxImage m_image;
    wxBitmap m_scaled;
};
