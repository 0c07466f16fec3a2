/*
 * tamblirox.h - the public interface of libtamblirox.so.1.
 *
 * libtamblirox lets programs written against the UEFI model (services are
 * protocols named by GUIDs) run as Linux processes, and gives them access to
 * the controller's managed storage partitions.
 *
 * Rules that hold for every declaration below:
 *
 * Results, per family:
 *   - registry (library state, library table, instance database, lookup):
 *     0 success, -1 failure, -2 registry not initialised;
 *   - passthrough dispatch and partition file operations: UEFI status values
 *     (0 success, or one of the EFI_* values below, high bit set);
 *   - storage session: 0 in use, 1 refused by the service, 2 storage not
 *     accessible;
 *   - component access control: 0 success / 1 failure, or a pointer that is
 *     null on failure.
 *   Out-parameters are not written on failure unless a declaration says so.
 *
 * Memory: every string, array or list a call returns comes from malloc and
 * is released by the caller with free. Texts returned by INI queries (and by
 * getEntryPointName) belong to their dictionary and live until the entry
 * changes or the dictionary is released. The library table and the protocol
 * instance database belong to the library.
 *
 * Threads: every call may be made from any thread once initLinuxEfiLib has
 * run, except initLinuxEfiLib and cleanupLinuxEfiLib themselves, which the
 * process calls from one thread while nothing else uses the registry.
 * No call is a cancellation point: each runs with cancellation disabled and
 * restores the caller's state on return, so a pthread_cancel that comes
 * while a call waits takes effect at the caller's next cancellation point,
 * after the call has finished its work.
 *
 * Fixed controller paths: the GUID map file "/etc/uefi_guid_map"; partition
 * roots "/mmc1/<label>" and lock files "/mmc1/<label>.img.lck"; transfer
 * files "/var/run/novra/NVX_data_xfer.XXXXXX"; the named semaphore
 * "/novraAccessSharedMemSempahore"; the System V segment keyed by ftok on
 * "/usr/lib/libtamblirox.so.1".
 *
 * Wide text (wchar_t) is 32 bits on the controller; 16-bit text is uint16_t.
 */
#ifndef TAMBLIROX_H
#define TAMBLIROX_H

#include <dirent.h>
#include <pthread.h>
#include <semaphore.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Everything declared here is the library's interface, also when the
 * library itself is built with hidden visibility. */
#pragma GCC visibility push(default)

/* ---- Version ----------------------------------------------------------- */

/* The version of this header, set when the library is built; the build
 * writes the numbers in. getTambliroxVersion gives the version of the
 * library actually loaded, which may be newer than the header a program was
 * built with (same major version: same interface, additions only). */
#define TAMBLIROX_VERSION_MAJOR @PROJECT_VERSION_MAJOR@
#define TAMBLIROX_VERSION_MINOR @PROJECT_VERSION_MINOR@
#define TAMBLIROX_VERSION_PATCH @PROJECT_VERSION_PATCH@
#define TAMBLIROX_VERSION_STRING "@PROJECT_VERSION@"

/* The loaded library's version, "MAJOR.MINOR.PATCH"; static text, never
 * null, not to be freed. */
const char *getTambliroxVersion(void);

/* ---- UEFI status values ------------------------------------------------ */

#define EFI_SUCCESS 0x00000000u
#define EFI_INVALID_PARAMETER 0x80000002u
#define EFI_UNSUPPORTED 0x80000003u
#define EFI_DEVICE_ERROR 0x80000007u
#define EFI_OUT_OF_RESOURCES 0x80000009u
#define EFI_NOT_FOUND 0x8000000Eu
#define EFI_ACCESS_DENIED 0x8000000Fu
#define EFI_ABORTED 0x80000015u

/* ---- GUIDs ------------------------------------------------------------- */

/* A protocol identifier in the UEFI layout, fields in host byte order. */
typedef struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;

/* Fills *out from text such as "{0x00000001, 0x0002, ..., 0x0b}" and returns
 * out; text that cannot be read gives the all-zero GUID. out is required. */
GUID *stringToGUID(GUID *out, const char *text);
/* New 76-character text form of *guid (80-byte malloc buffer, caller frees);
 * null when guid is null or memory runs out. */
char *GUIDtoString(const GUID *guid);

