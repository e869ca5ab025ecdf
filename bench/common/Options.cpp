/*
 * Turns the command line into an Options value, starting from the struct's defaults. Arguments are
 * taken strictly as pairs of key and value, and what does not fit ends the program through Usage,
 * so the caller gets no half-parsed result.
 */
#include "common/Options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bench {

namespace {

[[noreturn]] void Usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s --workload rx|tx|rtt|sendlat|idle|scale|timer [--bytes N] [--count N] "
                 "[--interval MS] [--ports N] [--seconds S] [--serve rfc2217|socket] "
                 "[--pattern bytes|text]\n",
                 program);
    std::exit(2);
}

}  // namespace

Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const char* key = argv[i];
        // A key at the end has no value: with "--bytes" as the sole argument argc is 2 and i is 1,
        // so 1 + 1 >= 2 leads to Usage.
        if (i + 1 >= argc) Usage(argv[0]);
        const char* value = argv[++i];
        if (!std::strcmp(key, "--workload")) {
            options.workload = value;
        } else if (!std::strcmp(key, "--bytes")) {
            // Text that does not start with a number gives 0, which the check after the loop
            // refuses.
            options.bytes = std::strtoull(value, nullptr, 10);
        } else if (!std::strcmp(key, "--count")) {
            options.count = std::atoi(value);
        } else if (!std::strcmp(key, "--interval")) {
            options.interval = std::atoi(value);
        } else if (!std::strcmp(key, "--ports")) {
            options.ports = std::atoi(value);
        } else if (!std::strcmp(key, "--seconds")) {
            options.seconds = std::atof(value);
        } else if (!std::strcmp(key, "--serve") &&
                   (!std::strcmp(value, "rfc2217") || !std::strcmp(value, "socket"))) {
            // The value is tested in the condition itself, so an unknown scheme falls through to
            // Usage just like an unknown key.
            options.serve = value;
        } else if (!std::strcmp(key, "--pattern") &&
                   (!std::strcmp(value, "bytes") || !std::strcmp(value, "text"))) {
            options.text = !std::strcmp(value, "text");
        } else {
            Usage(argv[0]);
        }
    }
    // The workload has no default, so leaving it out ends here.
    if (options.workload.empty() || options.bytes == 0 || options.count <= 0 ||
        options.ports <= 0 || options.seconds <= 0) {
        Usage(argv[0]);
    }
    return options;
}

}  // namespace bench
