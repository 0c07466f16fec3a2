/*
 * example_app.c - an application on the controller, written against the
 * library's public header and the interface of the protocol it uses. It
 * walks through the library's main uses, one numbered step each:
 *
 *   1. look the Counter protocol up by GUID, use its instance, release it;
 *   2. send the protocol's library passthrough commands;
 *   3. open a storage session, list the partitions, ask the power state;
 *   4. write and read back a file in an NVX0 partition, looking at the
 *      access table while the file is open and after;
 *   5. the same in a partition that the storage service mounts;
 *   6. write a request packet as a transfer file and read a response back.
 *
 * Each check prints "ok" or "FAILED" (report.h), followed by the debug log
 * lines of its calls when EXAMPLE_APP_LOG names the debug log's file; the
 * exit status is 0 only when every check held. Arguments, when given, are a
 * command to run while the NVX0 file is open (for example:
 * tamblirox-inspect grants), to look at the grant from another process.
 *
 * It expects a controller, or the sandbox that scripts/demo sets up: the
 * Counter protocol's library named in /etc/uefi_guid_map and the partitions
 * NVX025 and LOG01.
 */
#include "counter_protocol.h"
#include "report.h"
#include "tamblirox.h"

#include <grp.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

static const wchar_t kNvxLabel[] = L"NVX025";    /* arbitrated by the library itself */
static const wchar_t kServiceLabel[] = L"LOG01"; /* mounted by the storage service */

static const char kMapFile[] = "/etc/uefi_guid_map";

/* The Counter protocol's instance with one reference counted for us, which
 * the caller gives back with freeProtocolInstance; null on failure. */
static CounterProtocol *look_up_counter(void) {
    const GUID guid = COUNTER_PROTOCOL_GUID;
    uint32_t count, i;
    void **instances;
    CounterProtocol *counter;
    int32_t result = getProtocolInstanceByGuid(&guid, &count, &instances);

    check(result == 0 && count == 1, "getProtocolInstanceByGuid: %s, %u instance(s)",
          registry_text(result), count);
    if (result != 0) {
        return NULL;
    }
    counter = instances[0];
    for (i = 1; i < count; i++) {
        freeProtocolInstance(instances[i]);
    }
    free(instances); /* the array is ours, the instances belong to their library */
    return counter;
}

/* The section of the map file that carries guid, as the registry finds it:
 * the first section other than "Variables" whose "GUID" value reads as
 * guid. Its name belongs to the dictionary; null when none does. */
static const char *find_section(dictionary *map, const GUID *guid) {
    int32_t sections = quor_iniparser_getnsec(map), i;
    GUID found;

    for (i = 0; i < sections; i++) {
        const char *name = quor_iniparser_getsecname(map, i);
        const char *text = getEntryPointName(map, name, "GUID");

        if (strcmp(name, "Variables") != 0 && text != NULL &&
            memcmp(stringToGUID(&found, text), guid, sizeof found) == 0) {
            return name;
        }
    }
    return NULL;
}

/* The entry point name of section under key, or "-" when it names none. */
static const char *entry_point(dictionary *map, const char *section, const char *key) {
    const char *name = getEntryPointName(map, section, key);
    return name != NULL ? name : "-";
}

/* Steps a and b of a lookup that misses the database: the GUID, and the
 * map file's section that names its library. */
static void show_lookup_plan(const GUID *guid) {
    char *text = GUIDtoString(guid);
    dictionary *map = quor_iniparser_load(kMapFile);
    const char *section = map != NULL ? find_section(map, guid) : NULL;

    say("a. GUID: the Counter protocol is %s", text != NULL ? text : "(no memory)");
    free(text);
    say("   the protocol instance database has none of it yet, so the lookup reads %s", kMapFile);
    if (check(section != NULL, "b. map section: [%s] carries the GUID", section)) {
        say("   with INIT = %s, CLEAN = %s, REFRESH = %s, CMD = %s",
            entry_point(map, section, "INIT"), entry_point(map, section, "CLEAN"),
            entry_point(map, section, "REFRESH"), entry_point(map, section, "CMD"));
    }
    quor_iniparser_freedict(map);
}

static void step_protocol_lookup(void) {
    const GUID guid = COUNTER_PROTOCOL_GUID;
    CounterProtocol *counter;

    printf("\n1. Protocol lookup by GUID\n");
    show_lookup_plan(&guid);
    check(libDatabase == NULL, "c. library: none is loaded before the lookup");
    say("getProtocolInstanceByGuid: loads the section's library, runs its INIT entry point, "
        "hands out what INIT registered");
    counter = look_up_counter();
    if (counter == NULL) {
        return;
    }
    /* libDatabase is the library's own table; this program has one thread. */
    check(libDatabase != NULL && libDatabase->init != NULL && libDatabase->clean != NULL &&
              libDatabase->cmd != NULL && libDatabase->refresh == NULL,
          "c. library: the registry loaded %s with INIT, CLEAN and CMD, no REFRESH",
          libDatabase != NULL ? libDatabase->path : "nothing");
    check(getRefCount(counter) == 1,
          "d. INIT: CounterInit registered the instance; it counts one reference: ours");
    counter->Reset(counter);
    counter->Add(counter, 5);
    counter->Add(counter, 2);
    check(counter->Get(counter) == 7, "Reset, Add 5, Add 2: Get gives %u", counter->Get(counter));
    freeProtocolInstance(counter);
    check(getRefCount(counter) == 0,
          "freeProtocolInstance: the last reference is back, the registry let the instance go");
}

