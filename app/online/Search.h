#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "app/online/PanelModel.h"
#include "app/ui/TextTable.h"
#include "platform/xml/Document.h"

// What the search dialog holds between searches and what its OK decides.
struct SearchChoices
{
    int searchType = 0;
    int matchMode = 2;
    int dateMode = 0;
    bool advanced = false;
    std::string gameName;
    std::string searchTerm;
    std::string year;
    std::string month;
    std::string day;
    // The date text the dialog shows and the one that passed the check.
    std::string dateText;
    std::string validatedDate;
    // The application's platform string, set before each search.
    std::string console;
    // Set by OK from the search type.
    std::string platformValue;
    std::string typeName;
};

// Today's date into the choices, written day/month/year.
void SetSearchDate(SearchChoices& choices, const std::tm& today);
// A date written "DD/MM/YYYY": 10 characters, "/" at 2 and 5, year from 1990, month 1..12, day 1..31 (not
// checked against the month). A valid date is stored into the choices; an invalid one changes nothing.
bool ParseDate(const std::string& text, SearchChoices& choices);
// The platform value and type name of the chosen search type.
void ApplySearchType(SearchChoices& choices);
// The search document; the game name and the search term escaped.
std::string BuildSearchXml(const SearchChoices& choices, const std::string& countryCode,
                           const std::string& langCode);

// The rows of the result list without the list: what the fills and the submission add, and the icons the
// panel's media type and icon set give them.
class ResultRows
{
public:
    void Clear() { m_rows.clear(); }
    void Add(const std::string& text, unsigned code)
    {
        m_rows.push_back(MakeResultRow(text, code, m_mediaType, m_iconSetFlag));
    }
    const std::vector<ResultRow>& Rows() const { return m_rows; }
    void SetLabel(size_t row, const std::string& text)
    {
        if (row < m_rows.size())
            m_rows[row].label = text;
    }
    size_t Count() const { return m_rows.size(); }

    int m_mediaType = 0;
    bool m_iconSetFlag = false;

private:
    std::vector<ResultRow> m_rows;
};

// The fills of a search reply ("response/game/..." paired by position). False when the reply could not be
// loaded (nothing is added then; the caller shows BadDataReturned).
bool FillSaveResults(const platform::xml::Document& reply, bool loaded, ResultRows& rows,
                     const CTextTable& texts);
bool FillPs2SaveResults(const platform::xml::Document& reply, bool loaded, ResultRows& rows);
bool FillCheatResults(const platform::xml::Document& reply, bool loaded, ResultRows& rows);

// The save element behind a result row, walked in the order of the save fills; a null node for a heading
// or a row past the reply. The title node and description of the last game and save passed are set.
platform::xml::Node FindSaveNodeForRow(const platform::xml::Document& reply, int row,
                                       platform::xml::Node* title, std::string* description);

// "YYYY-MM-DD hh:mm:ss" as "DD-MM-YYYY hh:mm:ss"; parts beyond the end of a shorter text are empty.
std::string FormatItemDate(const std::string& text);

// The description cut into lines that fit `width` by `measure`; words are kept whole where a blank or tab
// allows.
std::vector<std::string> WrapDescription(const std::string& text, int width,
                                         const std::function<int(const std::string&)>& measure);

// The information lines of a result row: file name, type, description, id and date of its save; the
// submission heading's own text; or nothing.
std::vector<std::string> ItemDetailLines(const platform::xml::Document& reply, int row,
                                         const std::string& rowText, int mediaType, const CTextTable& texts,
                                         int width, const std::function<int(const std::string&)>& measure);
