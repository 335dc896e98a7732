/*
 * Sends one save container to the server together with an XML document describing it, and decides
 * how the result list shows the outcome. SubmitPcSave gathers the container's own texts, the
 * account fields its caller has set beforehand and, if need be, a description typed by the user
 * into SubmitFacts, which BuildSubmitXml turns into the document. The small functions before it
 * derive single values and keep no state.
 */
#include "app/online/Submission.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/online/OnlineRules.h"
#include "platform/text/Text.h"

std::string SubmitRegion(const std::string& countryCode)
{
    return platform::text::EqualsNoCase(countryCode, "USA") ? "US" : countryCode;
}

std::string SubmitMdName(const std::string& fileName, const std::string& extension)
{
    // The extension brings its own dot: "hero.v2.old" with ".new" becomes "hero.v2.new".
    const size_t dot = fileName.rfind('.');
    return (dot == std::string::npos ? std::string() : fileName.substr(0, dot)) + extension;
}

std::string SubmitNameSuffix(const std::string& lang)
{
    if (platform::text::EqualsNoCase(lang, "gb_EN"))
        return {};
    // "de_DE" gives " (DE)". The cast to unsigned char is needed because toupper is undefined for
    // negative values.
    std::string two = lang.substr(0, 2);
    for (char& c : two)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return " (" + two + ")";
}

std::string BuildSubmitXml(const SubmitFacts& f)
{
    auto e = [](const std::string& text) { return CXmlEscapedString(text).str(); };
    // The suffix joins the name inside the element, so "Castle" in "fr_FR" is sent as "Castle
    // (FR)".
    return "<?xml version=\"1.0\"?><submit><user>" + e(f.nick) + "</user><game><region>" + e(f.region) +
           "</region><platform>" + e(f.platform) + "</platform><title>" + e(f.title) +
           "</title><saves><save><name lang=\"" + e(f.lang) + "\">" + e(f.name) +
           e(SubmitNameSuffix(f.lang)) + "</name><description lang=\"" + e(f.lang) + "\">" +
           e(f.description) + "</description><file><mdname>" + e(f.mdname) +
           "</mdname></file></save></saves></game></submit>";
}

SummaryRows SubmissionSummary(const std::vector<std::string>& rowTexts, const std::string& initialText,
                              const std::string& noneText, bool anyPath, bool failed, int submitted)
{
    // A partly failed run still gets its rows: failed with 2 submitted goes on, failed with 0
    // stops here.
    if (!anyPath || (failed && submitted == 0))
        return SummaryRows::None;
    // A single row is replaced only when it is one of the two status texts; any other single row
    // leaves the list as it is.
    if (rowTexts.size() == 1)
        return rowTexts[0] == initialText || rowTexts[0] == noneText ? SummaryRows::ReplaceWithBoth
                                                                     : SummaryRows::None;
    return rowTexts.empty() ? SummaryRows::AppendChild : SummaryRows::AppendBoth;
}

bool CSaveSubmission::SubmitPcSave(ILink5& link, const std::string& path)
{
    const CTextTable& t = m_texts;
    const SubmitHost::Info info = m_host.ReadInfo(path);
    // The file is read whole and closed at once, so no way out leaves it open.
    std::ifstream file(path, std::ios::binary);
    if (!file)
    {
        m_host.ShowMessage(t[TextKey::PSPSaveReadSubmissionFailed] + path);
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    file.close();
    m_host.ShowMessage(t[TextKey::PSPUploadMayTakeSomeTime]);
    if (info.title.empty())
    {
        m_host.ShowMessage(t[TextKey::InvalidSubmitTitle]);
        return false;
    }
    SubmitFacts facts;
    facts.nick = m_nick;
    facts.region = SubmitRegion(m_countryCode);
    facts.lang = m_lang;
    facts.title = info.title;
    facts.description = info.description;
    if (facts.description.empty())
    {
        // The user is asked only when the container has no description of its own. Cancelling ends
        // the submission without a message, before anything is sent.
        std::optional<std::string> entered = m_host.AskDescription(info.name);
        if (!entered)
            return false;
        facts.description = *entered;
    }
    facts.platform = m_platform;
    facts.mdname = SubmitMdName(std::filesystem::path(path).filename().string(), m_extension);
    CProgressSink* sink = m_host.ProgressFor(t[TextKey::UploadingSaves] + " " + facts.mdname,
                                             t[TextKey::UploadingText] + facts.mdname);
    if (info.name.empty())
    {
        m_host.ShowMessage(t[TextKey::InvalidSaveName]);
        return false;
    }
    facts.name = info.name;
    // Stored in the member so that it can still be read after the call, also when the upload
    // fails. The earlier returns leave the previous document in place.
    m_lastDocument = BuildSubmitXml(facts);
    int32_t code = 0;
    std::string comment;
    link.SubmitSave(sink, &m_lastDocument, bytes.data(), static_cast<int32_t>(bytes.size()), &code, &comment);
    // An empty container counts as failed even when the code is 0.
    if (code == 0 && !bytes.empty())
    {
        m_host.HoldProgress();
        return true;
    }
    m_host.ShowMessage(t[TextKey::UploadSaveFailed]);
    return false;
}
