/* A protocol library that map files under test name: it exports an INIT and
 * a CLEAN entry point and nothing else. */
#include <stdint.h>

__attribute__((visibility("default"))) int32_t FixtureInit(void) {
    return 0;
}
__attribute__((visibility("default"))) void FixtureClean(void) {}
