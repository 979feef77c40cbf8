// The global engine component and "Default" session for one test, freed at its end.
#pragma once

#include <gtest/gtest.h>

#include "engine/components/engineinstance.h"
#include "engine/components/session.h"

namespace trelsa::components::testing {

class ComponentsTest : public ::testing::Test {
 protected:
  void SetUp() override { initialize(); }
  void TearDown() override { finalize(); }
  TTRELSAEngineInstance& Instance() { return *GetEngineInstance(); }
};

}  // namespace trelsa::components::testing
