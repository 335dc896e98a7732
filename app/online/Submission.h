#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "GdrDbClientApp/client/LinkClasses.h"
#include "app/online/Search.h"
#include "app/ui/TextTable.h"

// What the submit document carries; every value is escaped on the way in.
struct SubmitFacts
{
    std::string nick;
    std::string region;
    std::string platform;
    std::string title;
    std::string lang;
    std::string name;
    std::string description;
    std::string mdname;
};

// "USA" in any case becomes "US"; anything else stays.
std::string SubmitRegion(const std::string& countryCode);
// The container's file name without its last extension, with the edition's container extension.
std::string SubmitMdName(const std::string& fileName, const std::string& extension);
// Empty for "gb_EN" (any case), else " (XX)" with the language's first two characters in capitals.
std::string SubmitNameSuffix(const std::string& lang);
std::string BuildSubmitXml(const SubmitFacts& facts);

// How the summary rows join the result list after a submission.
enum class SummaryRows
{
    None,
    ReplaceWithBoth, // the one status row gives way to the heading and the child row
    AppendBoth,
    AppendChild,
};
SummaryRows SubmissionSummary(const std::vector<std::string>& rowTexts, const std::string& initialText,
                              const std::string& noneText, bool anyPath, bool failed, int submitted);

// What one submission asks of the main window.
class SubmitHost
{
public:
    virtual ~SubmitHost() = default;
    virtual void ShowMessage(const std::string& text) = 0;
    // The container's title, name and description.
    struct Info
    {
        std::string title;
        std::string name;
        std::string description;
    };
    virtual Info ReadInfo(const std::string& path) = 0;
    // The description dialog; none when cancelled.
    virtual std::optional<std::string> AskDescription(const std::string& saveName) = 0;
    virtual CProgressSink* ProgressFor(const std::string& caption, const std::string& status) = 0;
    // The progress window stays up a moment after a success.
    virtual void HoldProgress() {}
};

// One container of the library submitted with its description.
class CSaveSubmission
{
public:
    CSaveSubmission(SubmitHost& host, const CTextTable& texts) : m_host(host), m_texts(texts) {}

    // True when the server took the save.
    bool SubmitPcSave(ILink5& link, const std::string& path);

    std::string m_nick;
    std::string m_countryCode;
    std::string m_platform;
    std::string m_lang;
    std::string m_extension;
    // The document of the last submission.
    std::string m_lastDocument;

private:
    SubmitHost& m_host;
    const CTextTable& m_texts;
};
