/* side_by_side RUNS COMMAND_A... -- COMMAND_B...
 *
 * Starts A and B in turn (A B A B ..., after one unmeasured warm-up of each),
 * RUNS times each, with standard input and output on /dev/null, and prints
 * the min and median of each one's wall and CPU (user + system, from wait4)
 * time per run and of the ratio A/B taken pair by pair, so that a machine
 * whose speed drifts during the call still gives a meaningful ratio.
 * Exit status: 0 when every run exited with status 0, 1 otherwise, 2 for a
 * bad command line. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { kMaxRuns = 1000 };

struct Sample {
    double wall;
    double cpu;
};

static double Now(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* Runs argv once; false when it cannot start or does not exit with 0. */
static int RunOnce(char** argv, struct Sample* sample) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const double start = Now();
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, NULL, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        fprintf(stderr, "side_by_side: cannot start %s: %s\n", argv[0], strerror(error));
        return 0;
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) return 0;
    sample->wall = Now() - start;
    sample->cpu = (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6 +
                  (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "side_by_side: %s did not exit with status 0\n", argv[0]);
        return 0;
    }
    return 1;
}

static int CompareDoubles(const void* a, const void* b) {
    const double x = *(const double*)a;
    const double y = *(const double*)b;
    return (x > y) - (x < y);
}

/* Sorts values[0..count) and prints "min / median". */
static void PrintSpread(const char* label, double* values, int count, double scale,
                        const char* unit) {
    qsort(values, (size_t)count, sizeof *values, CompareDoubles);
    const double median =
        count % 2 == 1 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
    printf("  %-12s min %9.3f%s  median %9.3f%s\n", label, values[0] * scale, unit, median * scale,
           unit);
}

int main(int argc, char** argv) {
    int split = 0;
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0) split = i;
    }
    const int runs = argc > 1 ? atoi(argv[1]) : 0;
    if (runs < 1 || runs > kMaxRuns || split <= 2 || split == argc - 1) {
        fputs("usage: side_by_side RUNS COMMAND_A [ARG...] -- COMMAND_B [ARG...]\n", stderr);
        return 2;
    }
    argv[split] = NULL;
    char** a = argv + 2;
    char** b = argv + split + 1;
    static double values[6][kMaxRuns];
    struct Sample sa, sb;
    if (!RunOnce(a, &sa) || !RunOnce(b, &sb)) return 1;
    for (int i = 0; i < runs; ++i) {
        if (!RunOnce(a, &sa) || !RunOnce(b, &sb)) return 1;
        values[0][i] = sa.wall;
        values[1][i] = sa.cpu;
        values[2][i] = sb.wall;
        values[3][i] = sb.cpu;
        values[4][i] = sa.wall / sb.wall;
        values[5][i] = sb.cpu > 0 ? sa.cpu / sb.cpu : 0;
    }
    printf("%d pairs; A = %s, B = %s\n", runs, a[0], b[0]);
    PrintSpread("A wall", values[0], runs, 1e3, " ms");
    PrintSpread("A CPU", values[1], runs, 1e3, " ms");
    PrintSpread("B wall", values[2], runs, 1e3, " ms");
    PrintSpread("B CPU", values[3], runs, 1e3, " ms");
    PrintSpread("ratio wall", values[4], runs, 1, "x  ");
    PrintSpread("ratio CPU", values[5], runs, 1, "x  ");
    return 0;
}
