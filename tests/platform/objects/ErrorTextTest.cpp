// Error codes, their texts and the errno mapping; the heap and debug output.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Win32Internal.h"
#include "platform/objects/ErrorTable.h"

namespace {

TEST(ErrnoMapping, KnownValuesMapToTheirCodes) {
    struct Case {
        int errnoValue;
        DWORD code;
    } cases[] = {
        {0, ERROR_SUCCESS},
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {ENOTDIR, ERROR_PATH_NOT_FOUND},
        {EACCES, ERROR_ACCESS_DENIED},
        {EBUSY, ERROR_ACCESS_DENIED},
        {EBADF, ERROR_INVALID_HANDLE},
        {EINVAL, ERROR_INVALID_PARAMETER},
        {EIO, ERROR_GEN_FAILURE},
        {ENOSPC, ERROR_DISK_FULL},
        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
        {ECANCELED, ERROR_OPERATION_ABORTED},
    };
    // The same for the layers above, through ErrorFromErrno.
    for (const Case& c : cases) {
        EXPECT_EQ(platform::errnoToError(c.errnoValue), c.code) << c.errnoValue;
        EXPECT_EQ(ErrorFromErrno(c.errnoValue), c.code) << c.errnoValue;
    }
}

TEST(ErrnoMapping, AValueThatMeansNothingMapsToGeneralFailure) {
    EXPECT_EQ(platform::errnoToError(987654), ERROR_GEN_FAILURE);
    EXPECT_EQ(platform::errnoToError(-3), ERROR_GEN_FAILURE);
    EXPECT_EQ(ErrorFromErrno(987654), ERROR_GEN_FAILURE);
}

TEST(FormatMessage, IntoTheCallersBuffer) {
    char buffer[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED,
                             MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buffer, sizeof buffer,
                             nullptr);
    EXPECT_EQ(std::string(buffer), "Access is denied.\r\n");
    EXPECT_EQ(n, std::strlen(buffer));
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0x0409,
                             buffer, 5, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(FormatMessage, AllocatingABuffer) {
    const size_t before = PlatformLiveBlocks();
    char* text = nullptr;
    DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                       ERROR_INVALID_HANDLE, 0x0409, reinterpret_cast<LPSTR>(&text), 1, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text, n), "The handle is invalid.\r\n");
    EXPECT_EQ(PlatformLiveBlocks(), before + 1);
    EXPECT_EQ(LocalFree(text), nullptr);
    EXPECT_EQ(PlatformLiveBlocks(), before);
}

TEST(FormatMessage, UnknownCodeFailsWith317AndInsertsAreNeverRead) {
    char* text = nullptr;
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                             123456, 0x0409, reinterpret_cast<LPSTR>(&text), 1, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
    EXPECT_EQ(text, nullptr);
    // 317's own text asks for inserts: without an argument list it is refused...
    char buffer[256];
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_MR_MID_NOT_FOUND, 0x0409,
                             buffer, sizeof buffer, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // ...and given with its sequences as they stand when the caller asks so.
    EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             ERROR_MR_MID_NOT_FOUND, 0x0409, buffer, sizeof buffer, nullptr),
              0u);
    EXPECT_NE(std::string(buffer).find("%1"), std::string::npos);
}

TEST(FormatMessage, EveryTextEndsInCrLf) {
    for (DWORD code = 0; code < 2000; ++code) {
        const char* text = platform::errorText(code);
        if (!text) continue;
        std::string s(text);
        ASSERT_GE(s.size(), 2u);
        EXPECT_EQ(s.substr(s.size() - 2), "\r\n") << code;
    }
}

TEST(Heap, BlocksAreZeroFilledAndCounted) {
    const size_t before = PlatformLiveBlocks();
    auto* block = static_cast<unsigned char*>(LocalAlloc(LMEM_ZEROINIT, 4096));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0);
    EXPECT_EQ(PlatformLiveBlocks(), before + 1);
    EXPECT_EQ(LocalFree(block), nullptr);
    EXPECT_EQ(PlatformLiveBlocks(), before);
}

TEST(Heap, AStrayPointerIsRefusedNotFreed) {
    int local = 0;
    SetLastError(0);
    EXPECT_EQ(LocalFree(&local), &local);
    EXPECT_EQ(GetLastError(), 87u);  // ERROR_INVALID_PARAMETER, as the header says
    EXPECT_EQ(LocalFree(nullptr), nullptr);
}

