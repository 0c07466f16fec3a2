/* A program outside the project, built against the installed library: the
 * header it was built with and the library it runs with agree, and a call
 * works. */
#include <tamblirox.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(void) {
    GUID guid;
    char *text;
    int ok;

    stringToGUID(&guid, "{0x1, 0x2, 0x3, 0x4, 0x5, 0x6, 0x7, 0x8, 0x9, 0xa, 0xb}");
    text = GUIDtoString(&guid);
    ok = text != NULL && strncmp(text, "{0x00000001, 0x0002,", 20) == 0 &&
         strcmp(getTambliroxVersion(), TAMBLIROX_VERSION_STRING) == 0;
    free(text);
    printf("tamblirox consumer %s: %s\n", getTambliroxVersion(), ok ? "ok" : "failed");
    return ok ? 0 : 1;
}
