// A process with the registry's locks created and the storage service
// stand-in back at its start, for the session, catalogue and status tests.
#pragma once

#include "qwil_client.h"
#include "qwil_sim.h"
#include "tamblirox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tbx::test {

class StorageTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace tbx::test
