// The platform's folder watch as its callers meet it: changes one at a time
// in the kernel's order, the stop looked at first, a limit that passes, a
// path that does not fit kept for the next call, and nothing left behind.
// What it reports in the hard cases (folders that appear later or move away,
// a queue that overflowed) is shown through the port monitor.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/Win32Internal.h"
#include "support/ProcessCounts.h"
#include "support/TempDir.h"
#include "support/TestLimits.h"

namespace {

using testsupport::TempDir;

class FolderWatch : public ::testing::Test {
  protected:
    void SetUp() override {
        const LPCSTR folders[] = {dir_.Path().c_str()};
        watch_ = CreateFolderWatchA(folders, 1);
        ASSERT_NE(watch_, nullptr) << GetLastError();
        stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(stop_, nullptr);
    }
    void TearDown() override {
        if (watch_) CloseHandle(watch_);
        if (stop_) CloseHandle(stop_);
    }
    DWORD Next(DWORD limitMs, size_t size = sizeof path_) {
        return WaitFolderChangeA(watch_, stop_, limitMs, &action_, path_, static_cast<DWORD>(size));
    }

    TempDir dir_;
    HANDLE watch_ = nullptr;
    HANDLE stop_ = nullptr;
    DWORD action_ = 0;
    char path_[FOLDER_CHANGE_PATH_MAX] = {};
};

TEST_F(FolderWatch, ChangesComeOneAtATimeInOrderAndTheStopIsLookedAtFirst) {
    std::ofstream(dir_.File("brief")) << "";
    std::remove(dir_.File("brief").c_str());
    std::ofstream(dir_.File("after")) << "";
    const struct {
        DWORD action;
        std::string path;
    } expected[] = {{FOLDER_ENTRY_ADDED, dir_.File("brief")},
                    {FOLDER_ENTRY_REMOVED, dir_.File("brief")},
                    {FOLDER_ENTRY_ADDED, dir_.File("after")}};
    for (const auto& e : expected) {
        ASSERT_EQ(Next(testsupport::kLimitMs), WAIT_OBJECT_0 + 1) << GetLastError();
        EXPECT_EQ(action_, e.action);
        EXPECT_EQ(path_, e.path);
    }
    // Nothing more: the limit passes.
    EXPECT_EQ(Next(50), WAIT_TIMEOUT);
    // A change waits, and the stop is set: the stop wins, every time.
    std::ofstream(dir_.File("late")) << "";
    SetEvent(stop_);
    EXPECT_EQ(Next(testsupport::kLimitMs), WAIT_OBJECT_0);
    EXPECT_EQ(Next(0), WAIT_OBJECT_0);
    ResetEvent(stop_);
    ASSERT_EQ(Next(testsupport::kLimitMs), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(path_, dir_.File("late"));
}

TEST_F(FolderWatch, WhatIsThereWhenTheWatchIsMadeIsNotReported) {
    std::ofstream(dir_.File("kept")) << "";
    CloseHandle(watch_);
    const LPCSTR folders[] = {dir_.Path().c_str()};
    watch_ = CreateFolderWatchA(folders, 1);
    ASSERT_NE(watch_, nullptr);
    std::ofstream(dir_.File("new")) << "";
    ASSERT_EQ(Next(testsupport::kLimitMs), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(path_, dir_.File("new"));
    EXPECT_EQ(Next(50), WAIT_TIMEOUT);
}

TEST_F(FolderWatch, APathThatDoesNotFitIsKeptForTheNextCall) {
    const std::string name(40, 'n');
    std::ofstream(dir_.File(name)) << "";
    const size_t needed = dir_.File(name).size() + 1;
    std::memset(path_, 'x', sizeof path_);
    EXPECT_EQ(Next(testsupport::kLimitMs, needed - 1), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(path_[0], 'x');
    ASSERT_EQ(Next(testsupport::kLimitMs, needed), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(path_, dir_.File(name));
}

TEST_F(FolderWatch, BadArgumentsAreRefusedAndAClosedWatchLeavesNothing) {
    EXPECT_EQ(WaitFolderChangeA(stop_, stop_, 0, &action_, path_, sizeof path_), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitFolderChangeA(watch_, watch_, 0, &action_, path_, sizeof path_), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitFolderChangeA(watch_, stop_, 0, nullptr, path_, sizeof path_), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CreateFolderWatchA(nullptr, 1), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(WaitForSingleObject(watch_, 0), WAIT_FAILED);  // not something to wait on

    // A wait leaves the thread its own wake-up descriptor, made at its first
    // such wait and kept: counted after one.
    ASSERT_EQ(Next(1), WAIT_TIMEOUT);
    CloseHandle(watch_);
    watch_ = nullptr;
    const size_t fds = testsupport::OpenFdCount();
    const size_t handles = PlatformLiveHandles();
    for (int i = 0; i < 10; ++i) {
        const LPCSTR folders[] = {dir_.Path().c_str(), "/nonexistent/folder"};
        HANDLE watch = CreateFolderWatchA(folders, 2);
        ASSERT_NE(watch, nullptr);
        std::ofstream(dir_.File("f" + std::to_string(i))) << "";
        ASSERT_EQ(
            WaitFolderChangeA(watch, stop_, testsupport::kLimitMs, &action_, path_, sizeof path_),
            WAIT_OBJECT_0 + 1);
        ASSERT_TRUE(CloseHandle(watch));
    }
    EXPECT_EQ(testsupport::OpenFdCount(), fds);
    EXPECT_EQ(PlatformLiveHandles(), handles);
}

}  // namespace