static void step_passthrough(void) {
    const GUID guid = COUNTER_PROTOCOL_GUID;
    CounterProtocol *counter;
    uint32_t status;

    printf("\n2. Passthrough commands to the protocol's library\n");
    status = sendCommandByGuid(&guid, COUNTER_COMMAND_ADD, 3, 0, 0, 0);
    check(status == EFI_SUCCESS, "sendCommandByGuid(add 3): %s", status_text(status));
    status = sendCommandByGuid(&guid, 99, 0, 0, 0, 0);
    check(status == EFI_UNSUPPORTED, "sendCommandByGuid(command 99): %s, the command's own answer",
          status_text(status));
    counter = look_up_counter();
    if (counter == NULL) {
        return;
    }
    check(counter->Get(counter) == 10, "a new lookup runs INIT again; the counter holds %u",
          counter->Get(counter));
    freeProtocolInstance(counter);
}

static void step_storage_session(void) {
    uint16_t session = 0;
    uint8_t count = 0, i;
    PartitionRecord *partitions, record;
    uint32_t power = 0, result;

    printf("\n3. Storage session, partition catalogue, power state\n");
    check(CheckNovraStatus() == 0, "CheckNovraStatus: 0, the storage may be used");
    result = startNOVRASession(&session);
    if (!check(result == 0, "startNOVRASession: %u (in use), session handle 0x%04x", result,
               session)) {
        return;
    }
    result = getAllNOVRAPartitions(&count, &partitions);
    if (check(result == 0 && count > 0, "getAllNOVRAPartitions: %u, %u partitions", result,
              count)) {
        printf("      %-5s  %-7s  %12s  %s\n", "INDEX", "LABEL", "SIZE (BYTES)", "ATTRIBUTE");
        for (i = 0; i < count; i++) {
            printf("      %-5u  %-7ls  %12llu  0x%02x\n", partitions[i].index, partitions[i].label,
                   (unsigned long long)partitions[i].size, partitions[i].attribute);
        }
    }
    if (result == 0) {
        free(partitions); /* only a successful listing hands a block over */
    }
    check(getNOVRAPartitionByName(kNvxLabel, &record) == 0 &&
              getNOVRAPartitionByName(kServiceLabel, &record) == 0,
          "getNOVRAPartitionByName finds %ls and %ls", kNvxLabel, kServiceLabel);
    result = GetSystemPowerState(0, &power);
    check(result == 0, "GetSystemPowerState: %u, power state %u", result, power);
    result = endNOVRASession();
    check(result == 0, "endNOVRASession: %u, the keep-alive thread has ended", result);
}

/* Prints the grants in force on the controller and checks their number. */
static void show_access_table(uint32_t expected) {
    AccessControlEntry *entries = NULL;
    uint32_t count = 0, i;
    int32_t result = GetMountedPartitions(&entries, &count);

    check(result == 0 && count == expected, "GetMountedPartitions: %d (success), %u grant(s)",
          result, count);
    if (result == 0 && count > 0) {
        printf("      %-7s  %-14s  %-10s  %s\n", "LABEL", "MOUNT POINT", "ACCESS", "COUNT");
    }
    for (i = 0; result == 0 && i < count; i++) {
        printf("      %-7s  %-14s  %-10s  %u\n", entries[i].partitionLabel, entries[i].mountPoint,
               entries[i].accessType == 1 ? "read-write" : "read-only", entries[i].refCount);
    }
    free(entries);
}

/* Runs argv from PATH as another process and checks that it succeeds. */
static void run_command(char **argv) {
    const char *name = strrchr(argv[0], '/');
    pid_t child;
    int status = -1;

    printf("   from another process, %s:\n", name != NULL ? name + 1 : argv[0]);
    fflush(stdout);
    if (posix_spawnp(&child, argv[0], NULL, NULL, argv, environ) != 0 ||
        waitpid(child, &status, 0) != child) {
        status = -1;
    }
    check(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0, "%s exited with 0",
          name != NULL ? name + 1 : argv[0]);
}

