// The input/output exception: its numbers and their messages.
#include <gtest/gtest.h>

#include <cstring>

#include "classlib/SysUtils.h"

namespace {

struct Case {
    int code;
    const char* message;
};

TEST(InOutError, NumbersGiveTheirMessages) {
    const Case cases[] = {
        {2, "File not found"},
        {3, "Invalid filename"},
        {4, "Too many open files"},
        {5, "File access denied"},
        {100, "Read beyond end of file"},
        {101, "Disk full"},
        {106, "Invalid numeric input"},
        {103, "I/O error 103"},
        {32, "I/O error 32"},
        {1816, "I/O error 1816"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EInOutError error(c.code);
        EXPECT_EQ(error.ErrorCode, c.code);
        EXPECT_EQ(error.Message(), c.message);
        EXPECT_STREQ(error.what(), c.message);
        EXPECT_EQ(InOutErrorMessage(c.code), c.message);
    }
}

// The system's texts as a message shows them: without the full stop and the
// line break they end in; nothing for a code without a text.
TEST(SysErrorMessage, CodesGiveTheSystemsTextWithoutItsEnd) {
    const struct {
        DWORD code;
        const char* message;
    } cases[] = {
        {ERROR_ACCESS_DENIED, "Access is denied"},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified"},
        {ERROR_GEN_FAILURE, "A device attached to the system is not functioning"},
        {ERROR_SUCCESS, "The operation completed successfully"},
        {54321, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(SysErrorMessage(c.code), c.message) << c.code;
}

TEST(Exception, MessageKeepsEightBitBytes) {
    const std::string bytes = "\xCF\xEE\xF0\xF2 \xFF";  // Windows-1251 text and a top byte
    Exception error(bytes);
    EXPECT_EQ(error.Message(), bytes);
    EXPECT_EQ(std::strcmp(error.what(), bytes.c_str()), 0);
    try {
        throw EInOutError(5);
    } catch (const Exception& caught) {  // an EInOutError is a class-library exception
        EXPECT_EQ(caught.Message(), "File access denied");
    }
}

}  // namespace
