/*
 * run-in-sandbox: runs a command inside a private mount and IPC namespace
 * shaped like the controller, the same program on a host (every CTest test
 * goes through it) and in the 32-bit ARM test VM. The command sees a root
 * built in a fresh tmpfs: private, writable copy-on-write views of /etc
 * (with a group "novra"), /usr (holding a copy of the built library at
 * /usr/lib/libtamblirox.so.1) and /var; fresh /tmp, /run (with /run/lock,
 * and /run/novra of group novra, 0770), /var/run, /mmc1 and /dev/shm;
 * System V IPC of its own; everything else as it is. The source tree, the
 * build folder, the current folder and each DIR given with --keep stay
 * visible where they are, also below a fresh folder. Nothing written there
 * reaches the host.
 *
 * The command runs in a process group of its own; when it ends, whatever it
 * left running in that group is ended too, and the sandbox ends as the
 * command did (its exit status, or the same signal). With --time-limit the
 * whole group is ended after SECONDS and the sandbox exits with 124.
 * As root the namespaces are made directly; otherwise, or where that is
 * refused, in a user namespace that maps the caller to root.
 *   run-in-sandbox [--library FILE] [--keep DIR]... [--time-limit SECONDS]
 *                  [--] COMMAND [ARG...]
 */
/* Built with _GNU_SOURCE and _FILE_OFFSET_BITS=64 (sandbox.cmake). One
 * thread only: the C library's calls that are not thread-safe are safe here. */
/* NOLINTBEGIN(concurrency-mt-unsafe) */
#include "sandbox_build.h" /* TBX_SANDBOX_LIBRARY, TBX_SANDBOX_KEPT_DIRS */

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum {
    kMaxKept = 16,
    kSetupFailed = 125, /* as env(1) and timeout(1): the wrapper itself failed */
    kTimedOut = 124,    /* as timeout(1) */
    kFirstNovraGid = 4242,
};

static const char kName[] = "run-in-sandbox";
static const char kRoot[] = "/dev/shm/root";
static const char kLayers[] = "/dev/shm/layers"; /* beside the root, out of the command's view */
static const char kUsage[] = "usage: run-in-sandbox [--library FILE] [--keep DIR]... "
                             "[--time-limit SECONDS] [--] COMMAND [ARG...]\n";

struct options {
    const char *library;
    const char *kept[kMaxKept];
    int kept_count;
    long time_limit; /* seconds; 0: none */
    char **command;
};

static void fail(const char *what) {
    fprintf(stderr, "%s: %s: %s\n", kName, what, strerror(errno));
    exit(kSetupFailed);
}

/* A path made by FORMAT into PATH (PATH_MAX bytes); too long a path fails. */
__attribute__((format(printf, 2, 3))) static const char *format_path(char *path, const char *format,
                                                                     ...) {
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(path, PATH_MAX, format, arguments);
    va_end(arguments);
    if (length < 0 || length >= PATH_MAX) {
        errno = ENAMETOOLONG;
        fail(format);
    }
    return path;
}

/* The path of NAME inside the new root. */
static const char *in_root(const char *name, char *path) {
    return format_path(path, "%s/%s", kRoot, name[0] == '/' ? name + 1 : name);
}

static void make_path(const char *path, mode_t mode) {
    char partial[PATH_MAX];
    format_path(partial, "%s", path);
    for (char *slash = strchr(partial + 1, '/');; slash = strchr(slash + 1, '/')) {
        if (slash != NULL) {
            *slash = '\0';
        }
        if (mkdir(partial, mode) != 0 && errno != EEXIST) {
            fail(partial);
        }
        if (slash == NULL) {
            return;
        }
        *slash = '/';
    }
}

/* A fresh, empty tmpfs at NAME in the new root. */
static void mount_fresh(const char *source, const char *name, const char *options) {
    char target[PATH_MAX];
    make_path(in_root(name, target), 0755);
    if (mount(source, target, "tmpfs", 0, options) != 0) {
        fail(target);
    }
}

static void write_text(const char *path, const char *text) {
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0 || write(fd, text, strlen(text)) != (ssize_t)strlen(text) || close(fd) != 0) {
        fail(path);
    }
}

/* Whether a private mount and IPC namespace can be made; sets *mapped when
 * it took a user namespace, in which only the caller's ids exist (as 0). */
