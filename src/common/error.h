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
  // The process's exit status when this error ends it. Only the opt-in modes that document
  // their own statuses set another than 1, and then with an empty message: their output is
  // already printed, the status alone tells the outcome.
  int exit_status = 1;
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

// Ends the command with `exit_status` and nothing more printed.
inline std::unexpected<Error> ExitWith(int exit_status) { return std::unexpected(Error{std::string(), exit_status}); }

}  // namespace tess
