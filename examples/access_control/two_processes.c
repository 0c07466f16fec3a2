/*
 * two_processes.c - the access control of NVX0 partitions between two
 * processes: read-only grants are shared, a read-write grant excludes every
 * other grant, and a partition given back can be granted again.
 *
 * The program forks; the two processes take turns (passed through pipes),
 * each printing what it asked for and what it got. Exits 0 when every
 * answer was the expected one. It needs a controller (or the sandbox): the
 * library at /usr/lib/libtamblirox.so.1, /mmc1, and a member of the group
 * "novra" (or root).
 */
#include <tamblirox.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

static const char kLabel[] = "nvx025";

static int failures;

/* Asks for a grant, prints the answer; counts an unexpected one. */
static void grant(const char *who, uint32_t type, int expect_granted) {
    char *root = GetCompAccess(kLabel, NULL, type); /* a new root path, or null */

    printf("%-7s %s grant of %s: %s\n", who, type == 1 ? "read-write" : "read-only ", kLabel,
           root != NULL ? root : "refused");
    failures += (root != NULL) != expect_granted;
    free(root);
}

static void give_back(const char *who) {
    int32_t result = ReleaseCompAccess(kLabel, NULL); /* 0 given back */

    printf("%-7s gives its grant back: %s\n", who, result == 0 ? "done" : "FAILED");
    failures += result != 0;
}

/* Prints the table of grants in force, as every process sees it. */
static void show_table(const char *who, uint32_t expected_count) {
    AccessControlEntry *entries = NULL;
    uint32_t count = 0, i;

    if (GetMountedPartitions(&entries, &count) != 0) {
        printf("%-7s cannot read the table\n", who);
        failures++;
        return;
    }
    printf("%-7s sees %u entries in the table\n", who, count);
    for (i = 0; i < count; i++) {
        printf("          %s %s, %u grants\n", entries[i].partitionLabel,
               entries[i].accessType == 1 ? "read-write" : "read-only", entries[i].refCount);
    }
    failures += count != expected_count;
    free(entries); /* the caller's; null when there is none */
}

/* Lets the other process run until it passes the turn back. */
static void pass_turn(int to_other, int from_other) {
    char token = 't';

    fflush(stdout);
    if (write(to_other, &token, 1) != 1 || read(from_other, &token, 1) != 1) {
        exit(1);
    }
}

static void first(int to_second, int from_second) {
    grant("first", 0, 1);
    pass_turn(to_second, from_second);

    give_back("first");
    grant("first", 1, 1);
    pass_turn(to_second, from_second);

    give_back("first");
    pass_turn(to_second, from_second);
    show_table("first", 0);
}

static void second(int to_first, int from_first) {
    char token;

    if (read(from_first, &token, 1) != 1) {
        exit(1);
    }
    grant("second", 0, 1); /* read-only grants are shared */
    show_table("second", 1);
    grant("second", 1, 0); /* read-write excludes them */
    give_back("second");
    pass_turn(to_first, from_first);

    grant("second", 0, 0); /* the first holds it read-write */
    grant("second", 1, 0);
    pass_turn(to_first, from_first);

    grant("second", 1, 1); /* given back: free for anyone */
    give_back("second");
    fflush(stdout);
    if (write(to_first, &token, 1) != 1) {
        exit(1);
    }
}

int main(void) {
    int to_second[2], to_first[2], status;
    pid_t child;

    if (pipe(to_second) != 0 || pipe(to_first) != 0) {
        return 1;
    }
    fflush(stdout);
    child = fork();
    if (child < 0) {
        return 1;
    }
    if (child == 0) {
        second(to_first[1], to_second[0]);
        _exit(failures == 0 ? 0 : 1);
    }
    first(to_second[1], to_first[0]);
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        failures++;
    }
    printf(failures == 0 ? "every answer was the expected one\n" : "some answers were wrong\n");
    return failures == 0 ? 0 : 1;
}
