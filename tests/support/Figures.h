// The figures a reliability test measures (cycles run, bytes compared, bytes
// lost ...): kept in the test's XML record and printed, so that a run's
// output can be quoted.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <string>

namespace testsupport {

inline void Figure(const std::string& name, uint64_t value) {
    ::testing::Test::RecordProperty(name, std::to_string(value));
    std::cout << "[  FIGURE  ] " << name << " = " << value << std::endl;
}

}  // namespace testsupport
