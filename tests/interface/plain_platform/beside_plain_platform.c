/*
 * A plain C program linked against the library and plain C platform
 * libraries that export only their API, run with every symbol bound at
 * start-up: it proves that the library carries its whole runtime. It goes
 * once through each family that needs the platform: the registry, a lookup
 * that misses, a storage session and a read-only grant.
 */
#include "tamblirox.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define STUB_SESSION_HANDLE 0x5157

static int failed(const char *what) {
    fprintf(stderr, "beside_plain_platform: %s\n", what);
    return 1;
}

int main(void) {
    GUID unknown;
    uint32_t count = 1;
    void **instances = NULL;
    uint16_t session = 0;
    char *root;

    initLinuxEfiLib();
    stringToGUID(&unknown, "{0x7a6d0001, 0x0002, 0x0003, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, "
                           "0x0a, 0x0b}");
    if (getProtocolInstanceByGuid(&unknown, &count, &instances) != -1 || count != 0 ||
        instances != NULL) {
        return failed("a lookup of an unknown protocol did not miss");
    }

    if (startNOVRASession(&session) != 0) {
        return failed("the session did not start");
    }
    if (session != STUB_SESSION_HANDLE) {
        return failed("the session was not opened with the plain libqwil.so.1");
    }
    if (endNOVRASession() != 0) {
        return failed("the session did not end");
    }

    root = GetCompAccess("nvx025", NULL, 0);
    if (root == NULL || strcmp(root, "/mmc1/nvx025") != 0) {
        return failed("no read-only grant");
    }
    free(root);
    if (ReleaseCompAccess("nvx025", NULL) != 0) {
        return failed("the grant was not released");
    }

    if (cleanupLinuxEfiLib() != 0) {
        return failed("the registry was not torn down");
    }
    puts("beside_plain_platform: every call worked beside plain C platform libraries");
    return 0;
}
