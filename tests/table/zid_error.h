// Expects a statement to raise the engine's error with a given native code.
#pragma once

#include <gtest/gtest.h>

#include "common/exception.h"

#define EXPECT_ZID_ERROR(statement, code)                      \
  do {                                                         \
    try {                                                      \
      statement;                                               \
      ADD_FAILURE() << "no error raised, expected " << (code); \
    } catch (const ::zid::EZIDException& e) {                  \
      EXPECT_EQ(e.NativeCode(), (code)) << e.what();           \
    }                                                          \
  } while (0)