/* ---- Registry records -------------------------------------------------- */

typedef int32_t (*LibraryInitEntry)(void);
typedef void (*LibraryCleanEntry)(void);
typedef int32_t (*LibraryRefreshEntry)(void);
typedef int32_t (*LibraryCommandEntry)(uint32_t arg1, uint32_t arg2, uint32_t arg3, uint32_t arg4,
                                       uint32_t arg5);

/* One opened protocol library, linked in load order from libDatabase. */
typedef struct LibraryRecord {
    char *path; /* the table's key, compared byte for byte */
    void *dlHandle;
    LibraryInitEntry init;       /* always set */
    LibraryCleanEntry clean;     /* may be null */
    LibraryRefreshEntry refresh; /* may be null */
    LibraryCommandEntry cmd;     /* may be null */
    struct LibraryRecord *next;
    struct LibraryRecord *prev;
} LibraryRecord;

typedef void (*ProtocolReleaseFunction)(void);
typedef void (*ProtocolCleanupCallback)(void *instance);

/* One registered protocol instance, linked in registration order from
 * handleDatabase. Copies handed out have next == null. */
typedef struct ProtocolInstanceRecord {
    GUID guid;
    void *instance;
    uint32_t refCount;
    ProtocolReleaseFunction releaseFunction; /* owner group key */
    ProtocolCleanupCallback cleanupCallback; /* may be null */
    struct ProtocolInstanceRecord *next;
} ProtocolInstanceRecord;

/* ---- Registry state ---------------------------------------------------- */

extern uint8_t inited;                         /* 1 while the registry is initialised */
extern ProtocolInstanceRecord *handleDatabase; /* first instance, or null */
extern sem_t handleDatabaseLock;
extern LibraryRecord *libDatabase; /* first library, or null */
extern sem_t libDatabaseLock;
extern sem_t handleSessionLock;

/* Creates the registry's locks; a second call changes nothing. */
void initLinuxEfiLib(void);
/* 0 torn down (every CLEAN entry point called, libraries stay open and
 * listed; then an open storage session is ended, whatever its use count,
 * and a later endNOVRASession returns 1 at once); -1 instances remain
 * (nothing changed); -2 not initialised. */
int32_t cleanupLinuxEfiLib(void);
/* Calls every loaded library's CLEAN entry point in load order. */
void cleanup_all_libs(void);

/* ---- Loaded-library table ---------------------------------------------- */

/* 0 with the (possibly existing) record at *out; -1 on failure, also before
 * initLinuxEfiLib. path, initName and out are required. */
int32_t loadLibrary(const char *path, const char *initName, const char *cleanName,
                    const char *refreshName, const char *cmdName, LibraryRecord **out);
/* Runs CLEAN and closes the library named by path or record: 1 closed, 0 no
 * match (or not initialised), 255 both arguments null. While a lookup or a
 * passthrough of another thread is inside one of its entry points, the
 * record leaves the table at once but the library is closed when that entry
 * point returns. */
uint32_t unloadLibrary(const char *path, LibraryRecord *record);

/* ---- Protocol instance database ---------------------------------------- */

/* 0 (record address at *record when given), -1 out of memory, -2. */
int32_t addProtocolInstanceToDB(const GUID *guid, void *instance,
                                ProtocolReleaseFunction releaseFunction,
                                ProtocolInstanceRecord **record);
/* 0 with a malloc'd array of *count copies (caller frees), each counting one
 * reference; -1 (with *copies null, *count 0) on no match or failure; -2.
 * Instances that a lookup's INIT or REFRESH registers are left out in other
 * threads until that lookup is done (see getProtocolInstanceByGuid). */
int32_t getHandlesFromDatabase(const GUID *guid, uint32_t *count, ProtocolInstanceRecord **copies);
/* 0 (also when nothing matches); -2. */
int32_t incrementRefCount(void *instance);
/* refCount of the instance's first record, 0 when none; -2. */
int32_t getRefCount(void *instance);
/* Gives one reference back; the owner's release function runs when its last
 * referenced instance goes. 0; -2. */
