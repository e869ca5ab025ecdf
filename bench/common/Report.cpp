/*
 * Gathers the line in a string stream, key by key, and writes it out in one go with a flush.
 */
#include "common/Report.h"

#include <cstdio>
#include <iomanip>

namespace bench {

Report::Report(const std::string& impl, const std::string& workload) {
    line_ << "RESULT " << impl << ' ' << workload;
}

Report& Report::add(const std::string& key, double value) {
    line_ << ' ' << key << '=';
    // Whole numbers print in full: 1048576 stays 1048576, where six significant digits would give
    // 1.04858e+06.
    if (value == static_cast<double>(static_cast<long long>(value))) {
        line_ << static_cast<long long>(value);
    } else {
        line_ << std::setprecision(6) << value;
    }
    return *this;
}

Report& Report::add(const std::string& key, const std::string& value) {
    std::string clean = value;
    for (char& c : clean) {
        if (c == ' ' || c == '\t' || c == '\n') c = '_';
    }
    line_ << ' ' << key << '=' << clean;
    return *this;
}

void Report::print() const {
    std::printf("%s\n", line_.str().c_str());
    std::fflush(stdout);
}

}  // namespace bench
