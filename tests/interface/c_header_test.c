/* The public header compiles as C99 and its calls link from C. */
#include "tamblirox.h"

#include <stdlib.h>
#include <string.h>

int main(void) {
    GUID guid;
    char *text;
    int ok;
    static const uint16_t forty_two[] = {'4', '2', 0};

    stringToGUID(&guid, "{0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xa, 0xb}");
    text = GUIDtoString(&guid);
    ok = text != NULL &&
         strcmp(text, "{0x00000001, 0x0002, 0x0003, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, "
                      "0x0a, 0x0b}") == 0;
    free(text);
    ok = ok && utoi(forty_two) == 42;
    ok = ok && sizeof(PartitionRecord) == 56 && sizeof(AccessControlSharedMem) == 2884;
    /* The header and the library it was built with tell one version. */
    ok = ok && strcmp(getTambliroxVersion(), TAMBLIROX_VERSION_STRING) == 0;
    ok = ok && TAMBLIROX_VERSION_MAJOR == 1 && TAMBLIROX_VERSION_MINOR >= 0 &&
         TAMBLIROX_VERSION_PATCH >= 0;
    return ok ? 0 : 1;
}