int32_t freeProtocolInstance(void *instance);
/* Removes the instance at once, calling its cleanup callback. 0; -2. */
int32_t destroyProtocolInstance(void *instance);
/* 0; -1 null argument or unknown instance; -2 not initialised or empty. */
int32_t registerCleanupCallback(void *instance, ProtocolCleanupCallback callback);

/* ---- Protocol lookup and passthrough ----------------------------------- */

/* 0 with a malloc'd array of *count instance pointers (caller frees), each
 * with one reference counted; -1 on failure with *count 0, *instances null.
 * A database hit touches neither the map file nor the library table. A
 * miss loads the protocol's library and runs INIT, one thread at a time per
 * GUID: others wait and are answered from the database. What INIT
 * registers reaches other threads only once the lookup is done (a failed
 * INIT's unload has removed it first). A lookup that could only wait for
 * ever (the protocol's load is in progress further out in its own thread,
 * or waits for this thread) fails at once with "Couldn't wait for protocol
 * %s: its load waits for this lookup!". */
int32_t getProtocolInstanceByGuid(const GUID *guid, uint32_t *count, void ***instances);
/* refreshFlag 0: as above. Otherwise runs REFRESH for a present protocol
 * (INIT for an absent one) before handing the instances out; a present
 * protocol whose library has no REFRESH entry point runs no entry point and
 * keeps its instances, which are handed out as by every refresh (a count of
 * 1 or more ends one higher, a count of 0 ends at 2). */
int32_t getProtocolInstanceByGuid2(const GUID *guid, uint32_t *count, void ***instances,
                                   uint32_t refreshFlag);
/* Calls CMD of every library of the GUID; the last CMD status, or
 * EFI_NOT_FOUND, EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES, EFI_UNSUPPORTED.
 * A library stays open while its CMD runs, whatever other threads unload. */
uint32_t sendCommandByGuid(const GUID *guid, uint32_t arg1, uint32_t arg2, uint32_t arg3,
                           uint32_t arg4, uint32_t arg5);

/* ---- INI reader and configuration variables ---------------------------- */

/* A string dictionary; keys are "section" or "section:key". Callers may read
 * the fields but change them only through the functions below. */
typedef struct dictionary {
    int32_t count;    /* occupied slots */
    int32_t capacity; /* slots */
    char **values;    /* value per slot; null: no value */
    char **keys;      /* key per slot; null: free slot */
    uint32_t *hashes; /* hash per slot; 0 in a free slot */
} dictionary;

/* New empty dictionary of at least 128 slots, or null. */
dictionary *quor_dictionary_new(int32_t capacity);
void quor_dictionary_del(dictionary *d); /* null allowed */
uint32_t quor_dictionary_hash(const char *key);
/* The entry's value (may be null), else def; d and key are required. */
const char *quor_dictionary_get(const dictionary *d, const char *key, const char *def);
/* Stores copies of key and value (value may be null): 0, or -1. */
int32_t quor_dictionary_set(dictionary *d, const char *key, const char *value);
void quor_dictionary_unset(dictionary *d, const char *key); /* d required */
void quor_dictionary_dump(const dictionary *d, FILE *out);

/* New dictionary of the file, or null (with a message on stderr). */
dictionary *quor_iniparser_load(const char *path);
void quor_iniparser_freedict(dictionary *d);                               /* null allowed */
int32_t quor_iniparser_getnsec(const dictionary *d);                       /* -1 for null */
const char *quor_iniparser_getsecname(const dictionary *d, int32_t index); /* or null */
const char *quor_iniparser_getstring(const dictionary *d, const char *key, const char *def);
int32_t quor_iniparser_getint(const dictionary *d, const char *key, int32_t notfound);
double quor_iniparser_getdouble(const dictionary *d, const char *key, double notfound);
int32_t quor_iniparser_getboolean(const dictionary *d, const char *key, int32_t notfound);
int32_t quor_iniparser_find_entry(const dictionary *d, const char *key);       /* 1 or 0 */
int32_t quor_iniparser_set(dictionary *d, const char *key, const char *value); /* 0 or -1 */
void quor_iniparser_unset(dictionary *d, const char *key);
void quor_iniparser_dump(const dictionary *d, FILE *out);
void quor_iniparser_dump_ini(const dictionary *d, FILE *out);

/* New copy of text without leading and trailing white space; the caller
 * frees it. Null for null text or when memory runs out. */
