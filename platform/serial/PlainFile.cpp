// Files and other devices that are no serial port.
#include "platform/serial/PlainFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "platform/objects/ErrorTable.h"
#include "platform/serial/OverlappedRecord.h"
#include "platform/sync/Waitable.h"

namespace platform {
namespace {

// Serves reads, writes and flushes on a descriptor it owns, finishing each inside the call. read()
// and write() hand a small lambda to transfer(), which does the work they share: finding the
// event, locking, computing the offset, retrying and reporting. mu_ guards fd_, and an fd_ of -1
// means closed, which later calls answer with ERROR_INVALID_HANDLE. As nothing stays pending, the
// cancel and wait calls have nothing to do.
class PlainFile final : public FileObject {
  public:
    explicit PlainFile(int fd) : fd_(fd) {}
    ~PlainFile() override { closeFd(); }

    DWORD fileType() override {
        std::lock_guard lock(mu_);
        struct stat st {};
        if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FILE_TYPE_UNKNOWN;
        }
        if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode))
            return FILE_TYPE_DISK;
        if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
        if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
        return FILE_TYPE_UNKNOWN;
    }

    BOOL read(LPVOID buffer, DWORD size, LPDWORD count, LPOVERLAPPED record) override {
        return transfer(count, record, [&](off_t offset) {
            // With a record, pread uses the record's offset and leaves the file position alone;
            // without one, read continues from that position and advances it.
            return record ? ::pread(fd_, buffer, size, offset) : ::read(fd_, buffer, size);
        });
    }

    BOOL write(LPCVOID data, DWORD size, LPDWORD count, LPOVERLAPPED record) override {
        return transfer(count, record, [&](off_t offset) {
            return record ? ::pwrite(fd_, data, size, offset) : ::write(fd_, data, size);
        });
    }

    BOOL flush() override {
        std::lock_guard lock(mu_);
        if (fd_ < 0) return invalidHandle();
        // fsync gives EINVAL for descriptors that cannot be synchronised, such as pipes, and EROFS
        // can mean the same; neither counts as a failed flush.
        if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
            setLastErrorFromErrno();
            return FALSE;
        }
        return TRUE;
    }

    BOOL cancelIo() override { return TRUE; }  // nothing is ever left pending
    void waitRecord(OVERLAPPED*) override {}
    void cancelOperationsOf(DWORD) override {}
    void onClose() override { closeFd(); }

  private:
    static BOOL invalidHandle() {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }

    template <class Io>
    BOOL transfer(LPDWORD count, LPOVERLAPPED record, Io io) {
        std::shared_ptr<Event> event;
        // Looked up before any I/O, so a bad event handle fails the call with no bytes moved.
        if (record && record->hEvent && !(event = lookupEvent(record->hEvent))) return FALSE;
        std::lock_guard lock(mu_);
        if (fd_ < 0) return invalidHandle();
        // The two halves form a 64-bit offset: OffsetHigh 1 and Offset 16 give 4294967312. The
        // cast comes before the shift because shifting a 32-bit value by 32 is undefined.
        const off_t offset =
            record ? static_cast<off_t>((static_cast<uint64_t>(record->OffsetHigh) << 32) |
                                        record->Offset)
                   : 0;
        ssize_t n;
        do {
            // A signal that interrupts the call before any byte moved only causes another try with
            // the same offset.
            n = io(offset);
        } while (n < 0 && errno == EINTR);
        // On failure the record and its event stay untouched; the caller learns of it from FALSE
        // and the last error.
        if (n < 0) {
            if (count) *count = 0;
            setLastErrorFromErrno();
            return FALSE;
        }
        const auto done = static_cast<DWORD>(n);
        if (count) *count = done;
        if (record) {
            // The record is finished before the event is set, so a thread woken by the event finds
            // the status and count in place.
            finishRecord(record, ERROR_SUCCESS, done);
            if (event) event->set();
        }
        return TRUE;
    }

    void closeFd() {
        std::lock_guard lock(mu_);
        if (fd_ >= 0) ::close(fd_);
        // Makes a second call harmless: the destructor runs this again after onClose(), and by
        // then the number could belong to another open file.
        fd_ = -1;
    }

    std::mutex mu_;  // held across each transfer: files do not block for long
    int fd_;
};

}  // namespace

std::shared_ptr<FileObject> makePlainFile(int fd) { return std::make_shared<PlainFile>(fd); }

}  // namespace platform
