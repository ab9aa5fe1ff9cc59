#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/commands.h"
#include "cli/commands/flags.h"
#include "cli/commands/make.h"
#include "cli/utils/prompts.h"
#include "cli/utils/validators.h"
#include "console/table.h"
#include "credentialsservice/credentials.h"

namespace tess::commands {

std::string usernameFlag, passwordFlag;
std::string currentUsernameFlag, newUsernameFlag, currentPasswordFlag, newPasswordFlag;

std::unique_ptr<Command> NewCredentialsCommand() {
  auto c = MakeGroup("credentials", "Manage credentials with CLI");
  c->suggest_for = {"secret", "login"};
  c->AddCommand(CredentialsAddCommand());
  c->AddCommand(CredentialsListCommand());
  c->AddCommand(CredentialsRemoveCommand());
  c->AddCommand(CredentialsUpdateCommand());
  return c;
}

std::unique_ptr<Command> CredentialsAddCommand() {
  auto c = MakeCommand("add", "Store credentials with CLI");
  c->suggest_for = {"secret", "login"};
  c->long_text =
      "Store the credentials (username and password) used to authenticate the CLI with Tessaro Center.\n"
      "Provide them with --username and --password; values that are not given are asked for.";
  c->example =
      "tess credentials add --username alice --password secret\n"
      "tess credentials add";
  c->args = cliutils::CheckArgsEqual(0);
  c->run = ExecuteCredentialsAddCommand;
  c->Flags().String(usernameFlag, "username", 0, "", "Provide username");
  c->Flags().String(passwordFlag, "password", 0, "", "Provide password");
  return c;
}

std::unique_ptr<Command> CredentialsListCommand() {
  auto c = MakeCommand("ls", "Get list of all credentials");
  c->example = "tess credentials ls";
  c->disable_flags_in_use_line = true;
  c->args = cliutils::CheckArgsEqual(0);
  c->run = ExecuteCredentialsListCommand;
  return c;
}

std::unique_ptr<Command> CredentialsRemoveCommand() {
  auto c = MakeCommand("rm", "Remove credentials(username) stored with CLI");
  c->suggest_for = {"secret", "login"};
  c->example = "tess credentials rm username";
  c->args = cliutils::CheckArgsEqual(1);
  c->run = ExecuteCredentialsRemoveCommand;
  return c;
}

std::unique_ptr<Command> CredentialsUpdateCommand() {
  auto c = MakeCommand("update", "Update credentials stored with CLI");
  c->long_text =
      "Update the credentials stored earlier with \"tess init\" or \"tess credentials add\".\n"
      "Provide the current username and password with --currentusername and --currentpassword, and the "
      "new ones with --newusername and --newpassword; values that are not given are asked for on the "
      "terminal.";
  c->example =
      "tess credentials update --currentusername alice --currentpassword secret --newusername bob "
      "--newpassword n3w-secret\n"
      "tess credentials update";
  c->args = cliutils::CheckArgsEqual(0);
  c->run = ExecuteCredentialsUpdateCommand;
  c->Flags().String(currentUsernameFlag, "currentusername", 0, "", "Provide current username");
  c->Flags().String(newUsernameFlag, "newusername", 0, "", "Provide new username");
  c->Flags().String(currentPasswordFlag, "currentpassword", 0, "", "Provide current password");
  c->Flags().String(newPasswordFlag, "newpassword", 0, "", "Provide new password");
  return c;
}

namespace {

enum class Mode { Add, Update };

// The flag's value when given, else the answer to the prompt.
Result<std::string> FlagOrInput(const std::string& flag, std::string_view title) {
  if (!flag.empty()) return flag;
  return cliutils::ReadInput(title);
}
Result<std::string> FlagOrSecret(const std::string& flag, std::string_view title) {
  if (!flag.empty()) return flag;
  return cliutils::ReadSecret(title);
}

// The store changes only in the last step, so a failed prompt or check leaves it as it was.
Status handleUserNamePassword(Mode mode) {
  if (mode == Mode::Add) {
    if (credentialsservice::ExistUsernamePassword()) return Fail(std::string(credentialsservice::kAlreadySet));
    auto username = FlagOrInput(usernameFlag, "Username");
    if (!username) return Fail(username.error());
    auto password = FlagOrSecret(passwordFlag, "Password");
    if (!password) return Fail(password.error());
    // Checked again with the write: a parallel run may have stored a pair meanwhile.
    return credentialsservice::AddUsernamePassword(*username, *password);
  }

  auto current_username = FlagOrInput(currentUsernameFlag, "Old username");
  if (!current_username) return Fail(current_username.error());
  auto current_password = FlagOrSecret(currentPasswordFlag, "Old password");
  if (!current_password) return Fail(current_password.error());
  if (auto s = credentialsservice::VerifyUsernamePassword(*current_username, *current_password); !s) return s;
  auto new_username = FlagOrInput(newUsernameFlag, "New username");
  if (!new_username) return Fail(new_username.error());
  auto new_password = FlagOrSecret(newPasswordFlag, "New password");
  if (!new_password) return Fail(new_password.error());
  // Checked again with the write, which also drops the old user's token: a parallel run
  // may have changed the pair meanwhile.
  return credentialsservice::ReplaceUsernamePassword({*current_username, *current_password},
                                                     {*new_username, *new_password});
}

}  // namespace

Status ExecuteCredentialsAddCommand(Command&, const Args&) { return handleUserNamePassword(Mode::Add); }

Status ExecuteCredentialsUpdateCommand(Command&, const Args&) { return handleUserNamePassword(Mode::Update); }

Status ExecuteCredentialsListCommand(Command&, const Args&) {
  console::Table table;
  table.SetColumnSeparator("\t");
  table.Append({"NAME", "TYPE"});
  if (auto names = credentialsservice::GetSecretNames()) {
    // The user name first: it is what people look for.
    for (const char* kind : {"Username", "Secret"}) {
      auto it = names->find(kind);
      if (it == names->end()) continue;
      for (const std::string& name : it->second) table.Append({std::string_view(name), std::string_view(kind)});
    }
  }
  table.Render();
  return Ok();
}

Status ExecuteCredentialsRemoveCommand(Command&, const Args& args) {
  const std::string& username = args.at(0);
  auto names = credentialsservice::GetSecretNames();
  const std::vector<std::string>* stored = nullptr;
  if (names) {
    auto it = names->find("Username");
    if (it != names->end()) stored = &it->second;
  }
  if (stored == nullptr || stored->empty() || stored->front() != username)
    return Fail(username + " is not stored with CLI");

  auto password = cliutils::ReadSecret("Password");
  if (!password) return Fail(password.error());
  if (auto s = credentialsservice::VerifyUsernamePassword(username, *password); !s) return s;
  if (credentialsservice::ExistToken()) {
    if (auto s = credentialsservice::DeleteToken(); !s) return s;
  }
  if (!credentialsservice::DeleteUsernamePassword())
    return Fail("Something went wrong! Unable to delete username and password stored");
  return Ok();
}

}  // namespace tess::commands
