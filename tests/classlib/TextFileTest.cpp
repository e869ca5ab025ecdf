// The buffered text file: created anew, 128 bytes held back on a disk file,
// each line passed on at once on a character device, and the error numbers
// of its failures.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "classlib/SysUtils.h"
#include "classlib/TextFile.h"
#include "support/ProcessCounts.h"
#include "support/Pty.h"
#include "support/TempDir.h"

namespace {

using testsupport::ReadFileBytes;

off_t SizeOf(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}

TEST(TextFile, RewriteCreatesTheFileAnewAndEmpty) {
    testsupport::TempDir dir;
    const std::string path = dir.File("log.txt");
    std::ofstream(path) << "lines of an earlier run\n";
    const mode_t mask = ::umask(0);
    ::umask(mask);

    TTextFile file;
    file.Assign(path);
    file.Rewrite();
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(SizeOf(path), 0);
    file.Write("new");
    file.WriteLn();
    file.Close();
    EXPECT_EQ(ReadFileBytes(path), "new\r\n");

    testsupport::TempDir fresh;
    file.Assign(fresh.File("made.txt"));
    file.Rewrite();
    file.Close();
    struct stat info {};
    ASSERT_EQ(::stat(fresh.File("made.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u & ~mask);
}

TEST(TextFile, ADiskFileGetsItsBytesIn128ByteBlocksAndAllOfThemOnClose) {
    testsupport::TempDir dir;
    const std::string path = dir.File("log.txt");
    TTextFile file;
    file.Assign(path);
    file.Rewrite();
    const std::string part(100, 'x');
    file.Write(part.c_str());
    EXPECT_EQ(SizeOf(path), 0);  // all still in the buffer
    file.Write(part.c_str());
    file.WriteLn();
    EXPECT_EQ(SizeOf(path), 128);  // one full buffer went out; 74 bytes are held
    EXPECT_EQ(ReadFileBytes(path), std::string(128, 'x'));
    file.Close();
    EXPECT_EQ(ReadFileBytes(path), std::string(200, 'x') + "\r\n");
}

TEST(TextFile, ACharacterDeviceGetsEachLineAtOnce) {
    testsupport::Pty pty({.nonBlocking = false, .raw = true});
    TTextFile file;
    file.Assign(pty.SlavePath());
    file.Rewrite();
    file.Write("first");
    file.WriteLn();
    EXPECT_EQ(pty.Read(7), "first\r\n");
    file.Write("second");
    file.WriteLn();
    EXPECT_EQ(pty.Read(8), "second\r\n");
    file.Close();
}

TEST(TextFile, RewriteWhileOpenClosesTheOpenFileWithItsBuffer) {
    testsupport::TempDir dir;
    const size_t fds = testsupport::OpenFdCount();
    TTextFile file;
    file.Assign(dir.File("a.txt"));
    file.Rewrite();
    file.Write("held in the buffer");
    file.Assign(dir.File("b.txt"));
    file.Rewrite();
    EXPECT_EQ(ReadFileBytes(dir.File("a.txt")), "held in the buffer");
    EXPECT_EQ(testsupport::OpenFdCount(), fds + 1);
    file.Close();
    EXPECT_EQ(testsupport::OpenFdCount(), fds);
}

struct Failure {
    const char* what;
    std::function<void(TTextFile&, const testsupport::TempDir&)> act;
    int code;
    const char* message;
};

TEST(TextFile, FailuresRaiseTheirNumbers) {
    const Failure failures[] = {
        {"a folder that does not exist",
         [](TTextFile& f, const testsupport::TempDir& d) {
             f.Assign(d.File("missing/log.txt"));
             f.Rewrite();
         },
         3, "Invalid filename"},
        {"a name of 260 characters",
         [](TTextFile& f, const testsupport::TempDir& d) {
             std::string name = d.Path() + "/";
             name += std::string(260 - name.size(), 'n');
             f.Assign(name);
             f.Rewrite();
         },
         3, "Invalid filename"},
        {"a link to a file in a folder that does not exist",
         [](TTextFile& f, const testsupport::TempDir& d) {
             std::filesystem::create_symlink(d.File("gone/target.txt"), d.File("link.txt"));
             // The link's own folder exists; what it names does not.
             std::filesystem::remove_all(d.File("gone"));
             f.Assign(d.File("link.txt"));
             f.Rewrite();
         },
         2, "File not found"},
        {"a folder in place of the file",
         [](TTextFile& f, const testsupport::TempDir& d) {
             f.Assign(d.Path());
             f.Rewrite();
         },
         5, "File access denied"},
        {"no descriptor left",
         [](TTextFile& f, const testsupport::TempDir& d) {
             rlimit saved{};
             ::getrlimit(RLIMIT_NOFILE, &saved);
             rlimit none = saved;
             none.rlim_cur = 0;
             ::setrlimit(RLIMIT_NOFILE, &none);
             f.Assign(d.File("log.txt"));
             try {
                 f.Rewrite();
             } catch (...) {
                 ::setrlimit(RLIMIT_NOFILE, &saved);
                 throw;
             }
             ::setrlimit(RLIMIT_NOFILE, &saved);
         },
         4, "Too many open files"},
        {"a device with no space left",
         [](TTextFile& f, const testsupport::TempDir&) {
             f.Assign("/dev/full");
             f.Rewrite();
             f.Write("line");
             f.WriteLn();  // a character device: the line goes out at once
         },
         101, "Disk full"},
        {"writing while not open",
         [](TTextFile& f, const testsupport::TempDir&) { f.Write("line"); }, 103, "I/O error 103"},
        {"a line end while not open",
         [](TTextFile& f, const testsupport::TempDir&) { f.WriteLn(); }, 103, "I/O error 103"},
        {"closing while not open", [](TTextFile& f, const testsupport::TempDir&) { f.Close(); },
         103, "I/O error 103"},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.what);
        testsupport::TempDir dir;
        TTextFile file;
        try {
            failure.act(file, dir);
            ADD_FAILURE() << "nothing raised";
        } catch (const EInOutError& e) {
            EXPECT_EQ(e.ErrorCode, failure.code);
            EXPECT_EQ(e.Message(), failure.message);
        }
    }
}

TEST(TextFile, ABufferThatCannotGoOutFailsOnClose) {
    TTextFile file;
    file.Assign("/dev/full");
    file.Rewrite();
    file.Write("held until the line ends");
    try {
        file.Close();
        ADD_FAILURE() << "nothing raised";
    } catch (const EInOutError& e) {
        EXPECT_EQ(e.ErrorCode, 101);
    }
    EXPECT_FALSE(file.IsOpen());
}

}  // namespace