// The usual double free: the block is freed, a new block of the same size is
// taken (a plain allocator hands the same address straight back), then the
// stale pointer is freed again. It must be refused and the new owner's block
// left alone, for as long as the freed address is held back from reuse.
TEST(Heap, ASecondFreeIsRefusedAndNeverFreesTheNextOwnersBlock) {
    const size_t before = PlatformLiveBlocks();
    for (SIZE_T size : {SIZE_T{0}, SIZE_T{24}, SIZE_T{2049}, SIZE_T{65536}}) {
        SCOPED_TRACE(size);
        void* stale = LocalAlloc(LPTR, size);
        ASSERT_NE(stale, nullptr);
        ASSERT_EQ(LocalFree(stale), nullptr);
        auto* next = static_cast<unsigned char*>(LocalAlloc(LPTR, size ? size : 1));
        ASSERT_NE(next, nullptr);
        next[0] = 0x5a;
        SetLastError(0);
        EXPECT_EQ(LocalFree(stale), stale);
        EXPECT_EQ(GetLastError(), 87u);
        EXPECT_EQ(PlatformLiveBlocks(), before + 1);
        EXPECT_EQ(next[0], 0x5a);  // still the new owner's
        EXPECT_EQ(LocalFree(next), nullptr);
        EXPECT_EQ(PlatformLiveBlocks(), before);
    }
}

// The span the header promises: a freed address stays out of reuse while 63
// later blocks are freed, so a second free at the end of it is still refused.
TEST(Heap, AFreedAddressStaysRefusedWhileLaterBlocksAreFreed) {
    const size_t before = PlatformLiveBlocks();
    void* stale = LocalAlloc(LPTR, 2049);
    ASSERT_NE(stale, nullptr);
    ASSERT_EQ(LocalFree(stale), nullptr);
    for (int i = 0; i < 63; ++i) {
        void* other = LocalAlloc(LPTR, 2049);
        ASSERT_NE(other, nullptr);
        ASSERT_NE(other, stale) << "handed out again after " << i << " later frees";
        ASSERT_EQ(LocalFree(other), nullptr);
    }
    SetLastError(0);
    EXPECT_EQ(LocalFree(stale), stale);
    EXPECT_EQ(GetLastError(), 87u);
    EXPECT_EQ(PlatformLiveBlocks(), before);
}

// Pointers that are not blocks, though they lie in or next to heap memory: each
// is refused and nothing is freed or miscounted.
TEST(Heap, PointersIntoOrBesideABlockAreRefused) {
    const size_t before = PlatformLiveBlocks();
    auto* block = static_cast<unsigned char*>(LocalAlloc(LPTR, 256));
    ASSERT_NE(block, nullptr);
    block[0] = 0x5a;
    void* plain = std::malloc(64);
    ASSERT_NE(plain, nullptr);
    const struct {
        const char* what;
        void* pointer;
    } cases[] = {
        {"16 bytes into a block", block + 16},
        {"1 byte into a block", block + 1},
        {"a block's last bytes", block + 240},
        {"memory from malloc", plain},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        EXPECT_EQ(LocalFree(c.pointer), c.pointer) << c.what;
        EXPECT_EQ(GetLastError(), 87u) << c.what;
        EXPECT_EQ(PlatformLiveBlocks(), before + 1) << c.what;
    }
    EXPECT_EQ(block[0], 0x5a);  // the block is untouched and still ours to free
    EXPECT_EQ(LocalFree(block), nullptr);
    EXPECT_EQ(PlatformLiveBlocks(), before);
    std::free(plain);
}

void capture(const char* text, void* context) { *static_cast<std::string*>(context) += text; }

TEST(DebugOutput, GoesToTheSinkOnlyWhileOneIsSet) {
    std::string seen;
    OutputDebugStringA("before");
    SetDebugOutputSink(capture, &seen);
    OutputDebugStringA("Time to Exit");
    SetDebugOutputSink(nullptr, nullptr);
    OutputDebugStringA("after");
    EXPECT_EQ(seen, "Time to Exit");
}

}  // namespace
