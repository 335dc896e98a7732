/*
 * Converts one movie at a time into an AVI or MP3 file, through a filter graph that joins a source
 * filter to an encoder filter. Settings gather in a process-wide object under its lock; starting a
 * conversion copies them, builds the graph and hands it to a supervisor thread. That thread waits
 * for the end or a cancel, stops the graph, checks the result's length against the source, then
 * commits the temporary file or drops it. Status and cancel calls take a shared hold on the
 * current conversion and use its own lock. Where both locks are held, the library's is taken
 * first.
 */
#include "platform/mivra/Mivra.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/com/Runtime.h"
#include "platform/filtergraph/FilterGraph.h"
#include "platform/fs/Files.h"
#include "platform/mivra/MivraConfig.h"
#include "platform/mivra/MovieSource.h"
#include "platform/mivra/StreamEnds.h"

namespace platform::mivra
{

namespace
{

namespace fg = filtergraph;
namespace fs = platform::fs;
using com::ComPtr;
using com::HRESULT;
using com::S_OK;

// The encoder's codec numbers.
constexpr int CODEC_MJPEG = 8;
constexpr int CODEC_PCM_S16LE = 0x10000;
constexpr int CODEC_MP3 = 0x15001;
// How much sooner than the source an output may end.
constexpr fg::ReferenceTime END_TOLERANCE = fg::UNITS_PER_SECOND;

// What the setters leave for the next conversion. ConvertMovie works from a copy, so a later
// change does not touch a conversion that is already under way.
struct Settings
{
    OUTPUT_FORMAT format = OUTPUT_CONSOLE_VIDEO;
    std::string label;
    int audioKbit = 44;
    int sampleRate = 44100;
    int channels = 2;
    int videoKbit = 8192;
    int width = 848;
    int height = 480;
    double framesPerSecond = 25.0;
};

using Clock = std::chrono::steady_clock;

// One run, used once: Start builds it, the supervisor ends it, and the state leaves STATE_RUNNING
// a single time, for succeeded, failed or cancelled. An ended conversion still answers Status from
// its last figures.
class Conversion final
{
public:
    ~Conversion()
    {
        // Cancelling first keeps the join from waiting out the whole movie. The join has to come
        // before Release, because the supervisor uses the graph's interfaces without the lock.
        Cancel();
        if (m_supervisor.joinable())
            m_supervisor.join();
        // Does the work where Start gave up before there was a supervisor; after a normal end both
        // calls find nothing left to do.
        Release();
        RemoveTemporary();
    }

    // 0 when the graph runs, else an error code and nothing is left behind.
    int Start(const Settings& settings, const std::string& sourcePath, const std::string& outputPath)
    {
        std::error_code ec;
        const bool audioOnly = settings.format == OUTPUT_MP3_AUDIO;
        m_framesPerSecond = settings.framesPerSecond;
        // Made absolute so that a later change of the working directory cannot move the output. A
        // path such as "out/" has no file name and is refused below.
        m_output = std::filesystem::absolute(outputPath, ec);
        if (ec || m_output.filename().empty())
            return ERROR_FAILED;
        const std::filesystem::path source = std::filesystem::absolute(sourcePath, ec);
        if (ec)
            return ERROR_CANNOT_CONNECT;

        m_source = new MovieSource;
        m_source->NonDelegatingQueryInterface(fg::IBaseFilter::Iid, m_sourceHeld.PutVoid());
        if (const int r = m_source->Open(source.string(), !audioOnly, !audioOnly, true, audioOnly); r != 0)
            return r;
        m_total = m_source->DurationMs();
        m_bytesPerSecond = m_source->BytesPerSecond();

        const HRESULT created = com::CreateInstance(CLSID_Mivrasink, m_sink);
        if (created == com::REGDB_E_CLASSNOTREG || created == com::CO_E_DLLNOTFOUND)
            return ERROR_ENCODER_NOT_REGISTERED;
        if (com::FAILED(created))
            return created == com::E_OUTOFMEMORY ? ERROR_NO_MEMORY : ERROR_INTERNAL;
        if (com::FAILED(m_sink.As(m_config)))
            return ERROR_NO_ENCODER_INTERFACE;

        // The encoder writes the temporary by its name; only the commit turns it into the output.
        m_out = std::make_unique<fs::AtomicFile>(m_output);
        if (m_out->Descriptor() < 0)
            return ERROR_FAILED;
        if (audioOnly)
            m_config->SetFormat("mp3", 0, CODEC_MP3, 0, 0);
        else
        {
            m_config->SetFormat("avi", CODEC_MJPEG, m_source->Audio() ? CODEC_PCM_S16LE : 0, 0, 0);
            m_config->SetVideo(settings.videoKbit, settings.width, settings.height, settings.framesPerSecond);
        }
        m_config->SetAudio(settings.audioKbit, settings.sampleRate, settings.channels);
        m_config->SetLabel(settings.label.c_str());
        m_config->SetOutputFile(m_out->TemporaryPath().c_str());

        m_graph = fg::FilterGraph::Create();
        if (!m_graph || com::FAILED(m_graph.As(m_control)) || com::FAILED(m_graph.As(m_events)) ||
            com::FAILED(m_graph.As(m_eventSink)))
            return ERROR_NO_MEMORY;
        m_graph->AddFilter(m_sourceHeld.Get(), "source");
        m_graph->AddFilter(m_sink.Get(), "Vosk Mivrasink");
        std::vector<fg::IPin*> pins;
        m_sink->EnumPins(&pins);
        ComPtr<fg::IPin> videoIn, audioIn;
        // EnumPins hands over a reference to each pin. Of exactly two, the first is taken as video
        // and the second as audio, and Attach takes over their references. With another count they
        // are released and both pointers stay null, so a stream the source offers fails below with
        // its own error code.
        if (pins.size() == 2)
        {
            videoIn.Attach(pins[0]);
            audioIn.Attach(pins[1]);
        }
        else
            for (fg::IPin* p : pins)
                p->Release();
        if (m_source->Video() &&
            (!videoIn || m_graph->ConnectDirect(m_source->Video(), videoIn.Get(), nullptr) != S_OK))
            return ERROR_NO_VIDEO_CONNECTION;
        if (m_source->Audio() &&
            (!audioIn || m_graph->ConnectDirect(m_source->Audio(), audioIn.Get(), nullptr) != S_OK))
            return ERROR_NO_AUDIO_CONNECTION;

        m_started = Clock::now();
        if (m_control->Run() != S_OK)
            return ERROR_CANNOT_RENDER;
        // Comes last, since the thread reads the members set above without the lock. An earlier
        // return leaves no thread, and the destructor clears up.
        m_supervisor = std::thread([this] { Supervise(); });
        return 0;
    }

