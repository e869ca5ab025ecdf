// The rest of the platform's services, on POSIX: what the class library and
// the component use inside the library, under the same usual names as
// Win32.h (which this includes, with the contracts shared by every call).
// Never installed and never exported: a program that uses the library sees
// Win32.h only. Extensions that have no usual name (the message-window
// constructor, the modem-line wait, the test hooks, ...) are grouped at the
// end and marked as such.
#pragma once

#include <cstdarg>

#include "platform/Win32.h"

// ---- basic types and values of the calls below ------------------------------
using ULONG_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using HLOCAL = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPDWORD = DWORD*;
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

constexpr DWORD MAXDWORD = 0xFFFFFFFFu;
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Messages the platform and the class library send or answer themselves.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUERYENDSESSION = 0x0011;
constexpr UINT WM_ENDSESSION = 0x0016;
constexpr UINT WM_TIMER = 0x0113;

// The calling thread's last error; per thread.
void SetLastError(DWORD code);

// ---- heap --------------------------------------------------------------------
constexpr UINT LMEM_FIXED = 0x0000;
constexpr UINT LMEM_ZEROINIT = 0x0040;
constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

// Returns null (last error ERROR_NOT_ENOUGH_MEMORY) when no memory is left.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
// Returns null on success; the block itself, with ERROR_INVALID_PARAMETER, when
// it is not a live block: a pointer not from LocalAlloc, a pointer into a
// block, or a block already freed. A freed address is held back from reuse
// while fewer than 64 later blocks have been freed and the blocks held with it
// stay within 1 MiB (a block larger than that is not held at all); a second
// free meanwhile is always refused. After that, LocalAlloc may hand the same
// address out again, and a stale pointer to it is then the new block's
// pointer: freeing it frees the new block, which no check on a raw pointer can
// tell apart.
HLOCAL LocalFree(HLOCAL block);

// ---- system texts ----------------------------------------------------------------
constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
constexpr WORD LANG_NEUTRAL = 0x00;
constexpr WORD LANG_ENGLISH = 0x09;
constexpr WORD SUBLANG_DEFAULT = 0x01;
constexpr WORD SUBLANG_ENGLISH_US = 0x01;
constexpr WORD MAKELANGID(WORD primary, WORD sub) {
    return static_cast<WORD>((static_cast<WORD>(sub) << 10) | static_cast<WORD>(primary));
}

// Only FORMAT_MESSAGE_FROM_SYSTEM is supported. With ALLOCATE_BUFFER, `buffer`
// is really a char** that receives a LocalAlloc block. Returns the number of
// characters written without the terminating zero, or 0 with the reason in
// GetLastError (ERROR_MR_MID_NOT_FOUND for a code without an English text,
// ERROR_INSUFFICIENT_BUFFER when the caller's buffer is too small). Texts that
// contain insert sequences are refused with ERROR_INVALID_PARAMETER unless
// FORMAT_MESSAGE_IGNORE_INSERTS is given: no argument is ever read.
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                     DWORD size, va_list* arguments);

void OutputDebugStringA(LPCSTR text);

// ---- kernel objects and waits ----------------------------------------------------
BOOL CloseHandle(HANDLE object);

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
// waitAll is not supported (ERROR_INVALID_PARAMETER); no caller needs it.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// ---- threads -----------------------------------------------------------------------
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);
constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr DWORD STILL_ACTIVE = 259;

// The thread handle is set when the thread ends. Before the routine's thread
// ends, every overlapped operation it started and that is still pending is
// cancelled and completed (ERROR_OPERATION_ABORTED), so no record on its stack
// is written afterwards.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD creationFlags,
                    LPDWORD threadId);
DWORD ResumeThread(HANDLE thread);
// Best effort: an unprivileged Linux process may only lower a thread's
// priority, so a raise that the kernel refuses is ignored and still succeeds.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD GetCurrentThreadId();

// ---- messages and windows ------------------------------------------------------
constexpr int GWLP_USERDATA = -21;

