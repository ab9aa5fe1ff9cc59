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
  // Ends the process the way the standard logger's fatal call does: the message as one dated
  // line on standard error and status 1, without "Error: " or usage. Lower layers raise it
  // where the command must stop on the spot; context is never added to it.
  bool fatal = false;
};

// A class rather than an alias so that the compiler flags every result dropped unread: an
// ignored error is a failure reported as success.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result() = default;
  Result(const std::expected<T, Error>& e) : std::expected<T, Error>(e) {}
  Result(std::expected<T, Error>&& e) : std::expected<T, Error>(std::move(e)) {}
};
using Status = Result<void>;

inline std::unexpected<Error> Fail(std::string message) { return std::unexpected(Error{std::move(message)}); }
inline std::unexpected<Error> Fail(const Error& e) { return std::unexpected(e); }
inline std::unexpected<Error> FailFatal(std::string message) {
  return std::unexpected(Error{std::move(message), 1, true});
}

// "Unable to get models by name:" + cause  ->  "Unable to get models by name:\n<cause>".
// A fatal cause passes through unchanged: it ends the process as it was raised.
inline Error Wrap(std::string_view context, const Error& cause) {
  if (cause.fatal) return cause;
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
