/*
 * Wraps single iconv calls, turning their pointers and counts into views and strings, and decides
 * which charset names are accepted.
 */
#include "app/text/Iconv.h"

#include <cerrno>

int Iconv::Step(std::string_view& in, char*& out, size_t& outLeft) {
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    const size_t r = iconv(FCd, &inPtr, &inLeft, &out, &outLeft);
    const int error = r == static_cast<size_t>(-1) ? errno : 0;
    // inLeft holds what iconv did not take: of 5 bytes with 2 left, 3 are dropped, after an error
    // too.
    in.remove_prefix(in.size() - inLeft);
    return error;
}

void Iconv::Reset(std::string* out) {
    // Without an output, a closing shift sequence is not written anywhere.
    if (!out) {
        iconv(FCd, nullptr, nullptr, nullptr, nullptr);
        return;
    }
    char buffer[32];
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    iconv(FCd, nullptr, nullptr, &outPtr, &outLeft);
    out->append(buffer, static_cast<size_t>(outPtr - buffer));
}

bool IsUtf8Name(std::string_view name) {
    std::string plain;
    for (char c : name) {
        // Both "utf_8" and "UTF-8" reduce to UTF8.
        if (c == '-' || c == '_') continue;
        plain += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return plain == "UTF8";
}

bool CharsetKnown(const std::string& name) {
    // "//TRANSLIT" and "//IGNORE" would change or drop what does not fit,
    // silently: only a plain name is taken.
    if (name.empty() || name.find('/') != std::string::npos) return false;
    if (IsUtf8Name(name)) return true;
    // The descriptors opened for this test close with the temporaries.
    return Iconv("UTF-32LE", name).Valid() && Iconv(name, "UTF-8").Valid();
}
