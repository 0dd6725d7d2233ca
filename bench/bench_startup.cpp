// Whole-process figures, each against a reference run in the same benchmark (alternating, medians): start-up of
// the editor to an idle window with the last notebook reopened (first frame painted), against a minimal Qt
// window; `tessary resave` against `cp` of the same file. Own X server (or offscreen), temporary home.
#include "bench/bench_support.h"
#include "notebook/notebook_file.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using namespace tessary;

struct Run
{
    double ms = 0;
    double peak_mb = 0;
};

// Runs argv with the extra environment; wall time, and the peak resident memory the child prints (in KiB) when it
// does (the start-up programs print their own VmHWM: wait4's figure would include the parent's memory, which a
// spawned child shares until it executes).
Run run(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env = {})
{
    std::vector<std::string> env_text;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!env.contains(entry.substr(0, entry.find('='))))
            env_text.push_back(entry);
    }
    for (const auto &[k, v] : env)
        env_text.push_back(k + "=" + v);
    std::vector<char *> args, envp;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (auto &e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0)
        std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0)
        std::abort();
    ::close(out[1]);
    std::string printed;
    char buf[256];
    for (ssize_t got; (got = ::read(out[0], buf, sizeof buf)) > 0;)
        printed.append(buf, static_cast<std::size_t>(got));
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto end = std::chrono::steady_clock::now();
    ::close(out[0]);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    return {std::chrono::duration<double, std::milli>(end - start).count(), std::atof(printed.c_str()) / 1024.0};
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

struct Home
{
    fs::path dir;
    explicit Home(const std::string &name)
    {
        dir = fs::temp_directory_path() / ("tessary_bench_" + name + "_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    ~Home()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// A home whose global configuration reopens a notebook of `notes` notes (none for 0).
std::string make_home(const Home &home, int notes, std::size_t text_bytes, std::size_t &file_size)
{
    file_size = 0;
    std::ofstream cfg(home.dir / ".quillstack_config.json");
    if (notes > 0) {
        const fs::path file = home.dir / "caderno.tessary";
        if (!save_tessary(file, bench::make_big_notebook(notes, text_bytes), ""))
            std::abort();
        file_size = fs::file_size(file);
        cfg << "{\n  \"last_file\": \"" << file.string() << "\"\n}";
    } else {
        cfg << "{}";
    }
    return home.dir.string();
}

// An X server of our own (Xvfb) for the start-up figures, so that both programs pay what a real window system
// costs them; the offscreen platform when there is no Xvfb.
struct Display
{
    pid_t pid = 0;
    std::map<std::string, std::string> env{{"QT_QPA_PLATFORM", "offscreen"}};

    Display()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> argv{"Xvfb", "-displayfd", fd, "-screen", "0", "1400x900x24", "-nolisten", "tcp"};
        std::vector<char *> args;
        for (auto &a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        if (posix_spawnp(&pid, "Xvfb", &actions, nullptr, args.data(), environ) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string number;
        char c;
        while (pid && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number.push_back(c);
        ::close(fds[0]);
        if (pid && !number.empty())
            env = {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":" + number}};
    }
    ~Display()
    {
        if (pid) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    const char *platform() const { return env.at("QT_QPA_PLATFORM").c_str(); }
};

Display &display()
{
    static Display d;
    return d;
}

// range(0): notes in the reopened notebook (0: none); text of 2,000 bytes per note.
void BM_StartToIdle(benchmark::State &state)
{
    const int notes = static_cast<int>(state.range(0));
    Home home("start" + std::to_string(notes));
    std::size_t file_size = 0;
    const std::string dir = make_home(home, notes, static_cast<std::size_t>(notes) * 2000, file_size);
    std::map<std::string, std::string> env = display().env;
    env["HOME"] = dir;
    // No credential store running (a session bus address where nothing listens), as on a desktop without one;
    // the lookup is then quick, and the figure is the editor's own.
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + dir + "/no-bus";
    // A runtime folder of our own for the notebook's lock, in memory where the system has such a folder, as a
    // desktop's runtime folder is (on a disk, taking the lock waits 1-4 ms for the disk). Each start ends without
    // quitting, so its lock stays behind; it is cleared before the next start, as a previous editor that quit
    // would have left it.
    std::error_code no_shm;
    const fs::path runtime =
        fs::is_directory("/dev/shm", no_shm) ? fs::path("/dev/shm") / home.dir.filename() : home.dir / "run";
    env["XDG_RUNTIME_DIR"] = runtime.string();
    auto clear_runtime = [&] {
        std::error_code ec;
        fs::remove_all(runtime, ec);
        fs::create_directories(runtime, ec);
        fs::permissions(runtime, fs::perms::owner_all, ec);
    };
    const std::string editor = STARTUP_EDITOR;
    const std::string minimal = STARTUP_MINIMAL_WINDOW;
    std::vector<double> ours, floor, peak, floor_peak;
    clear_runtime();
    run({editor}, env); // warm the page cache
    for (auto _ : state) {
        for (int round = 0; round < 7; ++round) {
            const Run m = run({minimal}, env);
            clear_runtime();
            const Run e = run({editor}, env);
            floor.push_back(m.ms);
            floor_peak.push_back(m.peak_mb);
            ours.push_back(e.ms);
            peak.push_back(e.peak_mb);
        }
    }
    std::error_code ec;
    fs::remove_all(runtime, ec);
    state.counters["editor_ms"] = median(ours);
    state.counters["minimal_ms"] = median(floor);
    state.counters["ratio"] = median(ours) / median(floor);
    state.counters["peak_MB"] = median(peak);
    state.counters["minimal_peak_MB"] = median(floor_peak);
    if (file_size > 0)
        state.counters["file_MB"] = static_cast<double>(file_size) / 1e6;
    const std::string on = std::string(" (") + display().platform() + ")";
    if (notes == 10000)
        state.SetLabel("target: start with 10,000 notes <= 1.5x the minimal Qt window" + on);
    else if (notes == 100000)
        state.SetLabel("target: start with 100,000 notes <= 4x the minimal Qt window" + on);
    else
        state.SetLabel(display().platform());
}
BENCHMARK(BM_StartToIdle)
    ->Arg(0)
    ->Arg(10000)
    ->Arg(100000)
    ->ArgNames({"notes"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// `tessary resave` of the 10,000-note file (read, check, write, replace) against `cp` of it.
void BM_ResaveVsCp(benchmark::State &state)
{
    Home home("resave");
    std::size_t file_size = 0;
    make_home(home, 10000, 20'000'000, file_size);
    const std::string file = (home.dir / "caderno.tessary").string();
    const std::string copy = (home.dir / "copia.tessary").string();
    const std::string cli = TESSARY_CLI;
    std::vector<double> ours, floor;
    for (auto _ : state) {
        for (int round = 0; round < 9; ++round) {
            floor.push_back(run({"/bin/cp", file, copy}).ms);
            ours.push_back(run({cli, "resave", file}).ms);
        }
    }
    state.counters["resave_ms"] = median(ours);
    state.counters["cp_ms"] = median(floor);
    state.counters["ratio"] = median(ours) / median(floor);
    state.counters["file_MB"] = static_cast<double>(file_size) / 1e6;
    state.SetLabel("target: resave <= 3x cp");
}
BENCHMARK(BM_ResaveVsCp)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
