/*
 * Turns single UTF-8 characters into the bytes of a named charset, appending them to the caller's
 * string. ForCharset() picks the encoder: a plain copy when the name means UTF-8, an iconv
 * conversion for another known name, a null pointer for an unknown one.
 */
#include "app/CharsetEncoder.h"

#include "app/Iconv.h"

namespace {

class Utf8Encoder : public CharsetEncoder {
  public:
    bool Encode(std::string_view character, std::string& out) override {
        out.append(character);
        return true;
    }
    bool PassesBytes() const override { return true; }
};

class IconvEncoder : public CharsetEncoder {
  public:
    explicit IconvEncoder(const std::string& name) : FCd(name, "UTF-8") {}
    bool Encode(std::string_view character, std::string& out) override {
        char buffer[64];
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        std::string_view in = character;
        const int error = FCd.Step(in, outPtr, outLeft);
        // Input left over counts as a failure too. Nothing has reached `out` yet, so a refused
        // character leaves no partial bytes, and the reset keeps its state from the next one.
        if (error != 0 || !in.empty()) {
            FCd.Reset();
            return false;
        }
        out.append(buffer, static_cast<size_t>(outPtr - buffer));
        // Each character ends in the initial shift state: what follows it
        // may be sent on its own.
        FCd.Reset(&out);
        return true;
    }

  private:
    Iconv FCd;
};

}  // namespace

std::unique_ptr<CharsetEncoder> CharsetEncoder::ForCharset(const std::string& name) {
    if (IsUtf8Name(name)) return std::make_unique<Utf8Encoder>();
    if (!CharsetKnown(name)) return nullptr;
    return std::make_unique<IconvEncoder>(name);
}
