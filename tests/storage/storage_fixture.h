// A process with the registry's locks created and the storage service
// stand-in back at its start, for the session, catalogue and status tests.
#pragma once

#include "qwil_client.h"
#include "qwil_sim.h"
#include "tamblirox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tbx::test {

// The request of the last QWIL_EndSession the stand-in was asked.
QWIL_SessionRequest last_end_request();
// Whether the session state says "no session" (count, handle and flags 0).
bool no_session() noexcept;
void expect_no_session();

class StorageTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace tbx::test
