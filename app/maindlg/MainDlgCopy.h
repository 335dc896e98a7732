#pragma once

#include <memory>

#include "app/devicemedia/MediaCopy.h"
#include "app/devicemedia/MediaCopyHost.h"

class CMainDlg;

// What the copy operations ask of the main window beyond the card and library host: the progress bar, the
// Copy/Move question, the name entry, the file dialog and the conversion flag.
class MainDlgCopyHost final : public MediaCopyHost
{
public:
    explicit MainDlgCopyHost(CMainDlg& dlg) : m_dlg(dlg) {}

    void ProgressStep(int n) override;
    void ProgressAllowCancel(bool allowed, const std::string& caption) override;
    int AskCopyOrMove() override;
    std::string AskSaveName(const std::string& current) override;
    std::optional<std::vector<std::filesystem::path>> ChooseFiles(const FileRequest& request) override;
    bool ConversionRunning() const override;
    void SetConversionRunning(bool running) override;
    Conversion ConvertVideo(const std::string& source, const std::string& name) override;

private:
    CMainDlg& m_dlg;
};

// The main dialog's members of the copy operations.
struct CopyMembers
{
    std::unique_ptr<MainDlgCopyHost> m_host;
    std::unique_ptr<CMediaCopy> m_core;
};
