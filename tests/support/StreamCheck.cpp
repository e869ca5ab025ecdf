// The checker of the test streams.
#include "support/StreamCheck.h"

namespace testsupport {

namespace {

uint64_t Load(const char* bytes) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

// The index a record holds, or kNone when it is no record of this stream.
uint64_t IndexOf(uint64_t record, uint32_t seed) {
    const uint64_t index = StreamRecordIndex(record, seed);
    return index == kNoRecord ? StreamCheck::kNone : index;
}

}  // namespace

void StreamCheck::Take(const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        ++taken_;
        if (window_.empty() && bytes[i] == StreamByte(next_, seed_)) {
            ++next_;
            ++inOrder_;
            continue;
        }
        if (window_.empty() && firstWrong_ == kNone) firstWrong_ = next_;
        window_ += bytes[i];
        Resynchronise();
    }
}

// Looks for two whole records in a row among the bytes taken since the stream
// was lost; the bytes before them are the stream's if they lead up to them,
// foreign otherwise.
void StreamCheck::Resynchronise() {
    constexpr size_t kLongest = 2 * 8 + 7;
    for (size_t start = 0; start < 8 && start + 16 <= window_.size(); ++start) {
        const uint64_t first = IndexOf(Load(window_.data() + start), seed_);
        if (first == kNone || IndexOf(Load(window_.data() + start + 8), seed_) != first + 1) {
            continue;
        }
        const uint64_t found = first * 8;
        size_t lead = 0;  // bytes just before the records that belong to them
        while (lead < start && found >= lead + 1 &&
               window_[start - lead - 1] == StreamByte(found - lead - 1, seed_)) {
            ++lead;
        }
        foreign_ += start - lead;
        const uint64_t resumed = found - lead;
        jumps_.push_back({taken_ - window_.size() + (start - lead), next_, resumed});
        inOrder_ += lead + 16;
        next_ = found + 16;
        const std::string rest = window_.substr(start + 16);
        window_.clear();
        taken_ -= rest.size();
        Take(rest.data(), rest.size());
        return;
    }
    if (window_.size() >= kLongest) {
        // No record starts in the first eight bytes: the first is foreign.
        ++foreign_;
        window_.erase(0, 1);
    }
}

void StreamCheck::Restart(uint32_t seed) {
    seed_ = seed;
    taken_ = 0;
    inOrder_ = 0;
    next_ = 0;
    foreign_ = 0;
    firstWrong_ = kNone;
    jumps_.clear();
    window_.clear();
}

void StreamCheck::Finish() {
    foreign_ += window_.size();
    window_.clear();
}

uint64_t StreamCheck::Skipped() const {
    uint64_t skipped = 0;
    for (const Jump& jump : jumps_) {
        if (jump.to > jump.from) skipped += jump.to - jump.from;
    }
    return skipped;
}

}  // namespace testsupport
