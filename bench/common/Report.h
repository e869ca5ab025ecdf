// One result line on standard output, which scripts/bench collects:
//   RESULT <implementation> <workload> key=value key=value ...
// Values never contain blanks.
#pragma once

#include <sstream>
#include <string>

namespace bench {

class Report {
  public:
    Report(const std::string& impl, const std::string& workload);
    Report& add(const std::string& key, double value);
    Report& add(const std::string& key, const std::string& value);
    void print() const;

  private:
    std::ostringstream line_;
};

}  // namespace bench
