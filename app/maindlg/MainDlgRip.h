#pragma once

#include <memory>

#include "app/devicemedia/CdRip.h"
#include "app/devicemedia/DeviceMediaHost.h"
#include "app/devicemedia/MediaPlayer.h"
#include "app/shell/UiThread.h"

class CMainDlg;

// A card and library host for a worker: every call runs on the user-interface thread through the main
// window's own host and returns when done. Once the calls are closed for the exit, nothing runs and the
// answers are No, nothing chosen and empty.
class UiThreadMediaHost final : public DeviceMediaHost
{
public:
    UiThreadMediaHost(DeviceMediaHost& inner, UiThreadCalls& calls) : m_inner(inner), m_calls(calls) {}

    std::shared_ptr<const CTextTable> Texts() const override { return m_inner.Texts(); }
    void ShowMessage(const std::string& text) override;
    bool AskYesNo(const std::string& text) override;
    std::optional<std::string> Choose(const ChooseRequest& request) override;
    void ProgressCaption(const std::string& text) override;
    void ProgressStatus(const std::string& text) override;
    void ProgressLabel(const std::string& text) override;
    void ProgressBegin(int total) override;
    void ProgressNext() override;
    void ProgressShow() override;
    void ProgressClose() override;
    void Wait(std::chrono::milliseconds duration) override;
    void RowsChanged(ListKind list) override;
    void DetailsChanged(int control) override;
    void FreeSpaceChanged() override;
    void GreyListText(ListKind list) override;
    std::vector<int> SelectedRows(ListKind list) const override;
    int DetailColumnWidth(int control) const override;
    bool RipRunning() const override;
    std::optional<ImageSize> LoadPreview(const std::filesystem::path& image) override;
    void ClearPreview() override;
    void PlacePreview(const PreviewRect& rect) override;

private:
    DeviceMediaHost& m_inner;
    UiThreadCalls& m_calls;
};

// What the CD rip asks of the main window, from its worker.
class MainDlgRipHost final : public CdRipHost
{
public:
    MainDlgRipHost(CMainDlg& dlg, UiThreadCalls& calls) : m_dlg(dlg), m_calls(calls) {}

    std::optional<std::string> AskText(const InputRequest& request) override;
    void ProgressStep(int n) override;
    void ProgressAllowCancel(bool allowed, const std::string& caption,
                             const std::string& cancelling) override;
    bool CancelRequested() const override;
    void ClearCancel() override;
    void Repaint() override;
    void Sleep(std::chrono::milliseconds duration) override;
    void OnModels(const std::function<void()>& work) override;
    std::string CddbUser() const override;

private:
    CMainDlg& m_dlg;
    UiThreadCalls& m_calls;
};

// The main dialog's members of the CD rip, made on first use once the models exist.
struct RipMembers
{
    // The worker's calls on the user-interface thread; closed by the exit.
    UiThreadCalls m_uiCalls;
    std::unique_ptr<RipLibrary> m_library;
    std::unique_ptr<TagWriter> m_tags;
    std::unique_ptr<UiThreadMediaHost> m_mediaHost;
    std::unique_ptr<MainDlgRipHost> m_host;
    std::unique_ptr<CCdRip> m_core;
    // Opening items with their program and attaching album art.
    std::unique_ptr<CMediaPlayer> m_player;
};
