#include "app/online/TickerBand.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>

#include <cairo.h>
#include <glib.h>
#include <wx/app.h>
#include <wx/graphics.h>
#include <wx/image.h>
#include <wx/window.h>

void TickerClock::Start(int milliseconds)
{
    Stop();
    m_source = g_timeout_add(static_cast<guint>(milliseconds), &TickerClock::OnTimeout, this);
}

void TickerClock::Stop()
{
    if (m_source != 0)
        g_source_remove(m_source);
    m_source = 0;
}

int TickerClock::OnTimeout(void* self)
{
    try
    {
        static_cast<TickerClock*>(self)->m_tick();
    }
    catch (...)
    {
        // Out through the toolkit's event handling, where a timer handler's error would come out.
        wxTheApp->CallAfter([error = std::current_exception()] { std::rethrow_exception(error); });
    }
    // A tick that stopped or restarted the clock has removed this timeout already.
    return G_SOURCE_CONTINUE;
}

void TickerSurface::Release::operator()(_cairo_surface* surface) const
{
    cairo_surface_destroy(surface);
}

namespace
{

// A copy of the picture made like the window's surface, or null.
cairo_surface_t* CopyBeside(cairo_t* window, const wxBitmap& picture)
{
    const wxImage image = picture.ConvertToImage();
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    cairo_surface_t* pixels = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(pixels) != CAIRO_STATUS_SUCCESS)
    {
        cairo_surface_destroy(pixels);
        return nullptr;
    }
    cairo_surface_flush(pixels);
    unsigned char* rows = cairo_image_surface_get_data(pixels);
    const int stride = cairo_image_surface_get_stride(pixels);
    const unsigned char* rgb = image.GetData();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, rgb += 3)
        {
            const uint32_t pixel = (uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2];
            std::memcpy(rows + static_cast<ptrdiff_t>(y) * stride + 4 * x, &pixel, sizeof pixel);
        }
    cairo_surface_mark_dirty(pixels);

    cairo_surface_t* copy =
        cairo_surface_create_similar(cairo_get_target(window), CAIRO_CONTENT_COLOR, width, height);
    cairo_t* cr = cairo_create(copy);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, pixels, 0, 0);
    cairo_paint(cr);
    const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_destroy(pixels);
    if (!drawn || cairo_surface_status(copy) != CAIRO_STATUS_SUCCESS)
    {
        cairo_surface_destroy(copy);
        return nullptr;
    }
    return copy;
}

} // namespace

bool TickerSurface::Draw(wxWindow& window, const wxBitmap* picture, const wxRect& line, int from, int to,
                         const wxRect& uncovered, const wxColour& back)
{
    // The toolkit's own context for the window: without the device context's set-up, and with the window's
    // clip (the children over it) as a paint has it.
    const std::unique_ptr<wxGraphicsContext> context(wxGraphicsContext::Create(&window));
    cairo_t* cr = context ? static_cast<cairo_t*>(context->GetNativeContext()) : nullptr;
    if (!cr)
        return false;
    if (picture && !m_copy)
    {
        m_copy.reset(CopyBeside(cr, *picture));
        if (!m_copy)
            return false;
    }
    if (!uncovered.IsEmpty())
    {
        cairo_set_source_rgb(cr, back.Red() / 255.0, back.Green() / 255.0, back.Blue() / 255.0);
        cairo_rectangle(cr, uncovered.x, uncovered.y, uncovered.width, uncovered.height);
        cairo_fill(cr);
    }
    if (picture && to >= from)
    {
        cairo_set_source_surface(cr, m_copy.get(), line.x, line.y);
        cairo_rectangle(cr, from, line.y, to - from + 1, line.height);
        cairo_fill(cr);
    }
    return true;
}
