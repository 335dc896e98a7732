/*
 * Runs ffmpeg and ffprobe as child processes and turns their results into values a test can check.
 * Run is the base: it forks, collects the child's standard output through a pipe and returns it
 * with the exit code, and DecodesCleanly, ProbeFile and MakeClip are each built on one call of it.
 * ProbeFile parses the flat key/value text into a Probe, whose lookups then read the stored
 * strings without starting a program again. StartProgram and EndProgram are a separate pair for a
 * background process: the wait in EndProgram reaps the child.
 */
#include "tests/media/encoder/MediaProbe.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport
{

RunResult Run(const std::vector<std::string>& argv)
{
    RunResult result;
    int pipeFds[2];
    if (argv.empty() || pipe(pipeFds) != 0)
        return result;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the arguments by this null pointer. The other pointers borrow from
    // argv, which outlives the call.
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2(pipeFds[1], STDOUT_FILENO);
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0)
            dup2(devNull, STDERR_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the exit handlers and stream buffers that
        // the child inherited from the test process.
        _exit(127);
    }
    // The parent must drop its write end before reading: read reports end of file only once no
    // write end is open, so the loop below would otherwise never finish.
    close(pipeFds[1]);
    if (pid < 0)
    {
        close(pipeFds[0]);
        return result;
    }
    char buffer[4096];
    ssize_t n;
    // Output is drained before the wait, because a child that fills the pipe blocks until someone
    // reads.
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

int StartProgram(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return -1;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        const int devNull = open("/dev/null", O_RDWR);
        if (devNull >= 0)
        {
            dup2(devNull, STDIN_FILENO);
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

void EndProgram(int pid)
{
    // kill treats 0 and negative ids as process groups or, for -1, as all processes it may signal,
    // so a failed StartProgram result must stop here.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

const std::map<std::string, std::string>* Probe::Stream(const std::string& codecType) const
{
    for (const auto& s : streams)
        if (auto it = s.find("codec_type"); it != s.end() && it->second == codecType)
            return &s;
    return nullptr;
}

double Probe::Duration() const
{
    auto it = format.find("duration");
    return it == format.end() ? 0.0 : std::atof(it->second.c_str());
}

int Probe::Packets(const std::string& codecType) const
{
    const auto* s = Stream(codecType);
    if (!s)
        return -1;
    auto it = s->find("nb_read_packets");
    // atoi turns the text "N/A" into 0, which keeps an empty stream apart from a missing one.
    return it == s->end() ? 0 : std::atoi(it->second.c_str());
}

bool DecodesCleanly(const std::filesystem::path& file)
{
    return Run({"ffmpeg", "-v", "error", "-xerror", "-i", file.string(), "-f", "null", "-"}).exitCode == 0;
}

Probe ProbeFile(const std::filesystem::path& file)
{
    Probe probe;
    const RunResult r = Run({"ffprobe", "-v", "error", "-count_packets", "-show_format", "-show_streams",
                             "-of", "flat", file.string()});
    if (r.exitCode != 0)
        return probe;
    probe.ok = true;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line))
    {
        // streams.stream.0.codec_name="h263" or format.duration="1.000000"
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // Only the leading part is cut, so nested names keep their dots: format.tags.title is
        // stored as "tags.title".
        if (key.rfind("format.", 0) == 0)
            probe.format[key.substr(7)] = value;
        else if (key.rfind("streams.stream.", 0) == 0)
        {
            // 15 is the length of "streams.stream.". For streams.stream.0.codec_name the next dot
            // is at 16, which gives index 0 and the key "codec_name".
            const size_t dot = key.find('.', 15);
            const size_t index = std::stoul(key.substr(15, dot - 15));
            if (probe.streams.size() <= index)
                probe.streams.resize(index + 1);
            probe.streams[index][key.substr(dot + 1)] = value;
        }
    }
    return probe;
}

bool MakeClip(const std::filesystem::path& file, const std::string& size, int rate, double seconds,
              bool withAudio, bool withVideo)
{
    const std::string duration = std::to_string(seconds);
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y"};
    if (withVideo)
        argv.insert(argv.end(),
                    {"-f", "lavfi", "-i",
                     "testsrc=size=" + size + ":rate=" + std::to_string(rate) + ":duration=" + duration});
    if (withAudio)
        argv.insert(argv.end(),
                    {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=" + duration});
    // Placed after the inputs, the option applies to the output and turns the mono sine source
    // into stereo.
    if (withAudio)
        argv.insert(argv.end(), {"-ac", "2"});
    argv.push_back(file.string());
    return Run(argv).exitCode == 0;
}

} // namespace testsupport