static int enter_namespaces(int *mapped) {
    *mapped = 0;
    if (geteuid() == 0 && unshare(CLONE_NEWNS | CLONE_NEWIPC) == 0) {
        return 1;
    }
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWIPC) != 0) {
        return 0;
    }
    char map[64];
    write_text("/proc/self/setgroups", "deny");
    snprintf(map, sizeof map, "0 %u 1", (unsigned)uid);
    write_text("/proc/self/uid_map", map);
    snprintf(map, sizeof map, "0 %u 1", (unsigned)gid);
    write_text("/proc/self/gid_map", map);
    *mapped = 1;
    return 1;
}

/* The folder PART ("upper" or "work") of the layer over the host's /NAME. */
static const char *layer(const char *name, const char *part, char *path) {
    return format_path(path, "%s/%s/%s", kLayers, name, part);
}

/* A writable copy-on-write view of the host's /NAME, over what its upper
 * layer already holds. */
static void overlay(const char *name) {
    char upper[PATH_MAX], work[PATH_MAX], target[PATH_MAX], options[3 * PATH_MAX];
    make_path(layer(name, "upper", upper), 0755);
    make_path(layer(name, "work", work), 0755);
    make_path(in_root(name, target), 0755);
    snprintf(options, sizeof options, "lowerdir=/%s,upperdir=%s,workdir=%s", name, upper, work);
    if (mount("overlay", target, "overlay", 0, options) != 0) {
        fail(target);
    }
}

static int is_fresh(const char *name) {
    return strcmp(name, "tmp") == 0 || strcmp(name, "run") == 0 || strcmp(name, "mmc1") == 0;
}

/* Every entry of the host's / in the new root: links as links, the
 * controller's folders private, every other folder as it is. */
static void populate_root(void) {
    struct dirent **entries;
    int count = scandir("/", &entries, NULL, alphasort);
    if (count < 0) {
        fail("/");
    }
    for (int i = 0; i < count; ++i) {
        const char *name = entries[i]->d_name;
        char host[PATH_MAX], target[PATH_MAX], link[PATH_MAX];
        struct stat seen;
        format_path(host, "/%s", name);
        in_root(name, target);
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || lstat(host, &seen) != 0) {
            continue;
        }
        if (S_ISLNK(seen.st_mode)) {
            ssize_t length = readlink(host, link, sizeof link - 1);
            if (length < 0) {
                fail(host);
            }
            link[length] = '\0';
            if (symlink(link, target) != 0) {
                fail(target);
            }
        } else if (!S_ISDIR(seen.st_mode) || is_fresh(name)) {
            continue;
        } else if (strcmp(name, "etc") == 0 || strcmp(name, "usr") == 0 ||
                   strcmp(name, "var") == 0) {
            overlay(name);
        } else if (mkdir(target, 0755) != 0 ||
                   mount(host, target, NULL, MS_BIND | MS_REC, NULL) != 0) {
            fail(target);
        }
    }
    for (int i = 0; i < count; ++i) {
        free(entries[i]);
    }
    free(entries);
}

/* A gid for group novra: 0 where it is the only group mapped, otherwise
 * the first from 4242 that no other group of the host holds. */
static gid_t novra_gid(int mapped) {
    if (mapped) {
        return 0;
    }
    gid_t gid = kFirstNovraGid;
    for (const struct group *holder; (holder = getgrgid(gid)) != NULL; ++gid) {
        if (strcmp(holder->gr_name, "novra") == 0) {
            break;
        }
    }
    return gid;
}

/* The host's /etc/group with the one line for novra, into the layer over
 * /etc. */
static void write_novra_group(gid_t gid) {
    char upper[PATH_MAX], path[PATH_MAX], line[4096];
    make_path(layer("etc", "upper", upper), 0755);
    FILE *out = fopen(format_path(path, "%s/group", upper), "wxe");
    if (out == NULL) {
        fail(path);
    }
    FILE *in = fopen("/etc/group", "re");
    struct stat seen = {.st_mode = 0644};
    int line_start = 1, dropping = 0;
    if (in != NULL) {
        fstat(fileno(in), &seen);
        /* A line longer than the buffer comes in pieces. */
        while (fgets(line, sizeof line, in) != NULL) {
            if (line_start) {
                dropping = strncmp(line, "novra:", 6) == 0;
            }
            if (!dropping) {
                fputs(line, out);
            }
            size_t length = strlen(line);
            line_start = length > 0 && line[length - 1] == '\n';
        }
        fclose(in);
    }
    fprintf(out, "%snovra:x:%u:\n", line_start || dropping ? "" : "\n", (unsigned)gid);
    /* In a user namespace the host's owner may not be mapped: left as made. */
    (void)fchown(fileno(out), seen.st_uid, seen.st_gid);
    if (fchmod(fileno(out), seen.st_mode & 07777) != 0 || fclose(out) != 0) {
        fail(path);
    }
}

