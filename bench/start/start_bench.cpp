// Time from starting a program to its first top-level window being mapped on the X server, and
// its resident memory then; several programs taking turns, so that each sees the same machine.
//
//   start_bench RUNS NAME=COMMAND [NAME=COMMAND ...]
//
// Run it under an X server (xvfb-run). Each run starts the command, waits for the first
// MapNotify of a new top-level window, reads the process's VmRSS, and ends the process.

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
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
    std::vector<double> rssMb;
};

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

bool runOnce(xcb_connection_t *x, xcb_window_t root, Program &program)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        execl("/bin/sh", "sh", "-c", ("exec " + program.command).c_str(), nullptr);
        _exit(127);
    }
    setpgid(pid, pid);
    bool mapped = false;
    const auto limit = start + std::chrono::seconds(30);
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
    kill(-pid, SIGTERM);
    usleep(100000);
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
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
    if (argc < 3) {
        std::fprintf(stderr, "usage: start_bench RUNS NAME=COMMAND ...\n");
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    std::vector<Program> programs;
    for (int i = 2; i < argc; ++i) {
        const char *eq = std::strchr(argv[i], '=');
        if (!eq)
            return 2;
        programs.push_back(
            {std::string(argv[i], size_t(eq - argv[i])), std::string(eq + 1), {}, {}});
    }
    int screenNumber = 0;
    xcb_connection_t *x = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "no X server\n");
        return 1;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(x));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&it);
    const xcb_window_t root = it.data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);

    std::printf("cores: %ld; runs: %d each, taking turns\n", sysconf(_SC_NPROCESSORS_ONLN), runs);
    for (int r = 0; r < runs; ++r)
        for (Program &p : programs)
            if (!runOnce(x, root, p))
                std::fprintf(stderr, "%s: no window within 30 s\n", p.name.c_str());
    for (const Program &p : programs)
        std::printf("%-28s first window: median %7.1f ms  p95 %7.1f ms   resident: %6.1f MB\n",
                    p.name.c_str(), at(p.ms, 0.5), at(p.ms, 0.95), at(p.rssMb, 0.5));
    xcb_disconnect(x);
    return 0;
}
