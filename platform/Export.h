// COMM32_API marks what a user of the component calls: the only symbols that
// libcomm32.so exports. The library is built with hidden visibility, so
// everything else (the platform's internals, the worker threads, the test
// seams) stays inside it. In the lowest layer so that every header may use it.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define COMM32_API __attribute__((visibility("default")))
#else
#define COMM32_API
#endif