using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// A thread's queue exists from its first PeekMessageA/MsgWaitForMultipleObjects
// (or the creation of a window on it); posting to a thread without one fails
// with ERROR_INVALID_THREAD_ID. A queue holds at most 10000 messages; a post to
// a full queue fails with ERROR_NOT_ENOUGH_QUOTA. Messages from one sender keep
// their order.
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Fails with ERROR_INVALID_WINDOW_HANDLE when the window no longer exists.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
LONG_PTR GetWindowLongPtrA(HWND window, int index);
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);

// ---- files and serial devices -------------------------------------------------
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x00000001;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;
constexpr DWORD FILE_TYPE_UNKNOWN = 0x0000;
constexpr DWORD FILE_TYPE_DISK = 0x0001;
constexpr DWORD FILE_TYPE_CHAR = 0x0002;
constexpr DWORD FILE_TYPE_PIPE = 0x0003;

struct OVERLAPPED {
    ULONG_PTR Internal;      // the operation's error code; ERROR_IO_PENDING while it runs
    ULONG_PTR InternalHigh;  // the byte count of the finished operation
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        };
        LPVOID Pointer;
    };
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

// Device names pass through unchanged, except that COMn and \\.\COMn name
// /dev/ttyS(n-1). Share mode 0 is exclusive: a second opener, in this or
// another process, is refused with ERROR_ACCESS_DENIED. A terminal is put into
// raw binary mode at open.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES attributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
DWORD GetFileType(HANDLE file);
// With an OVERLAPPED on a device opened with FILE_FLAG_OVERLAPPED: TRUE when
// the operation completed at once, otherwise FALSE with ERROR_IO_PENDING (the
// record's event reset, set again on completion) or the failure's code.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped);
BOOL FlushFileBuffers(HANDLE file);
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait);
BOOL CancelIo(HANDLE file);

constexpr BYTE NOPARITY = 0;
constexpr BYTE ODDPARITY = 1;
constexpr BYTE EVENPARITY = 2;
constexpr BYTE MARKPARITY = 3;
constexpr BYTE SPACEPARITY = 4;
constexpr BYTE ONESTOPBIT = 0;
constexpr BYTE ONE5STOPBITS = 1;
constexpr BYTE TWOSTOPBITS = 2;
constexpr DWORD DTR_CONTROL_DISABLE = 0;
constexpr DWORD DTR_CONTROL_ENABLE = 1;
constexpr DWORD RTS_CONTROL_DISABLE = 0;
constexpr DWORD RTS_CONTROL_ENABLE = 1;
constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;

struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
};
using LPDCB = DCB*;

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};
using LPCOMMTIMEOUTS = COMMTIMEOUTS*;

struct COMSTAT {
    DWORD fCtsHold : 1;
    DWORD fDsrHold : 1;
    DWORD fRlsdHold : 1;
    DWORD fXoffHold : 1;
    DWORD fXoffSent : 1;
    DWORD fEof : 1;
    DWORD fTxim : 1;
    DWORD fReserved : 25;
    DWORD cbInQue;
    DWORD cbOutQue;
};
using LPCOMSTAT = COMSTAT*;

constexpr DWORD EV_RXCHAR = 0x0001;
constexpr DWORD EV_RXFLAG = 0x0002;
constexpr DWORD EV_TXEMPTY = 0x0004;
constexpr DWORD EV_CTS = 0x0008;
constexpr DWORD EV_DSR = 0x0010;
constexpr DWORD EV_RLSD = 0x0020;
constexpr DWORD EV_BREAK = 0x0040;
constexpr DWORD EV_ERR = 0x0080;
constexpr DWORD EV_RING = 0x0100;

constexpr DWORD CE_RXOVER = 0x0001;
constexpr DWORD CE_OVERRUN = 0x0002;
constexpr DWORD CE_RXPARITY = 0x0004;
constexpr DWORD CE_FRAME = 0x0008;
constexpr DWORD CE_BREAK = 0x0010;

constexpr DWORD PURGE_TXABORT = 0x0001;
constexpr DWORD PURGE_RXABORT = 0x0002;
constexpr DWORD PURGE_TXCLEAR = 0x0004;
constexpr DWORD PURGE_RXCLEAR = 0x0008;

