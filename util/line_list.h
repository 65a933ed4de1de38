// A list of text lines held in one block of memory: each line is its length
// (seven bits a byte, the low ones first, the high bit set on all but the
// last byte) followed by its bytes. A short line costs a byte beyond its
// text, where a std::string of its own costs 32 and more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace velkaro {

class LineList {
  public:
    /// Walks the lines in order; yields each as a view into the list.
    class const_iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::string_view*;
        using reference = std::string_view;

        const_iterator() = default;
        std::string_view operator*() const { return line_; }
        const std::string_view* operator->() const { return &line_; }
        const_iterator& operator++() {
            pos_ = next_;
            read();
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.pos_ == b.pos_;
        }

      private:
        friend class LineList;
        const_iterator(std::string_view bytes, size_t pos) : bytes_(bytes), pos_(pos) { read(); }
        void read() {
            if (pos_ >= bytes_.size()) return;
            size_t n = 0, at = pos_;
            for (int shift = 0;; shift += 7) {
                const auto b = static_cast<unsigned char>(bytes_[at++]);
                n |= static_cast<size_t>(b & 0x7F) << shift;
                if ((b & 0x80) == 0) break;
            }
            line_ = bytes_.substr(at, n);
            next_ = at + n;
        }

        std::string_view bytes_;
        size_t pos_ = 0;
        size_t next_ = 0;
        std::string_view line_;
    };
    using iterator = const_iterator;
    using value_type = std::string_view;

    LineList() = default;
    LineList(std::initializer_list<std::string_view> lines) {
        for (std::string_view line : lines) push_back(line);
    }
    LineList(const std::vector<std::string>& lines) {
        for (const std::string& line : lines) push_back(line);
    }

    void push_back(std::string_view line) {
        size_t n = line.size();
        do {
            const auto low = static_cast<unsigned char>(n & 0x7F);
            n >>= 7;
            bytes_ += static_cast<char>(n != 0 ? low | 0x80 : low);
        } while (n != 0);
        bytes_ += line;
        ++count_;
    }
    /// Room for lines of `textBytes` bytes in all, one length byte each.
    void reserve(size_t textBytes, size_t lines) { bytes_.reserve(textBytes + lines); }
    void clear() {
        bytes_.clear();
        count_ = 0;
    }

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const_iterator begin() const { return {bytes_, 0}; }
    const_iterator end() const { return {bytes_, bytes_.size()}; }
    /// Line `i`, found by walking from the first.
    std::string_view operator[](size_t i) const { return *std::next(begin(), std::ptrdiff_t(i)); }

    friend bool operator==(const LineList& a, const LineList& b) { return a.bytes_ == b.bytes_; }
    friend bool operator==(const LineList& a, const std::vector<std::string>& b) {
        if (a.size() != b.size()) return false;
        auto it = b.begin();
        for (std::string_view line : a)
            if (line != *it++) return false;
        return true;
    }

  private:
    std::string bytes_;
    size_t count_ = 0;
};

}  // namespace velkaro
