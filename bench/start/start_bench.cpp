// Time from starting a program to its first top-level window being mapped on the X server, or
// to the line it prints on its first painted rows, and its resident memory then; several
// programs taking turns, so that each sees the same machine.
//
//   start_bench [--mark] [--floor=NAME] RUNS NAME=COMMAND [NAME=COMMAND ...]
//
// Run it under an X server (xvfb-run). Each run starts the command, waits for the moment, reads
// the resident memory, and ends the process group. Without --mark the moment is the first
// MapNotify of a new top-level window, and the memory is read a moment later (the process
// group's, web engine helpers included). With --mark the command runs with TERVAN_START_MARK
// set and the moment is its line "rows-painted" on standard output; the memory is read at once,
// the main process's and the group's. Each program's median is compared with the floor's (the
// program named "qt" unless --floor names another).
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Program
{
    std::string name;
    std::string command;
    std::vector<double> ms;
    std::vector<double> rssMb; // without --mark: the group's, a moment after the moment
    std::vector<double> mainRssMb; // with --mark: the main process's, at the moment
    std::vector<double> groupRssMb; // with --mark: the group's, at the moment
};

constexpr auto kLimit = std::chrono::seconds(30);

double residentMb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

// The process group's total: the web engine's helper processes count too.
double groupResidentMb(pid_t group)
{
    double total = 0;
    const std::string cmd = "pgrep -g " + std::to_string(group);
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[64];
        while (std::fgets(buf, sizeof buf, p))
            total += residentMb(pid_t(std::atoi(buf)));
        pclose(p);
    }
    return total;
}

// Starts the command in a process group of its own; with `out`, its standard output is the
// write end of that pipe and TERVAN_START_MARK is set.
pid_t launch(const Program &program, const int *out)
{
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        if (out) {
            setenv("TERVAN_START_MARK", "1", 1);
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
        }
        execl("/bin/sh", "sh", "-c", ("exec " + program.command).c_str(), nullptr);
        _exit(127);
    }
    setpgid(pid, pid);
    return pid;
}

void end(pid_t pid)
{
    kill(-pid, SIGTERM);
    usleep(100000);
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Waits for the line "rows-painted" on the program's standard output.
bool runToMark(Program &program)
{
    int out[2];
    if (pipe(out) != 0)
        return false;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = launch(program, out);
    close(out[1]);
    std::string text;
    bool marked = false;
    const auto limit = start + kLimit;
    while (!marked) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            limit - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break; // the program ended, or closed its output
        text.append(buf, size_t(n));
        marked = text.find("rows-painted\n") != std::string::npos;
    }
    const double ms
        = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
    if (marked) {
        program.ms.push_back(ms);
        program.mainRssMb.push_back(residentMb(pid));
        program.groupRssMb.push_back(groupResidentMb(pid));
    }
    end(pid);
    close(out[0]);
    return marked;
}

bool runToMap(xcb_connection_t *x, xcb_window_t root, Program &program)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = launch(program, nullptr);
    bool mapped = false;
    const auto limit = start + kLimit;
    while (!mapped && std::chrono::steady_clock::now() < limit) {
        xcb_generic_event_t *e = xcb_poll_for_event(x);
        if (!e) {
            usleep(200);
            continue;
        }
        if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            auto *m = reinterpret_cast<xcb_map_notify_event_t *>(e);
            mapped = m->event == root && !m->override_redirect;
        }
        free(e);
    }
    const double ms
        = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count();
    if (mapped) {
        program.ms.push_back(ms);
        usleep(300000); // let the first frame settle before reading the memory
        program.rssMb.push_back(groupResidentMb(pid));
    }
    end(pid);
    // Events of the ending window are not the next run's.
    while (xcb_generic_event_t *e = xcb_poll_for_event(x))
        free(e);
    return mapped;
}

double at(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(double(v.size()) * q))];
}

} // namespace

int main(int argc, char **argv)
{
    bool mark = false;
    std::string floor = "qt";
    int arg = 1;
    for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg) {
        if (std::strcmp(argv[arg], "--mark") == 0)
            mark = true;
        else if (std::strncmp(argv[arg], "--floor=", 8) == 0)
            floor = argv[arg] + 8;
        else
            break;
    }
    if (argc - arg < 2) {
        std::fprintf(stderr, "usage: start_bench [--mark] [--floor=NAME] RUNS NAME=COMMAND ...\n");
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[arg]));
    std::vector<Program> programs;
    for (int i = arg + 1; i < argc; ++i) {
        const char *eq = std::strchr(argv[i], '=');
        if (!eq)
            return 2;
        Program p;
        p.name.assign(argv[i], size_t(eq - argv[i]));
        p.command = eq + 1;
        programs.push_back(std::move(p));
    }
    xcb_connection_t *x = nullptr;
    xcb_window_t root = 0;
    if (!mark) {
        int screenNumber = 0;
        x = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(x)) {
            std::fprintf(stderr, "no X server\n");
            return 1;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(x));
        for (int i = 0; i < screenNumber; ++i)
            xcb_screen_next(&it);
        root = it.data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(x);
    }

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("cores: %ld; load average before: %.2f %.2f %.2f; runs: %d each, taking turns\n",
                sysconf(_SC_NPROCESSORS_ONLN), load[0], load[1], load[2], runs);
    for (int r = 0; r < runs; ++r)
        for (Program &p : programs)
            if (!(mark ? runToMark(p) : runToMap(x, root, p)))
                std::fprintf(stderr, "%s: no %s within 30 s\n", p.name.c_str(),
                             mark ? "rows-painted line" : "window");
    getloadavg(load, 3);
    std::printf("load average after: %.2f %.2f %.2f\n", load[0], load[1], load[2]);
    double floorMedian = 0;
    for (const Program &p : programs)
        if (p.name == floor)
            floorMedian = at(p.ms, 0.5);
    for (const Program &p : programs) {
        char ratio[48] = "";
        if (floorMedian > 0 && p.name != floor)
            std::snprintf(ratio, sizeof ratio, "  %.2fx %s", at(p.ms, 0.5) / floorMedian,
                          floor.c_str());
        if (mark)
            std::printf("%-12s rows painted: median %7.1f ms  p90 %7.1f ms%s   resident: main "
                        "%6.1f MB, group %6.1f MB (%zu runs)\n",
                        p.name.c_str(), at(p.ms, 0.5), at(p.ms, 0.9), ratio, at(p.mainRssMb, 0.5),
                        at(p.groupRssMb, 0.5), p.ms.size());
        else
            std::printf("%-12s first window: median %7.1f ms  p90 %7.1f ms%s   resident: %6.1f "
                        "MB (%zu runs)\n",
                        p.name.c_str(), at(p.ms, 0.5), at(p.ms, 0.9), ratio, at(p.rssMb, 0.5),
                        p.ms.size());
    }
    if (x)
        xcb_disconnect(x);
    return 0;
}
