#pragma once

#include <stdexcept>
#include <string>

#include <wx/gdicmn.h>

#include "app/ui/SkinBitmap.h"
#include "platform/xml/Document.h"

// A skin key that the document lacks: the skin readers raise it and ApplySkin turns it into a failure.
class SkinKeyMissing final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The main dialog's skin: the chosen skin, its open document, and every value the main window's skin
// gives, read once at start-up for the parts that paint and use them.
struct MainSkin
{
    // The chosen skin and its document.
    std::string m_skinName;
    std::string m_skinPath;
    platform::xml::Document m_skinDoc;
    platform::xml::Node m_skinNode;

    // Set before the skin is applied; cleared for a skin without an identifier (a legacy skin).
    bool m_bExtendedSkin = true;
    // The lists keep the skin's text colours; cleared when the skin gives no lit bitmap for button 14,
    // and then the lists get the grey text 0x515151.
    bool m_skinListColours = true;
    // The width of a vertical scroll bar.
    int m_cxVScroll = 0;

    CSkinBitmap m_background;
    std::string m_aboutBackgroundPath;
    COLORREF m_transColour = 0;
    CSkinBitmap m_memoryBar;
    wxRect m_memoryBarRect;
    bool m_bMemoryBarHorizontal = false;
    COLORREF m_memoryTextColour = 0;
    struct Frame
    {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    } m_imageFrame;
    std::string m_appTitle;
    std::string m_appName;

    // The news part's areas and addresses, as the skin writes them.
    std::string m_bannerX;
    std::string m_bannerY;
    std::string m_bannerWidth;
    std::string m_bannerHeight;
    std::string m_bannerUrl;
    std::string m_rssX;
    std::string m_rssY;
    std::string m_rssWidth;
    std::string m_rssHeight;
    std::string m_rssUrl;
    std::string m_rssPollInterval;
    COLORREF m_rssBackColour = 0;
    COLORREF m_rssTextColour = 0;

    // Where the popup menus of the File, Edit, Advanced and Help buttons open.
    int m_fileButtonX = 0;
    int m_editButtonX = 0;
    int m_advancedButtonX = 0;
    int m_helpButtonX = 0;
};

// Whether a page address may be shown in the news area: http and https addresses, and the local page of
// the data folder (a path that stays inside it). Skins and feeds come from outside, so nothing else is
// navigated to.
bool IsNavigablePage(const std::string& address, const std::string& dataFolder);
