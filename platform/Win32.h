// The operating-system services a program that uses the component calls, on
// POSIX: the message pump its thread runs so that the component's events fire,
// the last error, and the modem lines' bits. Installed with the library;
// every function declared here is exported from libcomm32.so.
//
// Names, signatures, constants and values are the usual ones, in the global
// namespace. The rest of the platform (events, threads, files, serial devices,
// ...) is the library's own business (Win32Internal.h) and is not installed.
//
// Contracts shared by every call:
// - A handle value is never reused within a process. A call on a closed or
//   unknown handle, or on a handle of the wrong kind, fails with
//   ERROR_INVALID_HANDLE; a null pointer where one is required fails with
//   ERROR_INVALID_PARAMETER. Nothing here throws.
// - GetLastError is per thread.
// - Every wait blocks in the kernel until a handle is set, input arrives or the
//   limit passes; none polls. When several handles are set, the lowest index wins.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Export.h"

// ---- basic types -----------------------------------------------------------
using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = unsigned int;
using LONG = int32_t;
using SIZE_T = size_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using HANDLE = void*;
struct HWND__;
using HWND = HWND__*;

// Typed constants, not macros: they keep to their scope and type-check.
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// The limit of a wait that has none (MsgWaitForMultipleObjects, TComm32::Drain).
constexpr DWORD INFINITE = 0xFFFFFFFFu;

// ---- error codes (texts and errno mapping live in one table, ErrorTable) ----
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_ACCESS = 12;
constexpr DWORD ERROR_OUTOFMEMORY = 14;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_DEV_NOT_EXIST = 55;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_BROKEN_PIPE = 109;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_BAD_PATHNAME = 161;
constexpr DWORD ERROR_SEM_TIMEOUT = 121;
constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_NO_DATA = 232;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_IO_INCOMPLETE = 996;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_NOACCESS = 998;
constexpr DWORD ERROR_COUNTER_TIMEOUT = 1121;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;
constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr DWORD ERROR_CONNECTION_REFUSED = 1225;
constexpr DWORD ERROR_NETWORK_UNREACHABLE = 1231;
constexpr DWORD ERROR_HOST_UNREACHABLE = 1232;
constexpr DWORD WSAHOST_NOT_FOUND = 11001;
constexpr DWORD ERROR_TIMEOUT = 1460;

// The calling thread's last error: the reason the last call that failed gave.
COMM32_API DWORD GetLastError();

// ---- waits -----------------------------------------------------------------
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED_0 = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// ---- the message pump ------------------------------------------------------
constexpr UINT WM_USER = 0x0400;
constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr DWORD QS_ALLINPUT = 0x04FF;

struct POINT {
    LONG x;
    LONG y;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;

// Each thread has its own queue, made by its first PeekMessageA or
// MsgWaitForMultipleObjects; the component's events come through the queue
// of the thread that created it. Messages from one sender keep their order.

// Only the calling thread's queue; filterMin/filterMax 0 take any message.
COMM32_API BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax,
                             UINT removeFlags);
COMM32_API BOOL TranslateMessage(const MSG* msg);
// Runs the window procedure on the calling thread; only the window's own thread may.
COMM32_API LRESULT DispatchMessageA(const MSG* msg);

// Returns WAIT_OBJECT_0 + count when input is waiting in the calling thread's
// queue (any wake mask is taken as all input). waitAll is not supported
// (ERROR_INVALID_PARAMETER).
COMM32_API DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                           DWORD milliseconds, DWORD wakeMask);

// An extension without a usual name: a descriptor that is readable while the
// calling thread's queue holds messages, for a GUI toolkit's loop (or poll) to
// watch. Valid as long as the thread's queue; creates the queue. Returns -1 on
// failure.
COMM32_API int GetQueueWakeupFd();

// ---- modem lines ---------------------------------------------------------------
// The MS_* bits of the modem lines that are on, as TComm32::GetModemStatus and
// OnModemChange give them.
constexpr DWORD MS_CTS_ON = 0x0010;
constexpr DWORD MS_DSR_ON = 0x0020;
constexpr DWORD MS_RING_ON = 0x0040;
constexpr DWORD MS_RLSD_ON = 0x0080;