    // Wakes the supervisor, which stops the graph.
    void Cancel()
    {
        // Set before the event is sent: the supervisor it wakes must find the flag, or the abort
        // would count as a failure.
        m_cancel = true;
        ComPtr<fg::IMediaEventSink> sink;
        {
            // The copied reference keeps the event sink alive while the supervisor may be
            // releasing its own, and lets Notify run outside the lock. Once the conversion has
            // ended the pointer is null and nothing is sent.
            std::lock_guard lock(m_lock);
            sink = m_eventSink;
        }
        if (sink)
            sink->Notify(fg::EC_ERRORABORT, fg::E_ABORT, 0);
    }

    void WaitUntilEnded()
    {
        std::unique_lock lock(m_lock);
        // The condition is tested before waiting, so a conversion that has already ended returns
        // at once.
        m_ended.wait(lock, [this] { return m_state != STATE_RUNNING; });
    }

    bool Running()
    {
        std::lock_guard lock(m_lock);
        return m_state == STATE_RUNNING;
    }

    CONVERT_STATUS Status()
    {
        std::lock_guard lock(m_lock);
        // After the end the source and encoder are gone, so the figures stay as the supervisor
        // last took them.
        if (m_state == STATE_RUNNING)
            Sample();
        CONVERT_STATUS s{};
        s.state = m_state;
        s.position = static_cast<int32_t>(m_position);
        s.total = static_cast<int32_t>(m_total);
        // At position 30000 of 120000 this gives 25. The position is capped at the total, so the
        // result does not pass 100, and an unknown total gives 0.
        s.percentage =
            m_total > 0 ? static_cast<float>(std::min<int64_t>(m_position, m_total) * 100.0 / m_total) : 0.0f;
        if (m_state == STATE_SUCCEEDED)
            s.percentage = 100.0f;
        s.frames = m_frames;
        s.error = m_error;
        s.elapsed = static_cast<int32_t>(m_elapsed);
        s.frameRate = static_cast<float>(m_framesPerSecond);
        s.quality = m_quality;
        // Source bytes for each output frame: 1000000 bytes a second at 25 frames a second give
        // 40000. Where the rate is not positive, or the result is 0 or too large for 32 bits, both
        // divisors are 0.
        const int64_t perFrame =
            m_framesPerSecond > 0
                ? static_cast<int64_t>(static_cast<double>(m_bytesPerSecond) / m_framesPerSecond)
                : 0;
        s.divisor1 = perFrame > 0 && perFrame <= INT32_MAX ? static_cast<int32_t>(perFrame) : 0;
        s.divisor2 = s.divisor1 ? 60 : 0;
        // Assumes the pace so far holds: 10000 ms spent on 30000 of 120000 leaves 10000 * 90000 /
        // 30000 = 30000 ms. A position of 0 is kept out of the division.
        if (m_state == STATE_RUNNING && m_position > 0 && m_total > m_position)
            s.remaining = static_cast<int32_t>(m_elapsed * (m_total - m_position) / m_position);
        return s;
    }

private:
    // Takes the running figures from the graph; under the lock.
    void Sample()
    {
        m_elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_started).count();
        if (m_source)
            m_position = m_source->PositionMs();
        if (m_config)
            m_config->GetStatus(&m_frames, nullptr, &m_quality, nullptr);
    }