char *strstrip(const char *text);

/* Value of "[Variables]" name in /etc/uefi_guid_map as a new copy (caller
 * frees), or def itself when absent: compare the result with def. */
char *getIniString(const char *name, const char *def);
/* That value converted by strtoul with base; def when absent. */
uint32_t getIniU32(const char *name, uint32_t def, int32_t base);

/* Value stored under "section:key" in map (owned by map), or null. */
const char *getEntryPointName(dictionary *map, const char *section, const char *key);

/* ---- Storage session ---------------------------------------------------- */

extern int32_t sessionUseCount; /* users of the session in this process */
extern uint16_t handle;         /* open session's handle, 0 when none */
extern pthread_t renewThread;   /* the keep-alive thread */
extern uint8_t terminateThread;
extern uint8_t thread_start; /* 1 once the keep-alive thread runs */

/* 0 in use (*handleOut set when this call opened the session; may be null),
 * 1 refused by the service (also before initLinuxEfiLib), 2 storage not
 * accessible. */
uint32_t startNOVRASession(uint16_t *handleOut);
/* 0 while other users remain, else the service's end result. Before
 * initLinuxEfiLib (and after cleanupLinuxEfiLib, which ends an open
 * session) it returns 1 and touches nothing. A child made by fork starts
 * with no session; its parent's session and keep-alive thread go on. */
uint32_t endNOVRASession(void);
/* The keep-alive routine of the session thread; ends its thread. */
void renewSessionThread(void);
/* Access state 0..255 (0: storage usable), or -1 when the query failed. */
int32_t CheckNovraStatus(void);
/* The storage service's power state query, arguments and result passed
 * through unchanged. */
uint32_t GetSystemPowerState(uint32_t command, uint32_t *state);
/* The service's synchronisation time in seconds (0 when it cannot say). */
uint32_t getDBSyncTime(void);

/* ---- Partition catalogue ------------------------------------------------ */

/* One partition as the storage service reports it (56 bytes). */
typedef struct PartitionRecord {
    wchar_t label[7];
    uint8_t index; /* bit number 0..15 */
    uint64_t size; /* bytes */
    uint8_t attribute;
    uint8_t reserved[15];
} PartitionRecord;

/* 0 with *countOut records in a malloc'd block at *listOut (caller frees);
 * the service's nonzero low byte on failure; (uint32_t)-1 out of memory. */
uint32_t getAllNOVRAPartitions(uint8_t *countOut, PartitionRecord **listOut);
/* 0 record filled; (uint32_t)-2 not found; else the listing's code. */
uint32_t getNOVRAPartitionByIndex(uint32_t index, PartitionRecord *record);
uint32_t getNOVRAPartitionByName(const wchar_t *label, PartitionRecord *record);
/* The highest set bit of value as a one-bit value, 0 for 0. */
uint32_t findMSB(uint32_t value);

/* ---- Partition roots ---------------------------------------------------- */

/* New root path (caller frees) of a read-write grant or mount, or null
 * after 5 failed attempts 2 seconds apart. Labels beginning "NVX0" go to the
 * component access control, all others to the storage service. */
char *getNOVRAPartitionRoot(const wchar_t *label);
char *getNOVRAPartitionRootRO(const wchar_t *label); /* read-only form */
/* Gives a root back: the release's or unmount's result; (uint32_t)-1 when
 * nothing is granted or mounted. */
uint32_t umountNOVRAPartition(const wchar_t *label);
/* New copy of the mount point of a granted NVX0 partition, or null. */
char *findNOVRAPartition(const wchar_t *label);

/* ---- Partition file operations ------------------------------------------ */

/* One subdirectory of a listing; the caller frees name and node. */
typedef struct DirListNode {
    struct DirListNode *next;
    wchar_t *name; /* 4096-byte buffer */
} DirListNode;

/* The file operations' give-backs (the close calls', and those before a
 * call returns) release the partition even when the list of grants or
 * mounts cannot be had; umountNOVRAPartition then returns (uint32_t)-1. */

/* Paths are relative to the partition's root and resolved beneath it: a
 * symbolic link is followed only while it stays beneath the root (an
 * absolute one when its text begins with the root's path and "/"), a ".."
 * component is refused, and so is a path of more than 4095 bytes. */

