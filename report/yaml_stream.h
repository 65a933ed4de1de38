// The report written as it is rendered: the spacing step fed piece by piece,
// so that neither the rendered nor the spaced text is ever held whole.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace velkaro::yaml {

/// The spacing step over text that comes in pieces cut anywhere: the same
/// text as formatYAMLWithSpacing gives for all of it at once. Lines are held
/// only until what they begin with decides how they are spaced; the spaced
/// text goes to `write` in pieces.
class Spacing {
  public:
    using Write = std::function<void(std::string_view)>;

    /// Without `write`, all of the spaced text is kept for take().
    explicit Spacing(Write write = nullptr) : write_(std::move(write)) {}

    /// The next piece of the rendered text.
    void feed(std::string_view text);
    /// Ends the text: the last line is spaced and everything written.
    void finish();
    /// The spaced text, when there is no `write`.
    std::string take() { return std::move(out_); }

    /// A line this long is decided from its start, when the start is enough.
    static constexpr size_t kLongLine = 64 * 1024;

  private:
    struct Decision;

    bool decide(std::string_view line, bool whole, Decision& d) const;
    void apply(const Decision& d, std::string_view line);
    void wholeLine(std::string_view line);
    void startOfLine(std::string_view part);
    void releasePending();
    void putLine(std::string_view line);
    void put(std::string_view text);
    void flush();

    Write write_;
    std::string out_;             // spaced text not yet written
    std::string pending_;         // the start of a line not yet decided
    size_t nextTry_ = kLongLine;  // deciding from the start is tried at this size
    bool continuing_ = false;     // a line was decided before its end came
    bool keepRest_ = false;       // ... and what follows of it is kept
    size_t pieces_ = 0;           // lines seen, kept or not
    size_t lines_ = 0;            // lines kept
    bool lastEmpty_ = false;
    bool topKeyIsAgent_ = false;
    bool inBlock_ = false;
    size_t blockNode_ = 0;
    size_t blockContent_ = 0;
};

/// Where the emitter writes while the report streams: a small buffer that
/// hands its text on to the spacing whenever it fills; a long piece goes on
/// without being copied.
class StreamOut {
  public:
    explicit StreamOut(Spacing& spacing) : spacing_(spacing) {}

    void operator+=(char c) {
        buf_ += c;
        if (buf_.size() >= kChunk) flush();
    }
    void operator+=(std::string_view s) { append(s.data(), s.size()); }
    void append(size_t n, char c) {
        buf_.append(n, c);
        if (buf_.size() >= kChunk) flush();
    }
    void append(const char* s, size_t n) {
        if (n >= kChunk) {
            flush();
            spacing_.feed({s, n});
            return;
        }
        buf_.append(s, n);
        if (buf_.size() >= kChunk) flush();
    }
    void append(const std::string& s, size_t pos, size_t n) {
        std::string_view v = std::string_view(s).substr(pos, n);
        append(v.data(), v.size());
    }
    /// Hands on everything written so far.
    void flush() {
        if (buf_.empty()) return;
        spacing_.feed(buf_);
        buf_.clear();
    }

  private:
    static constexpr size_t kChunk = 64 * 1024;
    Spacing& spacing_;
    std::string buf_;
};

}  // namespace velkaro::yaml
