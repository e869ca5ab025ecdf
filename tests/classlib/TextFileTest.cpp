// The buffered text file: created anew, 128 bytes held back on a disk file,
// each line passed on at once on a character device or a pipe (and dropped
// when its reader does not take it in time), and the error numbers of its
// failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "classlib/SysUtils.h"
#include "classlib/TextFile.h"
#include "support/ProcessCounts.h"
#include "support/Pty.h"
#include "support/TempDir.h"
#include "support/TestLimits.h"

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

// Reads `fd` (that does not block) until its writer has closed the other end
// (the end of a FIFO, or EIO on a pty's master once its slave is closed), or
// the limit passes; gives what came.
std::string ReadUntilWriterCloses(int fd, unsigned limitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    std::string got;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            got.append(chunk, static_cast<size_t>(n));
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) return got;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return got;
        pollfd ready{fd, POLLIN, 0};
        ::poll(&ready, 1, static_cast<int>(left.count()));
    }
}

// Numbered lines, each longer than the 128-byte buffer and of its own length
// (at most that of the longest trace line), so that a line cut at a buffer's
// end or glued to another one shows.
std::vector<std::string> NumberedLines(size_t count) {
    std::vector<std::string> lines;
    for (size_t i = 0; i < count; ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        line.resize(129 + i * 37 % 700, static_cast<char>('a' + i % 26));
        lines.push_back(line);
    }
    return lines;
}

// `arrived` is some of `lines`, each whole and ended by CR LF, in their order.
// With `cuts` (a terminal may take the front of a line only), the front of a
// line may stand in for it, ended by CR LF like a whole one, or at the very
// end without. `whole` is the number of whole lines.
testing::AssertionResult WholeLinesInOrder(const std::string& arrived,
                                           const std::vector<std::string>& lines, bool cuts,
                                           size_t& whole) {
    whole = 0;
    size_t next = 0;
    const auto frontOf = [&](const std::string& piece) {
        for (size_t i = next; cuts && i < lines.size(); ++i) {
            if (piece.size() < lines[i].size() && lines[i].compare(0, piece.size(), piece) == 0)
                return i;
        }
        return lines.size();
    };
    for (size_t at = 0; at < arrived.size();) {
        const size_t end = arrived.find("\r\n", at);
        const std::string piece = arrived.substr(at, end == std::string::npos ? end : end - at);
        size_t match = next;
        while (match < lines.size() && lines[match] != piece) ++match;
        if (end == std::string::npos) {
            if (frontOf(piece) < lines.size()) return testing::AssertionSuccess();
            return testing::AssertionFailure() << "bytes after line " << whole
                                               << " are no line's front: " << piece.substr(0, 40);
        }
        if (match < lines.size()) {
            ++whole;
        } else {
            match = frontOf(piece);
            if (match == lines.size()) {
                return testing::AssertionFailure()
                       << "after " << whole
                       << " whole lines, no line in order: " << piece.substr(0, 40) << " ("
                       << piece.size() << " bytes)";
            }
        }
        next = match + 1;
        at = end + 2;
    }
    return testing::AssertionSuccess();
}

// A log whose reader takes output or stops taking it, on a pipe or on a
// terminal device.
struct Reader {
    const char* what;
    bool terminal;  // a pty's slave; otherwise a FIFO
    bool reads;     // the reader takes the lines as they come
};

