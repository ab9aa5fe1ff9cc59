/*
 * Adds, lists, removes and updates the username and password that the CLI uses to sign in, all
 * through credentialsservice. Each builder makes a command whose run function calls the matching
 * Execute function. Adding and updating take their values from flags and prompt for what is
 * missing. Updating and removing first verify the current pair, and only then change the store.
 */
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/commands.h"
#include "cli/commands/make.h"
#include "cli/utils/prompts.h"
#include "cli/utils/validators.h"
#include "console/table.h"
#include "credentialsservice/credentials.h"

namespace tess::commands {

namespace {

// An empty string stands for a flag that was not given, here and in the update options;
// FlagOrInput and FlagOrSecret rely on that.
struct CredentialsAddOptions {
  std::string usernameFlag, passwordFlag;
};

struct CredentialsUpdateOptions {
  std::string currentUsernameFlag, newUsernameFlag, currentPasswordFlag, newPasswordFlag;
};

// Declared here for the run functions of the builders; the bodies come after the public
// constructor, in the same unnamed namespace.
Status ExecuteCredentialsAddCommand(const CredentialsAddOptions& o);
Status ExecuteCredentialsUpdateCommand(const CredentialsUpdateOptions& o);
Status ExecuteCredentialsListCommand();
Status ExecuteCredentialsRemoveCommand(const Args& args);

std::unique_ptr<Command> CredentialsAddCommand() {
  auto o = std::make_shared<CredentialsAddOptions>();
  auto c = MakeCommand("add", "Store credentials with CLI");
  c->suggest_for = {"secret", "login"};
  c->long_text =
      "Store the credentials (username and password) used to authenticate the CLI with Tessaro Center.\n"
      "Provide them with --username and --password; values that are not given are asked for.";
  c->example =
      "tess credentials add --username alice --password secret\n"
      "tess credentials add";
  c->args = cliutils::CheckArgsEqual(0);
  // Captures the shared pointer by value, so the options the flags are bound to outlive this
  // builder.
  c->run = [o](Command&, const Args&) { return ExecuteCredentialsAddCommand(*o); };
  c->Flags().String(o->usernameFlag, "username", 0, "", "Provide username");
  c->Flags().String(o->passwordFlag, "password", 0, "", "Provide password");
  return c;
}

std::unique_ptr<Command> CredentialsListCommand() {
  auto c = MakeCommand("ls", "Get list of all credentials");
  c->example = "tess credentials ls";
  c->disable_flags_in_use_line = true;
  c->args = cliutils::CheckArgsEqual(0);
  c->run = [](Command&, const Args&) { return ExecuteCredentialsListCommand(); };
  return c;
}

std::unique_ptr<Command> CredentialsRemoveCommand() {
  auto c = MakeCommand("rm", "Remove credentials(username) stored with CLI");
  c->suggest_for = {"secret", "login"};
  c->example = "tess credentials rm username";
  // The username is a required argument, not a flag. The password has no flag here either, so
  // removal always asks for it.
  c->args = cliutils::CheckArgsEqual(1);
  c->run = [](Command&, const Args& args) { return ExecuteCredentialsRemoveCommand(args); };
  return c;
}

std::unique_ptr<Command> CredentialsUpdateCommand() {
  auto o = std::make_shared<CredentialsUpdateOptions>();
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
  c->run = [o](Command&, const Args&) { return ExecuteCredentialsUpdateCommand(*o); };
  c->Flags().String(o->currentUsernameFlag, "currentusername", 0, "", "Provide current username");
  c->Flags().String(o->newUsernameFlag, "newusername", 0, "", "Provide new username");
  c->Flags().String(o->currentPasswordFlag, "currentpassword", 0, "", "Provide current password");
  c->Flags().String(o->newPasswordFlag, "newpassword", 0, "", "Provide new password");
  return c;
}

}  // namespace

// The store is all they touch: the context is not needed.
std::unique_ptr<Command> NewCredentialsCommand(ContextPtr) {
  auto c = MakeGroup("credentials", "Manage credentials with CLI");
  c->suggest_for = {"secret", "login"};
  c->AddCommand(CredentialsAddCommand());
  c->AddCommand(CredentialsListCommand());
  c->AddCommand(CredentialsRemoveCommand());
  c->AddCommand(CredentialsUpdateCommand());
  return c;
}

namespace {

// The flag's value when given, else the answer to the prompt.
Result<std::string> FlagOrInput(const std::string& flag, std::string_view title) {
  // Empty counts as not given, so --username "" leads to the prompt as well.
  if (!flag.empty()) return flag;
  return cliutils::ReadInput(title);
}
// The same rule as FlagOrInput, with ReadSecret as the prompt; passwords go through this one.
Result<std::string> FlagOrSecret(const std::string& flag, std::string_view title) {
  if (!flag.empty()) return flag;
  return cliutils::ReadSecret(title);
}

// The store changes only in the last step, so a failed prompt or check leaves it as it was.
Status ExecuteCredentialsAddCommand(const CredentialsAddOptions& o) {
  // Tested before any prompt, so that nobody types in values that cannot be stored. An existing
  // pair is replaced with the update command, not with add.
  if (credentialsservice::ExistUsernamePassword()) return Fail(std::string(credentialsservice::kAlreadySet));
  // Each value is settled on its own: with only --username alice given, the one prompt is for the
  // password.
  auto username = FlagOrInput(o.usernameFlag, "Username");
  if (!username) return Fail(username.error());
  auto password = FlagOrSecret(o.passwordFlag, "Password");
  if (!password) return Fail(password.error());
  // Checked again with the write: a parallel run may have stored a pair meanwhile.
  return credentialsservice::AddUsernamePassword(*username, *password);
}

Status ExecuteCredentialsUpdateCommand(const CredentialsUpdateOptions& o) {
  auto current_username = FlagOrInput(o.currentUsernameFlag, "Old username");
  if (!current_username) return Fail(current_username.error());
  auto current_password = FlagOrSecret(o.currentPasswordFlag, "Old password");
  if (!current_password) return Fail(current_password.error());
  // The old pair is verified before the new one is asked for, so a wrong password ends the command
  // without further prompts and with the store untouched.
  if (auto s = credentialsservice::VerifyUsernamePassword(*current_username, *current_password); !s) return s;
  auto new_username = FlagOrInput(o.newUsernameFlag, "New username");
  if (!new_username) return Fail(new_username.error());
  auto new_password = FlagOrSecret(o.newPasswordFlag, "New password");
  if (!new_password) return Fail(new_password.error());
  // Checked again with the write, which also drops the old user's token: a parallel run
  // may have changed the pair meanwhile.
  return credentialsservice::ReplaceUsernamePassword({*current_username, *current_password},
                                                     {*new_username, *new_password});
}

Status ExecuteCredentialsListCommand() {
  console::Table table;
  table.SetColumnSeparator("\t");
  table.Append({"NAME", "TYPE"});
  // Having no names to show is not an error: the table is then printed with its heading alone and
  // the command succeeds.
  if (auto names = credentialsservice::GetSecretNames()) {
    // The user name first: it is what people look for.
    for (const char* kind : {"Username", "Secret"}) {
      // Looked up with find because a kind may be absent, in which case it adds no row. Kinds
      // other than these two are not listed.
      auto it = names->find(kind);
      if (it == names->end()) continue;
      for (const std::string& name : it->second) table.Append({std::string_view(name), std::string_view(kind)});
    }
  }
  table.Render();
  return Ok();
}

Status ExecuteCredentialsRemoveCommand(const Args& args) {
  const std::string& username = args.at(0);
  auto names = credentialsservice::GetSecretNames();
  // Points into names, so names has to stay alive and unchanged until the comparison below is
  // done.
  const std::vector<std::string>* stored = nullptr;
  if (names) {
    auto it = names->find("Username");
    if (it != names->end()) stored = &it->second;
  }
  // The order of these tests matters: front() is undefined on an empty vector, and the pointer is
  // null when no username is stored. The match is exact, so with alice stored, both bob and Alice
  // are refused before any password is asked for.
  if (stored == nullptr || stored->empty() || stored->front() != username)
    return Fail(username + " is not stored with CLI");

  auto password = cliutils::ReadSecret("Password");
  if (!password) return Fail(password.error());
  if (auto s = credentialsservice::VerifyUsernamePassword(username, *password); !s) return s;
  // The token goes before the pair. If deleting it fails, the pair is still there and the command
  // can simply be run again. The other way round, a failure would leave a token without its user,
  // and a second run would stop at the name check above. Having no token is normal and skips the
  // step.
  if (credentialsservice::ExistToken()) {
    if (auto s = credentialsservice::DeleteToken(); !s) return s;
  }
  // This call reports only success or failure, without a reason, so the message is made here.
  if (!credentialsservice::DeleteUsernamePassword())
    return Fail("Something went wrong! Unable to delete username and password stored");
  return Ok();
}

}  // namespace

}  // namespace tess::commands