static void copy_file(const char *from, const char *to) {
    char buffer[65536];
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        fail(from);
    }
    int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if (out < 0) {
        fail(to);
    }
    for (;;) {
        ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            fail(from);
        }
        if (got == 0) {
            break;
        }
        for (ssize_t written = 0; written < got;) {
            ssize_t now = write(out, buffer + written, (size_t)(got - written));
            if (now < 0 && errno != EINTR) {
                fail(to);
            }
            written += now > 0 ? now : 0;
        }
    }
    if (close(out) != 0) {
        fail(to);
    }
    close(in);
}

/* DIR at its place in the new root, where a fresh folder would hide it. */
static void keep(const char *dir) {
    static const char *const kHidden[] = {"/tmp/", "/run/", "/mmc1/"};
    for (size_t i = 0; i < sizeof kHidden / sizeof kHidden[0]; ++i) {
        if (strncmp(dir, kHidden[i], strlen(kHidden[i])) == 0) {
            char target[PATH_MAX];
            make_path(in_root(dir, target), 0755);
            if (mount(dir, target, NULL, MS_BIND | MS_REC, NULL) != 0) {
                fail(target);
            }
            return;
        }
    }
}

static void build_root(const struct options *options, const char *workdir, int mapped) {
    char upper[PATH_MAX], path[PATH_MAX];
    /* The root is built in a tmpfs over /dev/shm, which hides the host's
     * /dev/shm in this namespace only. */
    if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0) {
        fail("private mounts");
    }
    if (mount("tbx-sandbox", "/dev/shm", "tmpfs", 0, "mode=0755") != 0) {
        fail("/dev/shm");
    }
    /* A mount of its own, so that a sandbox inside can make its mounts
     * private in turn. */
    make_path(kRoot, 0755);
    if (mount(kRoot, kRoot, NULL, MS_BIND, NULL) != 0) {
        fail(kRoot);
    }
    /* The sandbox's own files go into the layers before they are mounted:
     * in a user namespace the host's folders below them are not writable. */
    gid_t gid = novra_gid(mapped);
    write_novra_group(gid);
    make_path(format_path(path, "%s/lib", layer("usr", "upper", upper)), 0755);
    copy_file(options->library, format_path(path, "%s/lib/libtamblirox.so.1", upper));
    populate_root();

    mount_fresh("tbx-tmp", "tmp", "mode=1777");
    mount_fresh("tbx-run", "run", "mode=0755");
    mount_fresh("tbx-mmc1", "mmc1", "mode=0755");
    mount_fresh("tbx-shm", "dev/shm", "mode=1777");
    struct stat seen;
    if (lstat("/var/run", &seen) == 0 && !S_ISLNK(seen.st_mode)) {
        mount_fresh("tbx-varrun", "var/run", "mode=0755");
    }
    make_path(in_root("run/lock", path), 0755);
    make_path(in_root("run/novra", path), 0770);
    if (chown(path, 0, gid) != 0 || chmod(path, 0770) != 0) {
        fail(path);
    }

    for (int i = 0; i < options->kept_count; ++i) {
        keep(options->kept[i]);
    }
    keep(workdir);
}

static void usage(void) {
    fputs(kUsage, stderr);
    exit(2);
}

static void parse_options(int argc, char **argv, struct options *options) {
    static const char *const kDefaultKept[] = {TBX_SANDBOX_KEPT_DIRS};
    *options = (struct options){.library = TBX_SANDBOX_LIBRARY};
    for (size_t i = 0; i < sizeof kDefaultKept / sizeof kDefaultKept[0]; ++i) {
        options->kept[options->kept_count++] = kDefaultKept[i];
    }
    int next = 1;
    while (next < argc && strncmp(argv[next], "--", 2) == 0) {
        const char *option = argv[next++];
        if (strcmp(option, "--") == 0) {
            break;
        }
        if (next >= argc) {
            usage();
        }
        const char *value = argv[next++];
        char *end = NULL;
        if (strcmp(option, "--library") == 0) {
            options->library = value;
        } else if (strcmp(option, "--keep") == 0 && value[0] == '/' &&
                   options->kept_count < kMaxKept) {
            options->kept[options->kept_count++] = value;
        } else if (strcmp(option, "--time-limit") == 0) {
            options->time_limit = strtol(value, &end, 10);
            if (options->time_limit <= 0 || *end != '\0') {
                usage();
            }
        } else {
            usage();
        }
    }
    if (next >= argc) {
        usage();
    }
    options->command = argv + next;
}