BOOL GetCommState(HANDLE file, LPDCB dcb);
// BaudRate 0 is refused with ERROR_INVALID_PARAMETER and never reaches the driver.
BOOL SetCommState(HANDLE file, LPDCB dcb);
BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);
BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);
// Changing the mask ends a pending WaitCommEvent with an event mask of 0.
BOOL SetCommMask(HANDLE file, DWORD mask);
BOOL GetCommMask(HANDLE file, LPDWORD mask);
BOOL WaitCommEvent(HANDLE file, LPDWORD eventMask, LPOVERLAPPED overlapped);
BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT status);
BOOL PurgeComm(HANDLE file, DWORD flags);

// ---- line controls (the MS_* bits are in Win32.h) -----------------------------
// They take a device's handle, which a program reaches only through the
// component (TComm32's SetDTR, SetRTS, SendBreak, GetModemStatus): internal.
// A device without modem lines (a pseudo-terminal) refuses each of these with
// ERROR_NOT_SUPPORTED: nothing is accepted that cannot happen.
constexpr DWORD SETRTS = 3;
constexpr DWORD CLRRTS = 4;
constexpr DWORD SETDTR = 5;
constexpr DWORD CLRDTR = 6;
constexpr DWORD SETBREAK = 8;
constexpr DWORD CLRBREAK = 9;

// One of the functions above; any other is refused with ERROR_INVALID_PARAMETER.
BOOL EscapeCommFunction(HANDLE file, DWORD function);
// The line in the break state until ClearCommBreak. It first waits for the
// output the device holds (without holding up the device's other calls), and
// fails with ERROR_TIMEOUT when that output stops moving for a second.
BOOL SetCommBreak(HANDLE file);
BOOL ClearCommBreak(HANDLE file);
// The MS_* bits of the lines that are on.
BOOL GetCommModemStatus(HANDLE file, LPDWORD modemStatus);
// On a device without modem lines SetCommMask refuses a modem-line event in the
// mask with ERROR_NOT_SUPPORTED. A modem-line event (EV_CTS, EV_DSR, EV_RLSD,
// EV_RING) completes WaitCommEvent when that line changes; the kernel is asked
// to wake on the change, nothing polls.

// ---- extensions without a usual name --------------------------------------------
// A hidden window owned by the calling thread; its procedure runs only when
// that thread dispatches. Creates the thread's queue if it has none.
HWND CreateMessageWindow(WNDPROC procedure, LONG_PTR userData);

// Closes the calling thread's queue at the end of its work: later posts to it
// fail with ERROR_INVALID_THREAD_ID, and each message still queued is handed
// to `each`, so that whatever block it carries can be freed.
using QueueLeftoverHandler = void (*)(const MSG* msg, void* context);
void CloseThreadQueue(QueueLeftoverHandler each, void* context);

// Waits until the queue of the thread that owns `window` can take another
// message, or `stopEvent` is set, or the limit passes: WAIT_OBJECT_0 when the
// stop event is set, WAIT_OBJECT_0 + 1 when there is room, WAIT_TIMEOUT, or
// WAIT_FAILED (ERROR_INVALID_WINDOW_HANDLE when the window is gone). For a
// sender that must not drop what a full queue refused.
DWORD WaitForWindowQueueRoom(HWND window, HANDLE stopEvent, DWORD milliseconds);

// Waits until one of the modem lines in `lines` (MS_* bits) changes,
// `stopEvent` is set, or the limit passes: WAIT_OBJECT_0 when the stop event
// is set, WAIT_OBJECT_0 + 1 after a change (with the lines as they are then
// in `modemStatus`), WAIT_TIMEOUT, or WAIT_FAILED (ERROR_NOT_SUPPORTED on a
// device without modem lines; ERROR_INVALID_HANDLE when the device is closed
// meanwhile; the device's code when it goes away). For a thread of its own
// that follows the lines while another thread keeps the comm-event wait.
DWORD WaitCommModemChange(HANDLE file, DWORD lines, HANDLE stopEvent, DWORD milliseconds,
                          LPDWORD modemStatus);

