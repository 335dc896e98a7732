/*
 * Forwards the VideoConverter interface to the free functions of the mivra library. The adapter
 * has no fields, so settings passed through it are not kept in the object, and a second adapter
 * would reach the same functions.
 */
#include "app/devicemedia/VideoConversion.h"

namespace
{

namespace mivra = platform::mivra;

// The conversion library of the process.
class MivraConverter final : public VideoConverter
{
public:
    // The number is cast without a range check, so the caller must pass a value of OUTPUT_FORMAT.
    void SetFormat(int format) override { mivra::SetFormat(static_cast<mivra::OUTPUT_FORMAT>(format)); }
    void SetLabel(const std::string& label) override { mivra::SetLabel(label.c_str()); }
    void SetAudio(int kbitPerSecond, int sampleRate, int channels) override
    {
        mivra::SetAudio(kbitPerSecond, sampleRate, channels);
    }
    void SetVideo(int kbitPerSecond, int width, int height, double framesPerSecond) override
    {
        mivra::SetVideo(kbitPerSecond, width, height, framesPerSecond);
    }
    int ConvertMovie(const std::string& source, const std::string& outputName,
                     const std::string& outputPath) override
    {
        return mivra::ConvertMovie(mivra::MOVIE_REF(source), outputName.c_str(), outputPath.c_str());
    }
    mivra::CONVERT_STATUS GetConvertStatus() override
    {
        // Zeroed first, so that a field the library leaves alone reads as zero and not as stack
        // contents.
        mivra::CONVERT_STATUS status{};
        mivra::GetConvertStatus(&status);
        return status;
    }
    void CancelConvertion() override { mivra::CancelConvertion(); }
};

} // namespace

std::unique_ptr<VideoConverter> MakeMivraConverter()
{
    return std::make_unique<MivraConverter>();
}
