// An iconv(3) conversion descriptor, closed when it goes, for the line's
// character set (--charset). Not shared between threads.
#pragma once

#include <iconv.h>

#include <string>
#include <string_view>

class Iconv {
  public:
    Iconv(const std::string& to, const std::string& from)
        : FCd(iconv_open(to.c_str(), from.c_str())) {}
    ~Iconv() {
        if (Valid()) iconv_close(FCd);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    bool Valid() const { return FCd != reinterpret_cast<iconv_t>(-1); }

    // One call of iconv: converts from `in` into [out, out + outLeft) as far
    // as both go, advancing them. 0 when all of `in` went, else errno: EILSEQ
    // (no character, or none in the target, at the stop), EINVAL (a
    // character cut short at the end), E2BIG (no room for the next).
    int Step(std::string_view& in, char*& out, size_t& outLeft);
    // Back to the initial shift state; its closing sequence, if the target
    // has one, is appended to `out`.
    void Reset(std::string* out = nullptr);

  private:
    iconv_t FCd;
};

// True for the names of UTF-8 ("UTF-8", "utf8", ...): that charset needs no iconv.
bool IsUtf8Name(std::string_view name);
// True when iconv converts between `name` and UTF-8 both ways.
bool CharsetKnown(const std::string& name);