    void Supervise()
    {
        long code = 0;
        // A wait that times out fails and is begun again; the event from Cancel ends one early. If
        // the flag is set before the first wait, the code stays 0, which counts as failed below,
        // but the cancel takes precedence when the state is chosen.
        while (!m_cancel && com::FAILED(m_events->WaitForCompletion(1000, &code)))
        {
        }
        // Done before the output is read back or committed, and outside the lock so that status
        // calls are not held up.
        m_control->Stop();
        // A failure that shows only when the output is finished comes after the streams' end.
        bool failed = code != fg::EC_COMPLETE;
        long later = 0;
        while (com::SUCCEEDED(m_events->GetEvent(&later, nullptr, nullptr, 0)))
            failed = failed || later == fg::EC_ERRORABORT;
        // Read before the lock: status queries go on meanwhile.
        if (!m_cancel && !failed && !ReachesTheSourcesEnd())
            failed = true;

        std::lock_guard lock(m_lock);
        // The last chance to read the figures, as Release drops the source and the encoder's
        // interface.
        Sample();
        Release();
        int32_t state = STATE_SUCCEEDED;
        // The flag's last reading. A cancel that comes after it changes nothing, and the
        // conversion may still end as succeeded.
        if (m_cancel)
            state = STATE_CANCELLED;
        else if (failed)
        {
            state = STATE_FAILED;
            m_error = ERROR_FAILED;
        }
        if (state == STATE_SUCCEEDED)
        {
            if (!m_out || !m_out->Commit())
            {
                state = STATE_FAILED;
                m_error = ERROR_FAILED;
            }
            else
                m_position = m_total;
        }
        // The temporary is gone before the new state can be seen, so whoever waits for the end
        // does not find it left over.
        RemoveTemporary();
        m_state = state;
        m_ended.notify_all();
    }

    // An output that stops short of its source lost the rest (damage that runs to the end, a clock the
    // source could not be followed across): each stream of the output has to come within a second of where
    // the source's packets of its kind end. The last picture counts from its start, since the output shows
    // it for one frame however long the source holds it. The sound runs from the output's start, silence
    // standing in wherever the source has none (before sound that starts late, over a jump of its clock or
    // a stretch of damage), so it ends where the source's does.
    bool ReachesTheSourcesEnd()
    {
        if (!m_source || !m_out)
            return false;
        const MovieSource::Extent& video =
            m_source->Video() ? m_source->VideoExtent() : MovieSource::Extent{};
        const MovieSource::Extent& audio =
            m_source->Audio() ? m_source->AudioExtent() : MovieSource::Extent{};
        const std::optional<StreamEnds> ends =
            ReadStreamEnds(m_out->TemporaryPath(), std::max(video.end, audio.end));
        if (!ends)
            return false;
        // With the last picture starting at 60 s, an end at 59 s passes and one at 58.9 s fails. A
        // negative end counts as 0, so a source whose last picture starts at 0.5 s passes even
        // then.
        if (video.any && std::max<fg::ReferenceTime>(ends->video, 0) < video.lastStart - END_TOLERANCE)
            return false;
        if (audio.any && std::max<fg::ReferenceTime>(ends->audio, 0) < audio.end - END_TOLERANCE)
            return false;
        return true;
    }

    // The graph and its filters go once the conversion has ended.
    void Release()
    {
        m_config.Reset();
        m_control.Reset();
        m_events.Reset();
        m_eventSink.Reset();
        m_graph.Reset();
        m_sink.Reset();
        // Cleared before the counted reference beside it goes, so that the plain pointer does not
        // outlive the object.
        m_source = nullptr;
        m_sourceHeld.Reset();
    }

    // Removes the temporary unless it was committed.
    void RemoveTemporary() { m_out.reset(); }

