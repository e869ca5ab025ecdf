// How a received chunk becomes a memo line.
#include <gtest/gtest.h>

#include <string>

#include "app/window/ReceivedText.h"

namespace {

TEST(ReceivedText, ChunksShowAsTheirWindows1251TextWithLineBreaksUnified) {
    struct Case {
        std::string block;  // what the component hands over, its zero included
        const char* shown;  // UTF-8
    } cases[] = {
        {std::string("hello\0", 6), "hello"},
        {std::string("ab\0cd\0", 6), "ab"},
        {std::string("\0rest\0", 6), ""},
        {std::string("one\r\ntwo\rthree\nfour\0", 20), "one\ntwo\nthree\nfour"},
        {std::string("echo\r\n\0", 7), "echo\n"},
        {std::string("\xCF\xF0\xE8\xE2\xE5\xF2\0", 7), "Привет"},
        {std::string("\r\r\n\n\0", 5), "\n\n\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReceivedText(c.block.data()), QString::fromUtf8(c.shown)) << c.shown;
    }
}

}  // namespace
