/*
 * Runs one test inside the VM, isolated as the sandbox isolates it on a
 * host: a mount and IPC namespace of its own, where /etc, /usr and /var are
 * private copy-on-write views of the VM's, /tmp, /run (and so /var/run),
 * /mmc1 and /dev/shm are fresh, and /var/run/novra belongs to group novra
 * (0770). Each DIR given with -k stays visible at its place. The command
 * runs in DIRECTORY, in a process group of its own, its output into LOG,
 * and is ended with its whole group when it outlives SECONDS; whatever it
 * left running in its group is ended too. Prints one line for the runner,
 * "OUTCOME VALUE SECONDS": "exit STATUS", "signal NUMBER" or "timeout
 * LIMIT", then the time taken.
 *   run_test [-k DIR]... SECONDS LOG DIRECTORY COMMAND [ARGUMENT...]
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMaxKept = 8 };

static const char *const kOverlays[] = {"etc", "usr", "var"};
static const char kLayers[] = "/vm/layers";

static const struct {
    const char *path;
    const char *source;
    const char *options;
} kFresh[] = {
    {"/tmp", "tbx-tmp", "mode=1777"},
    {"/run", "tbx-run", "mode=0755"},
    {"/mmc1", "tbx-mmc1", "mode=0755"},
    {"/dev/shm", "tbx-shm", "mode=1777"},
};

static double now(void) {
    struct timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return (double)time.tv_sec + (double)time.tv_nsec / 1e9;
}

static void fail(const char *what) {
    fprintf(stderr, "run_test: %s: %s\n", what, strerror(errno));
    _exit(127);
}

static void make_path(const char *path) {
    char partial[PATH_MAX];
    snprintf(partial, sizeof partial, "%s", path);
    for (char *slash = strchr(partial + 1, '/');; slash = strchr(slash + 1, '/')) {
        if (slash != NULL) {
            *slash = '\0';
        }
        if (mkdir(partial, 0755) != 0 && errno != EEXIST) {
            fail(partial);
        }
        if (slash == NULL) {
            return;
        }
        *slash = '/';
    }
}

static void overlay(const char *name) {
    char upper[64], work[64], target[64], options[256];
    snprintf(upper, sizeof upper, "%s/%s/upper", kLayers, name);
    snprintf(work, sizeof work, "%s/%s/work", kLayers, name);
    snprintf(target, sizeof target, "/%s", name);
    make_path(upper);
    make_path(work);
    snprintf(options, sizeof options, "lowerdir=%s,upperdir=%s,workdir=%s", target, upper, work);
    if (mount("overlay", target, "overlay", 0, options) != 0) {
        fail(target);
    }
}

static void isolate(char **kept, int kept_count) {
    if (unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0) {
        fail("unshare");
    }
    if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0) {
        fail("private mounts");
    }
    /* Opened in the new namespace (a bind mount takes only its own
     * namespace's folders), before the fresh file systems hide them. */
    int kept_fds[kMaxKept];
    for (int i = 0; i < kept_count; ++i) {
        kept_fds[i] = open(kept[i], O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (kept_fds[i] < 0) {
            fail(kept[i]);
        }
    }
    if (mount("tbx-layers", kLayers, "tmpfs", 0, "mode=0755") != 0) {
        fail(kLayers);
    }
    for (size_t i = 0; i < sizeof kOverlays / sizeof kOverlays[0]; ++i) {
        overlay(kOverlays[i]);
    }
    for (size_t i = 0; i < sizeof kFresh / sizeof kFresh[0]; ++i) {
        if (mount(kFresh[i].source, kFresh[i].path, "tmpfs", 0, kFresh[i].options) != 0) {
            fail(kFresh[i].path);
        }
    }
    const struct group *novra = getgrnam("novra");
    if (novra == NULL) {
        errno = ENOENT;
        fail("group novra");
    }
    if (mkdir("/run/novra", 0770) != 0 || chown("/run/novra", 0, novra->gr_gid) != 0 ||
        chmod("/run/novra", 0770) != 0 || mkdir("/run/lock", 0755) != 0) {
        fail("/run/novra");
    }
    for (int i = 0; i < kept_count; ++i) {
        char source[64];
        struct stat seen;
        if (stat(kept[i], &seen) == 0) {
            continue; /* not below a fresh file system */
        }
        make_path(kept[i]);
        snprintf(source, sizeof source, "/proc/self/fd/%d", kept_fds[i]);
        if (mount(source, kept[i], NULL, MS_BIND | MS_REC, NULL) != 0) {
            fail(kept[i]);
        }
    }
}

static void start(const char *log, const char *directory, char **kept, int kept_count,
                  char **command) {
    int output = open(log, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (output < 0 || input < 0 || dup2(input, STDIN_FILENO) < 0 ||
        dup2(output, STDOUT_FILENO) < 0 || dup2(output, STDERR_FILENO) < 0) {
        fail("output");
    }
    isolate(kept, kept_count);
    if (chdir(directory) != 0) {
        fail(directory);
    }
    execvp(command[0], command);
    fail(command[0]);
}

/* Waits for the child until the deadline; 1 when it ended, with its status. */
static int wait_until(pid_t child, double deadline, int *status) {
    sigset_t children;
    sigemptyset(&children);
    sigaddset(&children, SIGCHLD);
    for (;;) {
        pid_t ended = waitpid(child, status, WNOHANG);
        if (ended == child) {
            return 1;
        }
        if (ended < 0 && errno != EINTR) {
            perror("run_test: waitpid");
            exit(2);
        }
        double left = deadline - now();
        if (left <= 0) {
            return 0;
        }
        struct timespec pause = {(time_t)left, (long)((left - (double)(time_t)left) * 1e9)};
        sigtimedwait(&children, NULL, &pause);
    }
}

int main(int argc, char **argv) {
    char *kept[kMaxKept];
    int kept_count = 0;
    int first = 1;
    while (first + 1 < argc && strcmp(argv[first], "-k") == 0 && kept_count < kMaxKept) {
        kept[kept_count++] = argv[first + 1];
        first += 2;
    }
    if (argc - first < 4 || atoi(argv[first]) <= 0) {
        fprintf(stderr,
                "usage: run_test [-k DIR]... SECONDS LOG DIRECTORY COMMAND [ARGUMENT...]\n");
        return 2;
    }
    int limit = atoi(argv[first]);
    sigset_t children;
    sigemptyset(&children);
    sigaddset(&children, SIGCHLD);
    sigprocmask(SIG_BLOCK, &children, NULL);

    double started = now();
    pid_t child = fork();
    if (child < 0) {
        perror("run_test: fork");
        return 2;
    }
    if (child == 0) {
        sigprocmask(SIG_UNBLOCK, &children, NULL);
        setpgid(0, 0);
        start(argv[first + 1], argv[first + 2], kept, kept_count, argv + first + 3);
    }
    setpgid(child, child);

    int status = 0;
    int ended = wait_until(child, started + limit, &status);
    kill(-child, SIGKILL);
    if (!ended) {
        waitpid(child, &status, 0);
        printf("timeout %d", limit);
    } else if (WIFSIGNALED(status)) {
        printf("signal %d", WTERMSIG(status));
    } else {
        printf("exit %d", WEXITSTATUS(status));
    }
    printf(" %.2f\n", now() - started);
    return 0;
}