    std::filesystem::path m_output;
    std::unique_ptr<fs::AtomicFile> m_out;
    // Gives access to MovieSource's own methods; m_sourceHeld is what keeps the object alive.
    MovieSource* m_source = nullptr;
    ComPtr<fg::IBaseFilter> m_sourceHeld;
    ComPtr<fg::IBaseFilter> m_sink;
    ComPtr<IMivraConfig> m_config;
    ComPtr<fg::IFilterGraph> m_graph;
    ComPtr<fg::IMediaControl> m_control;
    ComPtr<fg::IMediaEvent> m_events;
    ComPtr<fg::IMediaEventSink> m_eventSink;
    std::thread m_supervisor;
    std::atomic<bool> m_cancel{false};
    // Guards the state, the error, the running figures and the release of the interfaces. The
    // total and the rates are set in Start, before other threads can reach the object, and stay
    // fixed.
    std::mutex m_lock;
    std::condition_variable m_ended;
    // Already running before Start, so WaitUntilEnded suits only a conversion whose Start returned
    // 0; no other becomes the library's current one.
    int32_t m_state = STATE_RUNNING;
    int m_error = 0;
    Clock::time_point m_started = Clock::now();
    double m_framesPerSecond = 0;
    int64_t m_total = 0;
    int64_t m_bytesPerSecond = 0;
    int64_t m_position = 0;
    int64_t m_elapsed = 0;
    int m_frames = 0;
    float m_quality = 0;
};

struct Library
{
    std::mutex lock;
    Settings settings;
    std::shared_ptr<Conversion> current;
    // Holds the place while ConvertMovie builds a conversion without the lock: a second call
    // meanwhile gets ERROR_BUSY.
    bool starting = false;
};

// Built on first use. Its destruction at exit lets go of the current conversion, whose destructor
// cancels it and joins its thread.
Library& TheLibrary()
{
    static Library library;
    return library;
}

} // namespace

void SetFormat(OUTPUT_FORMAT format)
{
    // Other values are ignored and the format set before stays.
    if (format != OUTPUT_MP3_AUDIO && format != OUTPUT_CONSOLE_VIDEO)
        return;
    Library& l = TheLibrary();
    std::lock_guard lock(l.lock);
    l.settings.format = format;
}

void SetLabel(const char* label)
{
    Library& l = TheLibrary();
    std::lock_guard lock(l.lock);
    l.settings.label = label ? label : "";
}

void SetAudio(int kbitPerSecond, int sampleRate, int channels)
{
    Library& l = TheLibrary();
    std::lock_guard lock(l.lock);
    l.settings.audioKbit = kbitPerSecond;
    l.settings.sampleRate = sampleRate;
    l.settings.channels = channels;
}

// The four values change under one lock, so a starting conversion cannot pair one call's width
// with another's height.
void SetVideo(int kbitPerSecond, int width, int height, double framesPerSecond)
{
    Library& l = TheLibrary();
    std::lock_guard lock(l.lock);
    l.settings.videoKbit = kbitPerSecond;
    l.settings.width = width;
    l.settings.height = height;
    l.settings.framesPerSecond = framesPerSecond;
}

int ConvertMovie(const MOVIE_REF& source, const char* outputName, const char* outputPath)
{
    if (!outputName || !outputPath)
        return ERROR_BAD_POINTER;
    Library& l = TheLibrary();
    std::unique_lock lock(l.lock);
    if (l.starting || (l.current && l.current->Running()))
        return ERROR_BUSY;
    l.starting = true;
    std::shared_ptr<Conversion> previous = std::move(l.current);
    const Settings settings = l.settings;
    lock.unlock();
    // Outside the lock, since the destructor joins a thread and may take a while.
    previous.reset();

    int result = ERROR_INTERNAL;
    std::shared_ptr<Conversion> conversion;
    try
    {
        conversion = std::make_shared<Conversion>();
        result = conversion->Start(settings, source.path, outputPath);
    }
    catch (const std::bad_alloc&)
    {
        result = ERROR_NO_MEMORY;
    }
    catch (...)
    {
        result = ERROR_INTERNAL;
    }
    // A failed conversion is destroyed, and its temporary removed, before `starting` is cleared
    // and another call can begin.
    if (result != 0)
        conversion.reset();
    lock.lock();
    if (result == 0)
        l.current = std::move(conversion);
    l.starting = false;
    return result;
}

void GetConvertStatus(CONVERT_STATUS* status)
{
    if (!status)
        return;
    Library& l = TheLibrary();
    std::unique_lock lock(l.lock);
    std::shared_ptr<Conversion> current = l.current;
    // The supervisor keeps the conversion's lock while it commits; waiting for that with the
    // library's lock held would stall the other calls too.
    lock.unlock();
    if (current)
        *status = current->Status();
    else
    {
        *status = CONVERT_STATUS{};
        // Also the answer while ConvertMovie is still starting a conversion, and after a start
        // that failed, since there is no current one then.
        status->state = STATE_FAILED;
    }
}

void CancelConvertion()
{
    Library& l = TheLibrary();
    std::unique_lock lock(l.lock);
    std::shared_ptr<Conversion> current = l.current;
    lock.unlock();
    if (!current)
        return;
    current->Cancel();
    // On return the graph is stopped and the state is final.
    current->WaitUntilEnded();
}

} // namespace platform::mivra
