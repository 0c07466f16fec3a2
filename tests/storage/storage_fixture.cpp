// The storage tests' fixture.
#include "storage_fixture.h"

#include "quordlog_capture.h"

namespace tbx::test {

void StorageTest::SetUp() {
    initLinuxEfiLib();
    qwil_sim_reset();
    quordlog_capture_clear();
}

void StorageTest::TearDown() {
    // Whatever a test left open is closed, so no keep-alive thread outlives it.
    while (sessionUseCount > 0) {
        endNOVRASession();
    }
}

} // namespace tbx::test