static double now(void) {
    struct timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return (double)time.tv_sec + (double)time.tv_nsec / 1e9;
}

/* The terminal, when the sandbox runs in its foreground: the command's
 * group takes it over, so that an interactive shell in the sandbox can read. */
static int foreground_terminal(void) {
    return isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp() ? STDIN_FILENO : -1;
}

static void hand_terminal(int terminal, pid_t group) {
    if (terminal < 0) {
        return;
    }
    sigset_t stop, saved;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTTOU);
    sigprocmask(SIG_BLOCK, &stop, &saved);
    (void)tcsetpgrp(terminal, group);
    sigprocmask(SIG_SETMASK, &saved, NULL);
}

static void exec_command(char **command, const char *workdir, const sigset_t *mask, int terminal,
                         pid_t sandbox) {
    /* Ended with the sandbox, also when that is killed outright. */
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != sandbox) {
        _exit(kSetupFailed);
    }
    setpgid(0, 0);
    hand_terminal(terminal, getpid());
    sigprocmask(SIG_SETMASK, mask, NULL);
    if (chroot(kRoot) != 0 || chdir(workdir) != 0) {
        fprintf(stderr, "%s: %s: %s\n", kName, workdir, strerror(errno));
        _exit(kSetupFailed);
    }
    execvp(command[0], command);
    fprintf(stderr, "%s: %s: %s\n", kName, command[0], strerror(errno));
    _exit(errno == ENOENT ? 127 : 126);
}

/* Ends the sandbox as the command ended: its status, or its signal. */
static void end_as(int status) {
    if (WIFEXITED(status)) {
        exit(WEXITSTATUS(status));
    }
    int signal_number = WTERMSIG(status);
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core); /* the command has dumped its own */
    signal(signal_number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal_number);
    sigprocmask(SIG_UNBLOCK, &only, NULL);
    raise(signal_number);
    exit(128 + signal_number);
}

/* Runs the command in its own process group; signals meant for the sandbox
 * go to that group. Once the command has ended (seen, not yet reaped, so
 * that its group's number cannot be taken), the rest of its group is ended. */
static void run(const struct options *options, const char *workdir) {
    static const int kForwarded[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    sigset_t waited, saved;
    sigemptyset(&waited);
    sigaddset(&waited, SIGCHLD);
    for (size_t i = 0; i < sizeof kForwarded / sizeof kForwarded[0]; ++i) {
        sigaddset(&waited, kForwarded[i]);
    }
    sigprocmask(SIG_BLOCK, &waited, &saved);
    int terminal = foreground_terminal();
    double deadline = now() + (double)options->time_limit;

    pid_t sandbox = getpid();
    pid_t child = fork();
    if (child < 0) {
        fail("fork");
    }
    if (child == 0) {
        exec_command(options->command, workdir, &saved, terminal, sandbox);
    }
    setpgid(child, child);

    int timed_out = 0;
    for (;;) {
        siginfo_t ended = {0};
        if (waitid(P_PID, (id_t)child, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            ended.si_pid == child) {
            break;
        }
        int caught;
        if (options->time_limit > 0) {
            double left = deadline - now();
            if (left <= 0) {
                timed_out = 1;
                break;
            }
            struct timespec pause = {(time_t)left, (long)((left - (double)(time_t)left) * 1e9)};
            caught = sigtimedwait(&waited, NULL, &pause);
        } else {
            caught = sigwaitinfo(&waited, NULL);
        }
        if (caught > 0 && caught != SIGCHLD) {
            kill(-child, caught);
        }
    }
    kill(-child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    hand_terminal(terminal, getpgrp());
    if (timed_out) {
        fprintf(stderr, "%s: %s: ended after its time limit of %ld s\n", kName, options->command[0],
                options->time_limit);
        exit(kTimedOut);
    }
    end_as(status);
}

int main(int argc, char **argv) {
    struct options options;
    parse_options(argc, argv, &options);
    char workdir[PATH_MAX];
    if (getcwd(workdir, sizeof workdir) == NULL) {
        fail("current folder");
    }
    int mapped = 0;
    if (!enter_namespaces(&mapped)) {
        fprintf(stderr,
                "%s: cannot create a private mount and IPC namespace.\n"
                "%s: run as root, or enable unprivileged user namespaces\n"
                "%s: (sysctl kernel.unprivileged_userns_clone=1, "
                "user.max_user_namespaces > 0).\n",
                kName, kName, kName);
        return 2;
    }
    build_root(&options, workdir, mapped);
    run(&options, workdir);
    return 0;
}
/* NOLINTEND(concurrency-mt-unsafe) */
