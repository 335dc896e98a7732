#include "app/online/TickerBand.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>

#include <cairo.h>
#include <glib-object.h>
#include <glib.h>
#include <wx/app.h>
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

void TickerSurface::DestroySurface::operator()(_cairo_surface* surface) const
{
    cairo_surface_destroy(surface);
}

void TickerSurface::DestroyPattern::operator()(_cairo_pattern* pattern) const
{
    cairo_pattern_destroy(pattern);
}

// The few GTK and GDK calls the step needs; the toolkit's own libraries provide them.
extern "C"
{
    struct TickerAllocation // GtkAllocation
    {
        int x, y, width, height;
    };
    void gtk_widget_get_allocation(GtkWidget* widget, TickerAllocation* allocation);
    int gtk_widget_is_drawable(GtkWidget* widget);
    cairo_t* gdk_cairo_create(GdkWindow* window);
    void gdk_window_get_position(GdkWindow* window, int* x, int* y);
    int gdk_window_get_width(GdkWindow* window);
    int gdk_window_get_height(GdkWindow* window);
    GdkWindow* gdk_window_get_parent(GdkWindow* window);
    GdkWindow* gdk_window_get_toplevel(GdkWindow* window);
    int gdk_window_get_scale_factor(GdkWindow* window);
    int gdk_window_is_destroyed(GdkWindow* window);
}

TickerSurface::Target TickerSurface::TargetOf(GdkWindow* window)
{
    // The toolkit's last known geometry: nothing here asks the display server.
    Target target;
    target.window = window;
    target.width = gdk_window_get_width(window);
    target.height = gdk_window_get_height(window);
    target.scale = gdk_window_get_scale_factor(window);
    const GdkWindow* toplevel = gdk_window_get_toplevel(window);
    for (GdkWindow* w = window; w && w != toplevel; w = gdk_window_get_parent(w))
    {
        int x = 0, y = 0;
        gdk_window_get_position(w, &x, &y);
        target.x += x;
        target.y += y;
    }
    return target;
}

namespace
{

uint32_t PixelOf(const wxColour& colour)
{
    return (uint32_t{colour.Red()} << 16) | (uint32_t{colour.Green()} << 8) | colour.Blue();
}

// A copy of the picture made like the window's surface, one column wider in the colour `after`, or null.
cairo_surface_t* CopyBeside(cairo_t* window, const wxBitmap& picture, const wxColour& after)
{
    const wxImage image = picture.ConvertToImage();
    const int width = image.GetWidth() + 1;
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
    const uint32_t afterPixel = PixelOf(after);
    for (int y = 0; y < height; ++y)
    {
        unsigned char* row = rows + static_cast<ptrdiff_t>(y) * stride;
        for (int x = 0; x + 1 < width; ++x, rgb += 3)
        {
            const uint32_t pixel = (uint32_t{rgb[0]} << 16) | (uint32_t{rgb[1]} << 8) | rgb[2];
            std::memcpy(row + 4 * x, &pixel, sizeof pixel);
        }
        std::memcpy(row + 4 * (width - 1), &afterPixel, sizeof afterPixel);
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

TickerSurface::~TickerSurface()
{
    Release();
}

void TickerSurface::Release()
{
    if (m_context)
        cairo_destroy(m_context);
    if (m_target.window)
        g_object_unref(m_target.window);
    m_context = nullptr;
    m_target = Target();
    m_children.clear();
}

cairo_t* TickerSurface::Context(wxWindow& window, int top, int height)
{
    GdkWindow* drawing = window.GTKGetDrawingWindow();
    if (!drawing || gdk_window_is_destroyed(drawing))
    {
        Release();
        return nullptr;
    }
    // A context is made for the window's place and the children over the band at that moment (a child
    // shown, moved or gone changes them); making one costs more than the step's drawing.
    // Where the toolkit has placed them, in the window's own coordinates; a step runs 66 times a second, so
    // this asks the toolkit's widgets straight.
    m_childrenNow.clear();
    for (const wxWindow* child : window.GetChildren())
    {
        GtkWidget* widget = child->GetHandle();
        if (!widget || child->IsTopLevel() || !gtk_widget_is_drawable(widget))
            continue;
        TickerAllocation a;
        gtk_widget_get_allocation(widget, &a);
        if (a.y < top + height && a.y + a.height > top)
            m_childrenNow.emplace_back(a.x, a.y, a.width, a.height);
    }
    // The toolkit's clip of the window follows from its place and size in the top-level window, which has no
    // other children.
    Target target = TargetOf(drawing);
    target.bandTop = top;
    target.bandHeight = height;
    if (m_context && target == m_target && m_childrenNow == m_children)
        return m_context;
    Release();
    cairo_t* cr = gdk_cairo_create(drawing);
    // The toolkit's clip holds the children's places (they share the window's pixels): those over the band
    // are left out here, since they are drawn only when they are painted.
    if (!m_childrenNow.empty())
    {
        const cairo_rectangle_int_t band{0, top, target.width, height};
        cairo_region_t* open = cairo_region_create_rectangle(&band);
        for (const wxRect& r : m_childrenNow)
        {
            const cairo_rectangle_int_t child{r.x, r.y, r.width, r.height};
            cairo_region_subtract_rectangle(open, &child);
        }
        for (int i = 0; i < cairo_region_num_rectangles(open); ++i)
        {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(open, i, &r);
            cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        }
        cairo_region_destroy(open);
        cairo_clip(cr);
    }
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
    {
        cairo_destroy(cr);
        return nullptr;
    }
    m_context = cr;
    m_target = target;
    m_children = m_childrenNow;
    g_object_ref(drawing);
    return m_context;
}

bool TickerSurface::Draw(wxWindow& window, const wxBitmap* picture, const wxRect& line, int from, int to,
                         const wxRect& uncovered, const wxColour& back)
{
    // Straight onto the window, without a device context's set-up, clipped as a paint is.
    int top = line.y;
    int bottom = line.GetBottom();
    if (!uncovered.IsEmpty())
    {
        top = std::min(top, uncovered.y);
        bottom = std::max(bottom, uncovered.GetBottom());
    }
    cairo_t* cr = Context(window, top, bottom - top + 1);
    if (!cr)
        return false;
    if (picture && (!m_copy || PixelOf(back) != m_copyAfter))
    {
        m_copy.reset(CopyBeside(cr, *picture, back));
        if (!m_copy)
            return false;
        m_copyAfter = PixelOf(back);
        m_source.reset(cairo_pattern_create_for_surface(m_copy.get()));
    }
    // The column a step uncovers lies just after the line: the copy's own last column fills it.
    int first = from;
    int last = to;
    const bool after = picture && uncovered == wxRect(line.GetRight() + 1, line.y, 1, line.height);
    if (after)
    {
        first = std::min(first, uncovered.x);
        last = std::max(last, uncovered.x);
    }
    else if (!uncovered.IsEmpty())
    {
        cairo_set_source_rgb(cr, back.Red() / 255.0, back.Green() / 255.0, back.Blue() / 255.0);
        cairo_rectangle(cr, uncovered.x, uncovered.y, uncovered.width, uncovered.height);
        cairo_fill(cr);
    }
    if (picture && last >= first)
    {
        cairo_matrix_t place;
        cairo_matrix_init_translate(&place, -line.x, -line.y);
        cairo_pattern_set_matrix(m_source.get(), &place);
        cairo_set_source(cr, m_source.get());
        cairo_rectangle(cr, first, line.y, last - first + 1, line.height);
        cairo_fill(cr);
    }
    return true;
}
