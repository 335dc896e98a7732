#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/ui/TextTable.h"
#include "app/ui/UiMessage.h"
#include "app/ui/UserLocale.h"

namespace platform::settings
{
class Store;
}

namespace platform::xml
{
class Node;
}

// The language file and the language choice: which language of "Language.xml" the program speaks, its
// texts, credits and version, the country table and the skins list. The main dialog holds one and
// forwards its ReadLangCode, GetUserLocale and LoadLanguage to it; the members keep the dialog's names.
class CLanguage final
{
public:
    // What the load needs of the application and the main dialog.
    struct Host
    {
        std::filesystem::path dataFolder;             // CMainDlg::m_dataFolder
        std::string platform;                         // CMainApp::m_platform ("Wii")
        platform::settings::Store* profile = nullptr; // the per-user profile; must be set
        ShowMessageFn showMessage;                    // a message box
        std::function<std::string()> msgCaption;      // CMainDlg::m_msgCaption at the time of the message
        EnvironmentFn environment = ProcessEnvironment;
    };

    explicit CLanguage(Host host);
    CLanguage(const CLanguage&) = delete;
    CLanguage& operator=(const CLanguage&) = delete;

    // m_langCode := the stored "LangCode" (empty when none); true when it is not empty.
    bool ReadLangCode();
    // m_langCode := the user's language abbreviation, or with m_useGeoNation the nation number; false when
    // the locale cannot be read (m_langCode then stays).
    bool GetUserLocale();
    // Chooses the language for m_langCode and reads the country table, credits, version, every text and
    // the skins list. Only a load that succeeds as a whole changes anything and stores "LangCode"; a failed
    // one leaves every member and the texts as they were (m_lookUpCountry is cleared all the same).
    bool LoadLanguage();

    // The texts in use: empty before the first successful load. A reload replaces the table as a whole,
    // so a reader on another thread sees the old table or the new one, never a mix.
    std::shared_ptr<const CTextTable> Texts() const
    {
        std::lock_guard lock(m_textsMutex);
        return m_texts;
    }
    std::string Text(TextKey key) const { return (*Texts())[key]; }

    std::string m_langCode;
    std::vector<std::string> m_countryNames;
    std::vector<std::string> m_countryLangCodes;
    // In step with the names: the three-letter code that ends each country's id.
    std::vector<std::string> m_countryCodes;
    std::vector<std::string> m_creditLines;
    std::string m_languageVersion;
    std::vector<std::string> m_skinNames;
    std::vector<std::string> m_skinFiles;
    bool m_useGeoNation = false;
    bool m_lookUpCountry = false;

private:
    Host m_host;
    // A plain lock rather than std::atomic<std::shared_ptr>: the thread checker sees it as a lock.
    mutable std::mutex m_textsMutex;
    std::shared_ptr<const CTextTable> m_texts;
};