/* 0 with the open stream at *streamOut (partition held until
 * novra_fclose_1); EFI_NOT_FOUND or EFI_ACCESS_DENIED, *streamOut null.
 * Only a regular file is opened: a FIFO, a device or a directory is refused
 * with EFI_NOT_FOUND at once, never waited for. */
uint32_t novra_fopen_1(const wchar_t *label, const wchar_t *path, const char *mode,
                       FILE **streamOut);
/* Closes the stream and gives the partition back, in every case; reserved
 * must not be null. EFI_DEVICE_ERROR when the close failed (what the stream
 * still buffered was not written, on a full partition say), otherwise the
 * give-back's result. */
uint32_t novra_fclose_1(const wchar_t *label, FILE *stream, void *reserved);
/* Creates (replacing a plain file) and opens a directory, or null. */
DIR *novra_mkdir_1(const wchar_t *label, const wchar_t *path);
/* Opens a directory (partition held until novra_close_dir_1), or null. */
DIR *novra_open_dir_1(const wchar_t *label, const wchar_t *path);
uint32_t novra_close_dir_1(const wchar_t *label, DIR *dir);
/* 0 with the root's subdirectories at *listOut (caller frees every node). */
uint32_t novra_GetDirList_1(const wchar_t *label, DirListNode **listOut);
/* Removes a file or directory tree: 0 when it is gone or never was,
 * EFI_ABORTED when something of it stays (a failed removal, a path leading
 * out, a file system mounted inside, which is left as it is). An empty path,
 * "/", "." and their like ("//", "./.") empty the WHOLE partition, keeping
 * its root. */
uint32_t novra_fdelete_1(const wchar_t *label, const wchar_t *path);
/* Removes entries below path whose names begin with filter (all for ""),
 * keeping directories; on the root's path ("", "/", ".") every matching file
 * of the partition. EFI_ABORTED when one stays. */
uint32_t novra_fdelete_with_filter(const wchar_t *label, const wchar_t *path,
                                   const wchar_t *filter);
char *novra_find_mount_1(const wchar_t *label); /* as findNOVRAPartition */
uint32_t novra_umount_1(const wchar_t *label);  /* as umountNOVRAPartition */

/* Size of an open stream in bytes, position unchanged; 0 on failure. */
uint32_t getSize(FILE *stream);
/* Removes path and everything below it, never following a symbolic link
 * and never entering another file system mounted below (it fails there):
 * 0, or -1 / the failing step's result. */
int32_t remove_force(const char *path);
/* Removes the entries below path whose names begin with filter; keeps
 * directories. 0, or -1 / the failing step's result. */
int32_t remove_force_with_filter(const char *path, const char *filter);

/* ---- Component access control ------------------------------------------- */

/* One grant of the access table shared by all processes (288 bytes). */
typedef struct AccessControlEntry {
    uint8_t reserved[208];
    char mountPoint[64];
    char partitionLabel[8];
    uint32_t accessType; /* 0 read-only, 1 read-write */
    uint32_t refCount;
} AccessControlEntry;

/* The shared access table (2884 bytes at the start of its segment). */
typedef struct AccessControlSharedMem {
    uint32_t partCount;
    AccessControlEntry entries[10];
} AccessControlSharedMem;

extern AccessControlSharedMem *gAccessControlSharedMem; /* null until attached */
extern sem_t *gAccessControlSharedMemSemaphore;         /* null until opened */

/* New root path "/mmc1/<label>" (caller frees) of a read-only (0) or
 * read-write (1) grant, or null when refused. */
char *GetCompAccess(const char *partitionLabel, const char *mountPoint, uint32_t AccessType);
/* 0 grant given back; 1 no grant of the label or failure. */
int32_t ReleaseCompAccess(const char *partitionLabel, const char *mountPoint);
/* 0 with a malloc'd copy of the grants (caller frees; null when none) and
 * their number; 1 on failure. */
int32_t GetMountedPartitions(AccessControlEntry **entries, uint32_t *count);
/* Logs the process, user and semaphore file; 0, or 1 on failure. */
int32_t printDebugInfo(void);

/* ---- Transfer packets ---------------------------------------------------- */

/* Open descriptor (0 or more) of a new transfer file whose path is stored at
 * *path_out (caller frees, also on failure); negative on failure. */
