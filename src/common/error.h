#pragma once
// Errors travel as values: every fallible operation returns Result<T> (or Status) whose
// error carries the message text that finally reaches the user.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace tess {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error{std::move(message)});
}
inline std::unexpected<Error> Fail(const Error& e) { return std::unexpected(e); }

// "Unable to get models by name:" + cause  ->  "Unable to get models by name:\n<cause>"
inline Error Wrap(std::string_view context, const Error& cause) {
  std::string m;
  m.reserve(context.size() + 1 + cause.message.size());
  m.append(context).push_back('\n');
  m.append(cause.message);
  return Error{std::move(m)};
}

inline Status Ok() { return {}; }

}  // namespace tess
