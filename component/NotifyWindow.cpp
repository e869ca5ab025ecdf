// The notification window's side of the component: the window procedure that
// turns posted messages into events on the owner's thread, and the routines
// that fire the events.
#include "classlib/Forms.h"
#include "component/BlockOwner.h"
#include "component/Comm32.h"
#include "component/Comm32State.h"

void TComm32::NotifyWndProc(TMessage& Message) {
    switch (Message.Msg) {
        case WM_COMMDATA: {
            void* block = reinterpret_cast<void*>(Message.LParam);
            BlockOwner owner(block);
            DoReceiveData(block, static_cast<uint16_t>(Message.WParam & 0xFFFF));
            Message.Result = 0;
            break;
        }
        case WM_REQUESTHANGUP:
            DoRequestHangup();
            Message.Result = 0;
            break;
        case WM_MODEMCHANGE:
            DoModemChange(static_cast<DWORD>(Message.WParam));
            Message.Result = 0;
            break;
        default:
            Message.Result =
                DefWindowProcA(FState->FNotifyWindow, Message.Msg, Message.WParam, Message.LParam);
            break;
    }
}

// Each event runs a copy of its handler: a handler may destroy the component
// (and with it the stored handler) while it runs, and the running callable
// must outlive its call. Nothing of the component is touched after the call.
void TComm32::DoReceiveData(void* Buffer, uint16_t BufferLength) {
    if (!FState->FOnReceiveData) return;
    const TReceiveDataEvent handler = FState->FOnReceiveData;
    handler(this, Buffer, BufferLength);
}

void TComm32::DoRequestHangup() {
    if (!FState->FOnRequestHangup) return;
    const TNotifyEvent handler = FState->FOnRequestHangup;
    handler(this);
}
