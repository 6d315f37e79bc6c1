#pragma once
// Where a long text goes piece by piece: into a string, or into a file without ever being whole in
// memory.

#include <string>
#include <string_view>

namespace skymeter {

class TextSink {
 public:
  virtual ~TextSink() = default;
  virtual void write(std::string_view text) = 0;
  TextSink& operator+=(std::string_view text) {
    write(text);
    return *this;
  }
};

// Appends every piece to a string the caller owns.
class StringSink final : public TextSink {
 public:
  explicit StringSink(std::string& text) : text_(&text) {}
  void write(std::string_view text) override { text_->append(text); }

 private:
  std::string* text_;
};

}  // namespace skymeter
