// Many GTK programs open the session's display at once, again and again, and every open must be admitted.
// Usage: mireva-display-storm PROGRAMS ROUNDS
//
// Each program is a process of its own that opens the display with gtk_init_check, as every GTK test does, then
// closes it and opens it again with GDK, once per round. The rounds are taken in step (a barrier shared by the
// processes): every program has closed its connection before any opens the next one, so the display has no
// client left at the end of each round while the next round's connections arrive together. That is the moment
// on a busy machine between one test program's end and the next one's start, made to happen every round.
// The programs stop after the first round in which an open was refused. Prints how many opens were made and how
// many of them refused, and returns 1 when any was, or when a program broke off.
#include <gtk/gtk.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int kMostPrograms = 64;

// Shared by the programs forked below; none of them has touched GTK before the fork.
struct Storm {
    pthread_barrier_t rounds_in_step;
    int refused[kMostPrograms];
    // Set by a program that made all its opens: one that ended without it broke off (and the others would wait
    // for it at the barrier).
    bool finished[kMostPrograms];
    // The first round with a refused open: the programs stop together after it. A refusal in a round is set
    // before its program reaches the next round's barrier, so every program reads the same value after it.
    std::atomic<int> first_refused_round;
};

// The opens one program makes; how many of them the display refused.
int open_the_display_each_round(Storm& storm, int rounds) {
    gdk_set_allowed_backends("x11");
    int refused = 0;
    const auto refuse = [&](int round) {
        ++refused;
        int first = storm.first_refused_round.load();
        while (round < first && !storm.first_refused_round.compare_exchange_weak(first, round)) {
        }
    };
    const char* name = g_getenv("DISPLAY");
    if (gtk_init_check(nullptr, nullptr)) {
        gdk_display_close(gdk_display_get_default());
    } else {
        refuse(0);
    }
    for (int round = 1; round < rounds; ++round) {
        pthread_barrier_wait(&storm.rounds_in_step);
        if (storm.first_refused_round.load() < round) break;
        GdkDisplay* display = gdk_display_open(name);
        if (display == nullptr) {
            refuse(round);
            continue;
        }
        // A connection the server dropped after admitting it shows here (GDK's handler ends the program).
        gdk_display_sync(display);
        gdk_display_close(display);
    }
    return refused;
}

}  // namespace

int main(int argc, char** argv) {
    const int programs = argc == 3 ? std::atoi(argv[1]) : 0;
    const int rounds = argc == 3 ? std::atoi(argv[2]) : 0;
    if (programs < 1 || programs > kMostPrograms || rounds < 1 || g_getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "usage: DISPLAY=... %s PROGRAMS (1 to %d) ROUNDS\n", argv[0], kMostPrograms);
        return 2;
    }
    void* shared = mmap(nullptr, sizeof(Storm), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        std::perror("mmap");
        return 2;
    }
    auto& storm = *new (shared) Storm{};
    storm.first_refused_round = rounds;
    static_assert(std::atomic<int>::is_always_lock_free, "the round is shared between processes");
    pthread_barrierattr_t between_processes;
    pthread_barrierattr_init(&between_processes);
    pthread_barrierattr_setpshared(&between_processes, PTHREAD_PROCESS_SHARED);
    pthread_barrier_init(&storm.rounds_in_step, &between_processes, static_cast<unsigned>(programs));

    // The program's process by its index; 0 once it has ended.
    std::vector<pid_t> processes(static_cast<std::size_t>(programs), 0);
    // The run has failed by then (status 2), and the programs started wait at the barrier for one that never will.
    const auto end_the_others = [&] {
        for (const pid_t pid : processes)
            // signal allowed: the run has failed already; what the programs it ends do no longer counts.
            if (pid > 0) kill(pid, SIGKILL);
    };
    for (int program = 0; program < programs; ++program) {
        const pid_t pid = fork();
        if (pid == 0) {
            storm.refused[program] = open_the_display_each_round(storm, rounds);
            storm.finished[program] = true;
            _exit(0);
        }
        if (pid < 0) {
            std::perror("fork");
            end_the_others();
            return 2;
        }
        processes[static_cast<std::size_t>(program)] = pid;
    }
    std::string broke_off;
    for (int left = programs; left > 0;) {
        int status = 0;
        const pid_t ended = wait(&status);
        if (ended < 0 && errno == EINTR) continue;
        if (ended < 0) {
            std::perror("wait");
            return 2;
        }
        const auto it = std::find(processes.begin(), processes.end(), ended);
        if (it == processes.end()) continue;
        *it = 0;
        --left;
        const auto program = static_cast<std::size_t>(it - processes.begin());
        if (!storm.finished[program] && broke_off.empty()) {
            broke_off = "a program broke off before its last open (" +
                        std::string(WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                        : "status " + std::to_string(WEXITSTATUS(status))) +
                        "); the others were ended";
            end_the_others();
        }
    }
    int refused = 0;
    for (int program = 0; program < programs; ++program) refused += storm.refused[program];
    const int rounds_made = std::min(storm.first_refused_round.load() + 1, rounds);
    std::printf("%d of %d opens of the display %s (%d programs at once, %d rounds) were refused\n", refused,
                programs * rounds_made, g_getenv("DISPLAY"), programs, rounds_made);
    if (!broke_off.empty()) std::printf("%s\n", broke_off.c_str());
    return refused == 0 && broke_off.empty() ? 0 : 1;
}