// A reader that stops taking output never holds the writer for longer than
// the limit: a line it does not take is dropped (a terminal may have taken
// its front), counted once, and leaves nothing that would go out with a
// later line. A reader that takes output gets every line, in order.
TEST(TextFile, AReaderThatStopsTakingLinesDropsThemWholeAndOneThatReadsGetsEveryOne) {
    // More than a pty nobody reads takes, and far more than the FIFO below.
    static const size_t kCount = testsupport::PtyWriteCapacity() / 300 + 40;
    const std::vector<std::string> lines = NumberedLines(kCount);
    const Reader readers[] = {{"a FIFO nobody reads", false, false},
                              {"a FIFO that is read", false, true},
                              {"a pty nobody reads", true, false},
                              {"a pty that is read", true, true}};
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.what);
        testsupport::TempDir dir;
        std::optional<testsupport::Pty> pty;
        int fifoReader = -1;
        std::string name;
        if (reader.terminal) {
            pty.emplace(testsupport::PtyOptions{.nonBlocking = true, .raw = true});
            name = pty->SlavePath();
        } else {
            name = dir.File("log.fifo");
            ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
            fifoReader = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(fifoReader, 0);
            ::fcntl(fifoReader, F_SETPIPE_SZ, 4096);  // the smallest pipe
        }
        const int readEnd = reader.terminal ? pty->Master() : fifoReader;

        TTextFile file;
        file.Assign(name);
        file.Rewrite();
        unsigned long long dropped = 0;
        std::string failure;
        std::promise<void> written;
        std::thread writer([&] {
            try {
                for (const std::string& line : lines) {
                    file.Write(line.c_str());
                    file.WriteLn();
                }
                dropped = file.DroppedLines();
                file.Close();
            } catch (const EInOutError& e) {
                failure = e.Message();
            }
            written.set_value();
        });
        bool inTime = true;
        if (!reader.reads) {
            inTime =
                written.get_future().wait_for(testsupport::kLimit) == std::future_status::ready;
        }
        // Read only now when nobody reads: this also frees a writer held by
        // the reader.
        const std::string arrived = ReadUntilWriterCloses(readEnd, testsupport::kLimitMs);
        writer.join();
        if (fifoReader >= 0) ::close(fifoReader);

        EXPECT_TRUE(inTime) << "the writer was held by a reader that does not read";
        EXPECT_EQ(failure, "");
        size_t whole = 0;
        EXPECT_TRUE(WholeLinesInOrder(arrived, lines, reader.terminal && !reader.reads, whole));
        EXPECT_EQ(whole + dropped, lines.size()) << "a dropped line counts once";
        if (reader.reads) {
            EXPECT_EQ(dropped, 0u);
        } else {
            EXPECT_GT(dropped, 0u);
        }
    }
}

// A line longer than a pipe takes in one piece, whose reader stopped after
// the first piece, is cut short; once the reader takes output again, the next
// line starts on a line of its own, not as the cut one's rest.
TEST(TextFile, ALineCutShortIsEndedBeforeTheNextOneGoesOut) {
    testsupport::TempDir dir;
    const std::string name = dir.File("log.fifo");
    ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    const int reader = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // One piece of a line fills it.
    ASSERT_EQ(::fcntl(reader, F_SETPIPE_SZ, TTextFile::kLineBufferSize),
              static_cast<int>(TTextFile::kLineBufferSize));
    TTextFile file;
    file.Assign(name);
    file.Rewrite();
    const std::string cut(TTextFile::kLineBufferSize + 100, 'a');
    file.Write(cut.c_str());
    file.WriteLn();
    EXPECT_EQ(file.DroppedLines(), 1u) << "the line's rest found the pipe full";

    // The reader takes what came, then takes output again.
    std::string arrived;
    char chunk[4096];
    for (ssize_t n; (n = ::read(reader, chunk, sizeof chunk)) > 0;) {
        arrived.append(chunk, static_cast<size_t>(n));
    }
    file.Write("next");
    file.WriteLn();
    file.Close();
    arrived += ReadUntilWriterCloses(reader, testsupport::kLimitMs);
    ::close(reader);
    const size_t front = TTextFile::kLineBufferSize;
    ASSERT_GE(arrived.size(), front);
    EXPECT_TRUE(arrived.compare(0, front, cut, 0, front) == 0) << "the cut line's front";
    EXPECT_EQ(arrived.substr(front), "\r\nnext\r\n");
    EXPECT_EQ(file.DroppedLines(), 1u);
}

}  // namespace