int32_t CreateNVXDataXferTmpFile(char **path_out);
/* 0 with a malloc'd packet (caller frees) and its length; -1 on failure,
 * also when hdr_size + body_size passes INT32_MAX (said on the debug log). */
int32_t CreateNVXReqPkt(uint8_t **pkt_out, uint32_t *pkt_len_out, uint32_t hdr_size,
                        const void *hdr, uint32_t body_size, const void *body);
/* 0 with the header copied to hdr_out and, where there is a body, a malloc'd
 * body at *body_out (caller frees); -1 on failure. */
int32_t ReadNVXRespPkt(const uint8_t *pkt, uint32_t unused, uint32_t hdr_size, void *hdr_out,
                       uint32_t *body_len_out, uint8_t **body_out);

/* ---- Platform commands and status word ----------------------------------- */

extern uint32_t gTEVStatus;

/* QWIL_DoIPMICmd's result for the same six arguments. */
uint32_t sendIPMICommand(uint8_t netfn, uint8_t cmd, const uint8_t *request, uint32_t request_len,
                         uint8_t *response, uint32_t *response_len);
/* 0 with 8 capability bytes in caps; -1 caps null; -2 IPMI failure. */
int32_t getComponentCapabilities(uint32_t component, uint8_t *caps);
uint32_t ReportTEVStatusToPop(uint32_t status); /* stores status, returns 1 */
uint32_t GetTEVReturnStatus(void);

/* ---- Conversions ---------------------------------------------------------- */

/* Decimal / hexadecimal number of 16-bit text; 0xFFFFFFFF on overflow. */
uint32_t utoi(const uint16_t *text);
uint32_t xtoi(const uint16_t *text);
/* New copies (caller frees), or null for null text or out of memory. */
char *unicodeToAscii(const wchar_t *text); /* low 8 bits of each unit */
uint16_t *asciiToUnicode16w(const char *text);
wchar_t *asciiToChar16(const char *text);

/* ---- Layout checks --------------------------------------------------------- */

/* Checked where the language has static assertions (C11, C++11); the
 * library itself is always built so. */
#if (defined(__cplusplus) && __cplusplus >= 201103L) ||                                            \
    (!defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#ifdef __cplusplus
#define TAMBLIROX_STATIC_ASSERT(expr, msg) static_assert(expr, msg)
#else
#define TAMBLIROX_STATIC_ASSERT(expr, msg) _Static_assert(expr, msg)
#endif
TAMBLIROX_STATIC_ASSERT(sizeof(wchar_t) == 4, "wide text is 32 bits");
TAMBLIROX_STATIC_ASSERT(sizeof(GUID) == 16, "GUID is 16 bytes");
TAMBLIROX_STATIC_ASSERT(sizeof(PartitionRecord) == 56, "PartitionRecord is 56 bytes");
TAMBLIROX_STATIC_ASSERT(offsetof(PartitionRecord, index) == 28, "PartitionRecord.index");
TAMBLIROX_STATIC_ASSERT(offsetof(PartitionRecord, size) == 32, "PartitionRecord.size");
TAMBLIROX_STATIC_ASSERT(offsetof(PartitionRecord, attribute) == 40, "PartitionRecord.attribute");
TAMBLIROX_STATIC_ASSERT(sizeof(AccessControlEntry) == 288, "AccessControlEntry is 288 bytes");
TAMBLIROX_STATIC_ASSERT(offsetof(AccessControlEntry, mountPoint) == 208, "mountPoint");
TAMBLIROX_STATIC_ASSERT(offsetof(AccessControlEntry, partitionLabel) == 272, "partitionLabel");
TAMBLIROX_STATIC_ASSERT(offsetof(AccessControlEntry, accessType) == 280, "accessType");
TAMBLIROX_STATIC_ASSERT(offsetof(AccessControlEntry, refCount) == 284, "refCount");
TAMBLIROX_STATIC_ASSERT(sizeof(AccessControlSharedMem) == 2884, "table is 2884 bytes");
TAMBLIROX_STATIC_ASSERT(offsetof(AccessControlSharedMem, entries) == 4, "entries");
#undef TAMBLIROX_STATIC_ASSERT
#endif

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif /* TAMBLIROX_H */
