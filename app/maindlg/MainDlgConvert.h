#pragma once

#include <memory>

#include "app/devicemedia/VideoConversion.h"

class CMainDlg;

// What the video conversion asks of the main window: the save-as dialog through the prompts, the main
// progress window and a pause that keeps the window responsive.
class MainDlgConvertHost final : public VideoConvertHost
{
public:
    explicit MainDlgConvertHost(CMainDlg& dlg) : m_dlg(dlg) {}

    std::optional<std::string> ChooseOutput(const SaveRequest& request) override;
    void ProgressSetPos(int position, int range) override;
    void ProgressSmooth(bool on) override;
    void ProgressTitle(const std::string& title) override;
    void ProgressAllowCancel(bool allowed, const std::string& caption) override;
    bool CancelRequested() const override;
    void ClearCancel() override;
    void Pause(std::chrono::milliseconds duration) override;

private:
    CMainDlg& m_dlg;
};

// The main dialog's members of the video conversion, made on first use once the models exist.
struct ConvertMembers
{
    std::unique_ptr<VideoConverter> m_converter;
    std::unique_ptr<MainDlgConvertHost> m_host;
    std::unique_ptr<CVideoConversion> m_core;
};
