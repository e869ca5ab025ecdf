// COMM32_API marks what a user of the component calls: the only symbols that
// libcomm32.so exports. The library is built with hidden visibility, so
// everything else (the platform's internals, the worker threads, the test
// seams) stays inside it. In the lowest layer so that every header may use it.
#pragma once

// COMM32_LOCAL keeps a private member of an exported class inside the
// library: nothing outside may call it, so it need not be a symbol.
#if defined(__GNUC__) || defined(__clang__)
#define COMM32_API __attribute__((visibility("default")))
#define COMM32_LOCAL __attribute__((visibility("hidden")))
#else
#define COMM32_API
#define COMM32_LOCAL
#endif
