/* The public header alone, compiled in every C and C++ standard. */
#include <tamblirox.h>

int main(void) {
    GUID guid;
    PartitionRecord record;
    (void)guid;
    (void)record;
    return 0;
}
