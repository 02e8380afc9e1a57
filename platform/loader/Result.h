#pragma once
// Value-or-error for operations where failure is the normal outcome of bad
// input (a malformed image). The error says what was wrong and where.

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace vv {

struct Error {
  std::string what;          // "section table lies past the end of the file"
  std::uint64_t offset = 0;  // file offset or RVA the complaint is about
  bool located = false;      // whether offset says anything

  std::string message() const;  // what, and where when it is known
};

template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : v_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T* operator->() { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

inline Error Fail(std::string what) { return Error{std::move(what), 0, false}; }
inline Error Fail(std::string what, std::uint64_t offset) {
  return Error{std::move(what), offset, true};
}

}  // namespace vv
