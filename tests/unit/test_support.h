// Shared set-up: a fresh headless screen and a program that has not started.
#pragma once

#include <climits>
#include <cstdint>

#include <gtest/gtest.h>
#include <kit/headless.h>

#include "fake_library.h"
#include "unit1.h"

int RunProject1(); // the program's entry, renamed for the tests

namespace test_support {

// Entry points the fake library can export.
inline std::int32_t KIT_STDCALL ReturnsMin() { return INT_MIN; }
inline std::int32_t KIT_STDCALL ReturnsMax() { return INT_MAX; }
inline std::int32_t KIT_STDCALL ReturnsZero() { return 0; }
inline std::int32_t KIT_STDCALL ReturnsMinusOne() { return -1; }
inline int counterCalls = 0;
inline std::int32_t KIT_STDCALL Counter() { return ++counterCalls; }

inline void *Entry(std::int32_t(KIT_STDCALL *Function)()) { return reinterpret_cast<void *>(Function); }

class HeadlessTest : public ::testing::Test {
protected:
  void SetUp() override {
    kit::headless::Reset();
    unit1::Form1 = nullptr;
    unit1::QolvyLib = 0;
    unit1::LibFunc = nullptr;
    unit1::MR = {};
    counterCalls = 0;
  }
};

} // namespace test_support
