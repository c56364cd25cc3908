// The module keeps its state in static storage, as a loaded plug-in does.
// Tests put it back to the state of a freshly loaded module before each case.
#pragma once

#include <gtest/gtest.h>

// Zeroes the key block and restores the slider ranges of the table as loaded.
void ResetModuleState();

// Fixture for tests that touch module state.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override { ResetModuleState(); }
};