static void write_and_read_back(const wchar_t *label, uint32_t grants_while_open,
                                char **while_open) {
    static const wchar_t path[] = L"example.txt";
    static const char text[] = "written by the example application\n";
    char line[64] = "";
    FILE *file;
    uint32_t status = novra_fopen_1(label, path, "w", &file);

    if (!check(status == EFI_SUCCESS, "novra_fopen_1(%ls, %ls, \"w\"): %s", label, path,
               status_text(status))) {
        return;
    }
    check(fputs(text, file) >= 0, "wrote a line");
    printf("   while the file is open (this process is pid %ld):\n", (long)getpid());
    show_access_table(grants_while_open);
    if (while_open != NULL) {
        run_command(while_open);
    }
    /* The third argument is reserved: any pointer but null. */
    status = novra_fclose_1(label, file, file);
    check(status == 0, "novra_fclose_1: %s, the partition is given back", status_text(status));
    printf("   after closing it:\n");
    show_access_table(0);

    status = novra_fopen_1(label, path, "r", &file);
    if (!check(status == EFI_SUCCESS, "novra_fopen_1(%ls, %ls, \"r\"): %s", label, path,
               status_text(status))) {
        return;
    }
    check(fgets(line, sizeof line, file) != NULL && strcmp(line, text) == 0,
          "read the same line back");
    status = novra_fclose_1(label, file, file);
    check(status == 0, "novra_fclose_1: %s", status_text(status));
}

/* The header both sides of a request agree on; its size is not sent. */
typedef struct ExampleHeader {
    uint32_t opcode;
    uint32_t tag;
} ExampleHeader;

/* The storage service's side, which the sandbox has no process for: it
 * reads a request (removing its transfer file) and answers with a packet
 * in the same format. Null when the request cannot be read. */
static uint8_t *serve_request(const uint8_t *request, uint32_t *response_length) {
    static const char answer[] = "done";
    ExampleHeader header;
    uint8_t *body = NULL, *response = NULL;
    uint32_t body_length = 0;

    if (ReadNVXRespPkt(request, 0, sizeof header, &header, &body_length, &body) != 0) {
        return NULL;
    }
    check(body_length == 4096, "the service's side reads the request's %u body bytes", body_length);
    header.opcode |= 0x80u;
    CreateNVXReqPkt(&response, response_length, sizeof header, &header, sizeof answer, answer);
    free(body);
    return response;
}

static void step_transfer_packets(void) {
    static uint8_t body[4096];
    const ExampleHeader request_header = {0x10, 42};
    ExampleHeader header = {0, 0};
    const struct group *novra = getgrnam("novra");
    uint8_t *packet = NULL, *reply = NULL;
    uint32_t length = 0, reply_length = 0;
    int32_t result;
    const char *path;
    struct stat info;

    printf("\n6. Transfer packets\n");
    memset(body, 0xA5, sizeof body);
    if (!check(CreateNVXReqPkt(&packet, &length, sizeof request_header, &request_header,
                               sizeof body, body) == 0,
               "CreateNVXReqPkt: a request of %u header and %u body bytes",
               (unsigned)sizeof request_header, (unsigned)sizeof body)) {
        return;
    }
    path = (const char *)packet + 4; /* 2048 bytes or more: the packet names a file */
    check(stat(path, &info) == 0 && (info.st_mode & 0777) == 0660 &&
              (novra == NULL || info.st_gid == novra->gr_gid),
          "the %u-byte packet names the transfer file %s (mode 0660, group novra)", length, path);
    reply = serve_request(packet, &reply_length);
    check(reply != NULL && stat(path, &info) != 0, "the request's transfer file is gone");
    free(packet);
    if (reply == NULL) {
        return;
    }
    packet = NULL;
    length = 0;
    result = ReadNVXRespPkt(reply, 0, sizeof header, &header, &length, &packet);
    check(result == 0 && header.opcode == 0x90 && header.tag == 42 && length == 5 &&
              strcmp((const char *)packet, "done") == 0,
          "ReadNVXRespPkt: %d, the answer to request %u, inline in its %u-byte packet: \"%s\"",
          result, header.tag, reply_length, result == 0 ? (const char *)packet : "");
    free(packet);
    free(reply);
}

int main(int argc, char **argv) {
    char **while_open = argc > 1 ? argv + 1 : NULL;

    initLinuxEfiLib();
    step_protocol_lookup();
    step_passthrough();
    step_storage_session();
    printf("\n4. A file in %ls, a partition the library's access control arbitrates\n", kNvxLabel);
    write_and_read_back(kNvxLabel, 1, while_open);
    printf("\n5. A file in %ls, a partition the storage service mounts (no grant)\n",
           kServiceLabel);
    write_and_read_back(kServiceLabel, 0, NULL);
    step_transfer_packets();

    printf("\nTear-down\n");
    check(cleanupLinuxEfiLib() == 0,
          "cleanupLinuxEfiLib: 0 (success), no instance left, registry torn down");
    if (failed_checks() != 0) {
        printf("\n%d check(s) FAILED\n", failed_checks());
        return 1;
    }
    printf("\nEvery step gave the expected result.\n");
    return 0;
}
