#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/ui/TextTable.h"

// The edition lists of product ids, compared ignoring case. Each list is its own: the sign-in gate holds
// "6660" where the panel's hide list holds "6600".
bool IsSignInProductId(std::string_view productId);
bool IsHideListProductId(std::string_view productId);
// The hide list without 7604, 7804 and 6604: the editions whose panel opens.
bool IsPanelListProductId(std::string_view productId);

// A text XML-escaped ("&", "<", ">", double quote, "'") when it is made; every user text the panel puts
// into a request document goes through it.
class CXmlEscapedString
{
public:
    explicit CXmlEscapedString(std::string_view text);
    const std::string& str() const { return m_text; }
    operator const std::string&() const { return m_text; }

private:
    std::string m_text;
};

// The request of Initialize.
std::string BuildInitXml(std::string_view productId, std::string_view email);

// What the sign-in document carries.
struct SigninFacts
{
    std::string email;
    std::string password;
    std::string productId;
    std::string application;
    std::string appVersion;
    int clientMajor = 0;
    int clientMinor = 0;
    std::string platform;
    std::string consoleName;
    std::string bios;
    int buildNo = 0;
    std::string countryCode;
    std::string countryName;
    std::string region;
    std::string dateOnCd;
    std::string dvdVersion;
};

// The request of SigninUser; every inserted text escaped, the password whole.
std::string BuildSigninXml(const SigninFacts& facts);

// What a sign-in result code leads to.
enum class SignInBranch
{
    Success,
    Retry,        // the message, then the user configuration and one nested sign-in
    ToggleAgain,  // 1013: the message, then the panel's opening once more
    NoConnection, // -2: the message and nothing more
};
SignInBranch BranchOfSignInResult(int code);
// The text shown for a failed sign-in: a text of the table, or the reply's comment.
std::string SignInResultText(int code, const std::string& comment, const CTextTable& texts);
