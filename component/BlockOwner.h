// Frees a posted block (LocalAlloc) when the handling of its message ends,
// also when the handler raises: the exception goes on to the owner, the
// block does not leak.
#pragma once

#include "platform/Win32Internal.h"

class BlockOwner {
  public:
    explicit BlockOwner(void* block) : FBlock(block) {}
    ~BlockOwner() { LocalFree(FBlock); }
    BlockOwner(const BlockOwner&) = delete;
    BlockOwner& operator=(const BlockOwner&) = delete;

  private:
    void* FBlock;
};