// The signal that ends a thread's wait for a modem-line change (the kernel
// wakes that wait on a change or a signal only): `signal`, a real-time signal
// the program leaves to the library, or 0 for none (the lines are then read
// every 50 ms while changes are asked for). Without a call, the library
// takes the highest real-time signal nobody handles and the calling thread
// does not block, when the first device starts following its lines. FALSE
// with ERROR_INVALID_PARAMETER for a signal that is not a real-time one, or,
// once a different choice was taken, with ERROR_ACCESS_DENIED.
BOOL SetModemWaitSignal(int signal);

// The driver's low-latency mode (received bytes passed on at once, not held
// for a latency timer, as USB adapters do by default): TRUE when set,
// FALSE with ERROR_NOT_SUPPORTED where the driver has no such mode.
BOOL SetCommLowLatency(HANDLE file, BOOL on);

// Folder watches: the entries that arrive in, or go from, a list of folders,
// as the kernel reports them, without polling. A folder that does not exist
// yet is waited for through its nearest existing parent; when it appears,
// its entries count as added. Each addition and each removal is reported
// once. A folder that goes, or is moved away, has its entries reported as
// removed and is waited for again under its name. Changes the kernel could
// not queue (while no one took them) are found by looking at every folder
// again, and the difference is reported.
constexpr DWORD FOLDER_ENTRY_ADDED = 1;
constexpr DWORD FOLDER_ENTRY_REMOVED = 2;
// The longest path a change names, with its zero: a folder (PATH_MAX), a
// slash and an entry's name (NAME_MAX).
constexpr DWORD FOLDER_CHANGE_PATH_MAX = 4096 + 1 + 255;

// Watches `count` folders: every one that exists is watched when this
// returns, so a change made after that is never missed; what is there then
// is not reported. Null with the last error when the kernel's watch cannot
// be had (ERROR_TOO_MANY_OPEN_FILES, ERROR_NOT_ENOUGH_MEMORY). Closed with
// CloseHandle once no wait uses it.
HANDLE CreateFolderWatchA(const LPCSTR* folders, DWORD count);
// The next change, in the order the kernel reported them: waits until one
// comes, `stopEvent` is set, or the limit passes. WAIT_OBJECT_0 when the stop
// event is set (it is looked at first); WAIT_OBJECT_0 + 1 with the change's
// FOLDER_ENTRY_* in *action and the entry's full path (folder + "/" + name)
// in `path`; WAIT_TIMEOUT; or WAIT_FAILED (ERROR_INSUFFICIENT_BUFFER when the
// path does not fit in `size` bytes, the change kept; another code when the
// kernel's queue cannot be read). One thread at a time waits on a watch.
DWORD WaitFolderChangeA(HANDLE watch, HANDLE stopEvent, DWORD milliseconds, LPDWORD action,
                        LPSTR path, DWORD size);

// The path CreateFileA opens for a device name (see there), zero-terminated
// in `path`: the length without the zero, or, when `size` is too small, the
// size needed with it (and nothing written).
DWORD GetDevicePathA(LPCSTR name, LPSTR path, DWORD size);

// TRUE when CreateFileA takes `name` for a port on another machine
// (`rfc2217://HOST:PORT`, `socket://HOST:PORT`, or a name that starts as one
// and is malformed), which it reaches over the network rather than by a path.
BOOL IsNetworkPortNameA(LPCSTR name);

// The platform's code for a POSIX errno value, from the table that maps every
// failure of the platform's own calls: for a layer above that makes a system
// call itself. A value that means nothing here gives ERROR_GEN_FAILURE.
DWORD ErrorFromErrno(int errnoValue);

// ---- test hooks (extensions the product never uses) -------------------------------
// Where OutputDebugStringA goes; nowhere when no sink is set.
using DebugOutputSink = void (*)(const char* text, void* context);
void SetDebugOutputSink(DebugOutputSink sink, void* context);

// Live LocalAlloc blocks and live handles of this process, for leak checks.
size_t PlatformLiveBlocks();
size_t PlatformLiveHandles();
