// ThreadSanitizer build only: the stand-ins for library calls must not hide a race between their callers.
// Each case runs a planted race in a child run of this program, where a report ends that run, and looks for
// the sanitizer's report of it.

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

extern char** environ;

// The pool calls as the codecs make them: from this program they reach its stand-ins.
extern "C" int avpriv_slicethread_create(void** handle, void* priv, void (*worker)(void*, int, int, int, int),
                                         void (*main)(void*), int threads);
extern "C" void avpriv_slicethread_execute(void* handle, int jobs, int executeMain);
extern "C" void avpriv_slicethread_free(void** handle);

namespace
{

constexpr const char* PLANTED = "GALDRIC_TSAN_PLANTED";

// Written on one thread and read on another with nothing between them.
int s_planted;
// Paces the threads so that the read comes after the write and after the calls that must not order them;
// relaxed, so the sanitizer counts it as no synchronisation.
std::atomic<int> s_stage{0};

void AwaitStage(int stage)
{
    while (s_stage.load(std::memory_order_relaxed) < stage)
        std::this_thread::yield();
}

[[gnu::noinline]] void PlantedWrite(void*, int, int, int, int)
{
    s_planted = 1;
}

[[gnu::noinline]] void PlantedRead(void* out, int, int, int, int)
{
    *static_cast<int*>(out) = s_planted;
}

void NoWork(void*, int, int, int, int)
{
}

struct ChildRun
{
    int status = -1;
    std::string errors;
};

// This program again, with only the named case and the planted race allowed to run.
ChildRun RunPlanted(const std::string& test)
{
    testsupport::TempDir dir;
    const std::string log = (dir.Path() / "stderr").string();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back(std::string(PLANTED) + "=1");
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + test;
    char* argv[] = {self.data(), filter.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ChildRun run;
    if (spawned != 0)
        return run;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    run.status = status;
    std::ifstream in(log);
    std::ostringstream text;
    text << in.rdbuf();
    run.errors = text.str();
    return run;
}

// Each fills the table past a few of its growths: GLib reallocates the table's arrays as it grows.
[[gnu::noinline]] void PlantedTableWrite(GHashTable* table)
{
    for (int key = 1; key <= 64; ++key)
        g_hash_table_insert(table, GINT_TO_POINTER(key), nullptr);
}

[[gnu::noinline]] void PlantedTableRead(GHashTable* table)
{
    for (int key = 65; key <= 640; ++key)
        g_hash_table_insert(table, GINT_TO_POINTER(key), nullptr);
    for (int key = 1; key <= 640; ++key)
        g_hash_table_remove(table, GINT_TO_POINTER(key));
}

// One of the sanitizer's reports names both sides of the planted race.
bool ReportsThePlantedRace(const std::string& errors, const std::string& write = "PlantedWrite",
                           const std::string& read = "PlantedRead")
{
    const std::string rule = "==================";
    for (size_t at = errors.find(rule); at != std::string::npos;)
    {
        const size_t end = errors.find(rule, at + rule.size());
        const std::string report = errors.substr(at, end == std::string::npos ? end : end - at);
        if (report.find("WARNING: ThreadSanitizer: data race") != std::string::npos &&
            report.find(write) != std::string::npos && report.find(read) != std::string::npos)
            return true;
        at = end == std::string::npos ? end : end + rule.size();
    }
    return false;
}

bool Planting()
{
    return std::getenv(PLANTED) != nullptr;
}

} // namespace

// The planted races; they run only in the child.

TEST(TsanPlanted, BetweenTwoPoolCallers)
{
    if (!Planting())
        GTEST_SKIP() << "runs as the child of TsanStandIns";
    int read = 0;
    void* readerPool = nullptr;
    void* spare = nullptr;
    ASSERT_GE(avpriv_slicethread_create(&readerPool, &read, PlantedRead, nullptr, 2), 0);
    ASSERT_GE(avpriv_slicethread_create(&spare, nullptr, NoWork, nullptr, 2), 0);

    std::thread writer(
        []
        {
            void* pool = nullptr;
            if (avpriv_slicethread_create(&pool, nullptr, PlantedWrite, nullptr, 2) < 0)
                std::abort();
            avpriv_slicethread_execute(pool, 1, 0);
            avpriv_slicethread_free(&pool); // the first free of this run
            s_stage.store(1, std::memory_order_relaxed);
        });
    std::thread reader(
        [&]
        {
            AwaitStage(1);
            avpriv_slicethread_free(&spare);
            avpriv_slicethread_execute(readerPool, 1, 0);
            avpriv_slicethread_free(&readerPool);
        });
    writer.join();
    reader.join();
}

TEST(TsanPlanted, AcrossTheFirstCallOfAStandIn)
{
    if (!Planting())
        GTEST_SKIP() << "runs as the child of TsanStandIns";
    GSource* first = g_idle_source_new();
    GSource* second = g_idle_source_new();
    int read = 0;
    std::thread writer(
        [&]
        {
            PlantedWrite(nullptr, 0, 0, 0, 0);
            g_source_unref(first); // the first call of this stand-in in this run
            s_stage.store(1, std::memory_order_relaxed);
        });
    std::thread reader(
        [&]
        {
            AwaitStage(1);
            g_source_unref(second);
            PlantedRead(&read, 0, 0, 0, 0);
        });
    writer.join();
    reader.join();
}

// A table of our own, changed on two threads with nothing between them: only GObject's calls into its own
// tables are taken for GObject's.
TEST(TsanPlanted, InAHashTableOfOurOwn)
{
    if (!Planting())
        GTEST_SKIP() << "runs as the child of TsanStandIns";
    GHashTable* table = g_hash_table_new(g_direct_hash, g_direct_equal);
    std::thread writer(
        [&]
        {
            PlantedTableWrite(table);
            s_stage.store(1, std::memory_order_relaxed);
        });
    std::thread reader(
        [&]
        {
            AwaitStage(1);
            PlantedTableRead(table);
        });
    writer.join();
    reader.join();
    g_hash_table_unref(table);
}

TEST(TsanStandIns, ARacePlantedBetweenTheirCallersIsReported)
{
    if (Planting())
        GTEST_SKIP() << "the child runs only the planted races";
    const char* cases[] = {"TsanPlanted.BetweenTwoPoolCallers", "TsanPlanted.AcrossTheFirstCallOfAStandIn"};
    for (const char* test : cases)
    {
        SCOPED_TRACE(test);
        const ChildRun run = RunPlanted(test);
        ASSERT_TRUE(WIFEXITED(run.status)) << run.errors;
        EXPECT_NE(WEXITSTATUS(run.status), 0) << run.errors;
        EXPECT_TRUE(ReportsThePlantedRace(run.errors)) << run.errors;
    }
    const ChildRun run = RunPlanted("TsanPlanted.InAHashTableOfOurOwn");
    ASSERT_TRUE(WIFEXITED(run.status)) << run.errors;
    EXPECT_NE(WEXITSTATUS(run.status), 0) << run.errors;
    EXPECT_TRUE(ReportsThePlantedRace(run.errors, "PlantedTableWrite", "PlantedTableRead")) << run.errors;
}
