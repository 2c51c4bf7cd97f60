// iconv called plainly, the reference that the codec's own conversions are
// checked against.
#pragma once

#include <iconv.h>

#include <cerrno>

#include <optional>
#include <string>
#include <string_view>

namespace tidy::test::reference {

// iconv in one direction and one piece, strict: nullopt when some character
// cannot be converted, or the codesets are unknown.
inline std::optional<std::string> iconv_convert(const char* to, const char* from, std::string_view in) {
  const iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(in.size() * 4 + 16, '\0');
  auto* src = const_cast<char*>(in.data());
  std::size_t src_left = in.size();
  char* dst = out.data();
  std::size_t dst_left = out.size();
  const bool ok = iconv(cd, &src, &src_left, &dst, &dst_left) != std::size_t(-1) &&
                  iconv(cd, nullptr, nullptr, &dst, &dst_left) != std::size_t(-1);
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(out.size() - dst_left);
  return out;
}

// What iconv makes of `in` from `codeset` to UTF-8, strictly, in one piece as
// the end of the input: the text before the stop, where it stopped and why.
class IconvDecoder {
 public:
  enum class Why { done, invalid, incomplete };
  struct Result {
    std::string text;
    std::size_t stop = 0;
    Why why = Why::done;
    bool operator==(const Result&) const = default;
  };

  explicit IconvDecoder(const char* codeset) : cd_(iconv_open("UTF-8", codeset)) {}
  IconvDecoder(const IconvDecoder&) = delete;
  IconvDecoder& operator=(const IconvDecoder&) = delete;
  ~IconvDecoder() {
    if (ok()) iconv_close(cd_);
  }
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  Result decode(std::string_view in) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    Result r;
    r.text.resize(in.size() * 4 + 16);
    auto* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    char* dst = r.text.data();
    std::size_t dst_left = r.text.size();
    if (iconv(cd_, &src, &src_left, &dst, &dst_left) == std::size_t(-1)) {
      r.why = errno == EINVAL ? Why::incomplete : Why::invalid;
    } else if (iconv(cd_, nullptr, nullptr, &dst, &dst_left) == std::size_t(-1)) {
      r.why = Why::invalid;
    }
    r.stop = in.size() - src_left;
    r.text.resize(r.text.size() - dst_left);
    return r;
  }

 private:
  iconv_t cd_;
};

}  // namespace tidy::test::reference
