/*
 * Answers questions about product ids, builds the two request documents and interprets sign-in
 * results, all without kept state, so the functions can be called in any order. User text passes
 * through CXmlEscapedString on its way into a document, while the element names are fixed here.
 * BranchOfSignInResult and SignInResultText read the same code, one for the next step and one for
 * the words, so a new code may need a case in both.
 */
#include "app/online/OnlineRules.h"

#include <algorithm>
#include <initializer_list>

#include "platform/text/Text.h"

namespace
{

constexpr std::string_view SIGN_IN_IDS[] = {"7600", "7801", "7610", "7413", "6413", "7813",
                                            "7604", "7804", "6604", "7406", "6406", "7407",
                                            "7611", "7414", "6660", "7814", "7811", "7807"};
constexpr std::string_view HIDE_IDS[] = {"7600", "7801", "7610", "7413", "6413", "7813",
                                         "7604", "7804", "6604", "7406", "6406", "7407",
                                         "7611", "7414", "6600", "7814", "7811", "7807"};
// Each of these is also in HIDE_IDS; taking them out of its 18 leaves 15 ids for the panel.
constexpr std::string_view NOT_PANEL_IDS[] = {"7604", "7804", "6604"};

// The list is passed by reference to an array, so N follows from it and an id can be added without
// changing a count.
template <size_t N> bool InList(const std::string_view (&list)[N], std::string_view id)
{
    return std::any_of(std::begin(list), std::end(list),
                       [id](std::string_view entry) { return platform::text::EqualsNoCase(entry, id); });
}

// Puts the content in as it stands, so text from outside must be escaped by the caller.
std::string Element(std::string_view name, const std::string& content)
{
    std::string out;
    // The 5 are the brackets and the slash: "user" around "abc" takes 8 + 3 + 5 = 16 characters.
    out.reserve(name.size() * 2 + content.size() + 5);
    out += '<';
    out += name;
    out += '>';
    out += content;
    out += "</";
    out += name;
    out += '>';
    return out;
}

std::string Escaped(std::string_view text)
{
    // The return makes a copy, which is needed because str() refers into a temporary that ends
    // with this statement.
    return CXmlEscapedString(text).str();
}

} // namespace

bool IsSignInProductId(std::string_view productId)
{
    return InList(SIGN_IN_IDS, productId);
}

bool IsHideListProductId(std::string_view productId)
{
    return InList(HIDE_IDS, productId);
}

bool IsPanelListProductId(std::string_view productId)
{
    return IsHideListProductId(productId) && !InList(NOT_PANEL_IDS, productId);
}

// Reads the source once, so the ampersands it adds are not escaped again. Text that is already
// escaped would be escaped a second time, so each value must go through exactly once.
CXmlEscapedString::CXmlEscapedString(std::string_view text)
{
    m_text.reserve(text.size());
    for (char c : text)
    {
        switch (c)
        {
        case '&':
            m_text += "&amp;";
            break;
        case '<':
            m_text += "&lt;";
            break;
        case '>':
            m_text += "&gt;";
            break;
        case '"':
            m_text += "&quot;";
            break;
        case '\'':
            m_text += "&apos;";
            break;
        default:
            m_text += c;
        }
    }
}

std::string BuildInitXml(std::string_view productId, std::string_view email)
{
    // The provider's id and name are written out here and also stand in OnlineConstants.h; a
    // change must reach both.
    return "<?xml version=\"1.0\"?><init><provider id=\"7\">Telv</provider><productid>" + Escaped(productId) +
           "</productid><userid>" + Escaped(email) + "</userid><signature/></init>";
}

std::string BuildSigninXml(const SigninFacts& f)
{
    std::string x = "<?xml version=\"1.0\"?><signin>";
    x += Element("user", Escaped(f.email));
    x += Element("pass", Escaped(f.password));
    x += Element("productid", Escaped(f.productId));
    x += Element("application", Escaped(f.application));
    x += Element("appVersion", Escaped(f.appVersion));
    // Numbers need no escaping: to_string yields only digits and perhaps a minus sign.
    x += Element("ClientPCMajorVersion", std::to_string(f.clientMajor));
    x += Element("ClientPCMinorVersion", std::to_string(f.clientMinor));
    x += "<console>";
    x += Element("Type", Escaped(f.platform));
    x += Element("Name", Escaped(f.consoleName));
    x += Element("BIOS", Escaped(f.bios));
    x += Element("BuildNo", std::to_string(f.buildNo));
    x += Element("CountryCode", Escaped(f.countryCode));
    x += Element("CountryName", Escaped(f.countryName));
    x += Element("Region", Escaped(f.region));
    x += Element("DateOnCD", Escaped(f.dateOnCd));
    x += Element("DVDVersion", Escaped(f.dvdVersion));
    x += "</console></signin>";
    return x;
}

// Codes 1, 1002 and 1006 have texts of their own in SignInResultText but no case here, so they
// lead to Retry like an unknown code.
SignInBranch BranchOfSignInResult(int code)
{
    switch (code)
    {
    case 0:
        return SignInBranch::Success;
    case 1013:
        return SignInBranch::ToggleAgain;
    case -2:
        return SignInBranch::NoConnection;
    default:
        return SignInBranch::Retry;
    }
}

// Success gives an empty text. An unknown code gives the comment unchanged, which may be empty as
// well.
std::string SignInResultText(int code, const std::string& comment, const CTextTable& texts)
{
    switch (code)
    {
    case 0:
        return {};
    case 1:
        return texts[TextKey::ServerUnavailable];
    case 1002:
        return texts[TextKey::PasswordFailure];
    case 1006:
        return texts[TextKey::SessionFailure];
    case 1013:
        return texts[TextKey::UserDetailsUpdateFailed];
    case -2:
        return texts[TextKey::FailedInternetConnection];
    default:
        // 1007 and any other code: the reply's own words.
        return comment;
    }
}
