// Test data for byte-exact checks.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// Bytes of every value, in an order that is not periodic: a lost, doubled or
// swapped stretch shows.
inline std::string EveryByteValue(size_t size) {
    std::string data;
    data.reserve(size);
    for (int b = 0; b < 256; ++b) data += static_cast<char>(b);
    uint32_t x = 12345;
    while (data.size() < size) {
        x = x * 1103515245u + 12345u;
        data += static_cast<char>(x >> 23);
    }
    return data;
}

}  // namespace testsupport
