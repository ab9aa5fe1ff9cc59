#include <array>
#include <cstring>
#include <optional>
#include <ostream>

#include "cli/commands/commands.h"
#include "cli/commands/job_wait.h"
#include "cli/commands/make.h"
#include "cli/utils/catalogue.h"
#include "cli/utils/paged_table.h"
#include "cli/utils/print_json.h"
#include "cli/utils/validators.h"
#include "common/io.h"
#include "console/dates.h"
#include "console/duration.h"
#include "console/table.h"
#include "sdk/job/job.h"
#include "sdk/services/paging.h"

namespace tess::commands {
namespace {

// The options of one job command (each has its own).
struct JobOptions {
  // Set only where JobCommand registers --ojson; for cancel it keeps this default.
  bool jsonOutput = false;
};

using JobRun = Status (*)(const Context& ctx, const JobOptions& o, const Args& args);

// The options live in a shared_ptr because the flag set writes into them during parsing and the
// run closure reads them later. Both need the same object after this function has returned, and
// the captured pointer keeps it alive.
std::unique_ptr<Command> JobCommand(ContextPtr ctx, std::string use, std::string short_text, std::string example,
                                    int nargs, JobRun run, bool ojson) {
  auto o = std::make_shared<JobOptions>();
  auto c = MakeCommand(std::move(use), std::move(short_text));
  c->example = std::move(example);
  c->disable_flags_in_use_line = true;
  // The run functions index args[0] without looking at the size, so they depend on this count
  // being enforced before they are called.
  c->args = cliutils::CheckArgsEqual(nargs);
  c->run = [ctx, o, run](Command&, const Args& args) { return run(*ctx, *o, args); };
  if (ojson) c->Flags().Bool(o->jsonOutput, "ojson", 0, false, "Print result in JSON format");
  return c;
}

// Declared ahead because the factories below take the addresses of these functions, whose bodies
// come after NewJobCommand.
Status ExecuteJobListCommand(const Context& ctx, const JobOptions& o, const Args& args);
Status ExecuteJobMessagesCommand(const Context& ctx, const JobOptions& o, const Args& args);
Status ExecuteJobStatusCommand(const Context& ctx, const JobOptions& o, const Args& args);
Status ExecuteJobResultCommand(const Context& ctx, const JobOptions& o, const Args& args);
Status ExecuteJobCancelCommand(const Context& ctx, const JobOptions& o, const Args& args);

// The job named by the command's one argument; the ID is parsed before any request.
Result<Owned<job::Job>> JobOfArgument(const Context& ctx, const Args& args) {
  auto id = ParseUuid(args[0]);
  if (!id) return Fail(id.error());
  return ctx.service->GetJobByID(*id);
}

std::string LastMessage(const job::Job& j) {
  const auto& messages = j.GetJobMessages();
  return messages.empty() ? std::string() : messages.back();
}

// Whole seconds from `from` to `to`, the fraction cut off towards zero.
int64_t SecondsBetween(const Timestamp& from, const Timestamp& to) {
  // Seconds and nanoseconds are subtracted apart, then corrected when their signs differ. From
  // 10.9 s to 12.1 s gives 2 and -800000000 ns, so one second is taken off and the result is 1.
  // The reverse gives -2 and +800000000 ns, hence -1. With a seconds difference of 0 there is
  // nothing to correct.
  int64_t seconds = to.unix_seconds - from.unix_seconds;
  const int64_t nanos = static_cast<int64_t>(to.nanos) - from.nanos;
  if (seconds > 0 && nanos < 0) --seconds;
  if (seconds < 0 && nanos > 0) ++seconds;
  return seconds;
}

// The two cells of a row whose texts are written where the row is laid out: a number of
// seconds as its eight bytes, else the cell's text itself (a running time's " N/A ", or
// nothing).
class SecondsCell {
 public:
  std::string_view Seconds(int64_t seconds) {
    std::memcpy(bytes_, &seconds, sizeof bytes_);
    return std::string_view(bytes_, sizeof bytes_);
  }
  static bool Read(std::string_view value, int64_t& seconds) {
    if (value.size() != sizeof seconds) return false;
    std::memcpy(&seconds, value.data(), sizeof seconds);
    return true;
  }

 private:
  char bytes_[sizeof(int64_t)];
};

void WriteRunningTime(std::string_view value, std::string& out) {
  int64_t seconds = 0;
  if (SecondsCell::Read(value, seconds))
    console::AppendHumanReadableFormat(out, seconds);
  else
    out.append(value);
}

void WriteModifiedDate(std::string_view value, std::string& out) {
  int64_t seconds = 0;
  if (SecondsCell::Read(value, seconds)) console::AppendTwelveHourDate(out, Timestamp::FromUnix(seconds));
}

// The running time's cell: whole seconds, or its text.
std::string_view RunningTime(const job::JobSummary& j, const Timestamp& now, SecondsCell& cell) {
  Timestamp end;
  if (j.status == job::kJobStatusRunning) {
    end = now;
  } else if (j.status == job::kJobStatusComplete || j.status == job::kJobStatusError) {
    end = j.last_modified;
  } else {
    return " N/A ";
  }
  const Timestamp created = j.created;
  if (created.IsZero() || end.IsZero()) return "";
  const int64_t seconds = SecondsBetween(created, end);
  // A created date after the end (a clock ahead, or a date far in the future) gives a
  // negative time, which the duration text writes by its seconds alone: true up to a
  // minute, false past it ("-38 seconds" for a job created in the year 9999). Such a
  // running time is not known, and the cell stays empty as for a missing date.
  if (seconds <= -60) return "";
  return cell.Seconds(seconds);
}

// The column names as the first row; one block of rows per page, each printed as soon as
// the page is read, so that only one page is held at a time.
class JobTable {
 public:
  JobTable() {
    table_.WriteColumn(kRunningTime, WriteRunningTime);
    table_.WriteColumn(kModified, WriteModifiedDate);
  }

  // A job read from the platform may lack its ID or a date: those cells stay empty.
  void Add(const job::JobSummary& j) {
    // Running jobs of one page are timed against one moment, taken once the page has arrived.
    if (!now_) now_ = Timestamp::Now();
    std::string_view id;
    if (!j.id.IsZero()) {
      j.id.Format(id_);
      id = std::string_view(id_, sizeof id_);
    }
    const std::string_view modified = j.last_modified.IsZero() ? "" : modified_.Seconds(j.last_modified.unix_seconds);
    std::array<std::string_view, 7> cells{id, j.created_by, j.type, j.status, {}, modified, j.last_message};
    cells[kRunningTime] = RunningTime(j, *now_, running_);
    table_.Add(cells);
  }
  bool Again() { return table_.Again(); }
  void PrintInBackground() { table_.PrintInBackground(); }
  void Print() {
    table_.Print();
    now_.reset();
  }
  // Rows added since the last Print are dropped.
  void Discard() {
    table_.Discard();
    now_.reset();
  }

 private:
  static constexpr size_t kRunningTime = 4, kModified = 5;
  cliutils::PagedTable table_{
      " ", {"ID", "OWNER", "TYPE", "JOB_STATUS", "TOTAL_RUNNING_TIME", "LAST_MODIFIED_DATETIME", "LAST_MESSAGE"}};
  std::optional<Timestamp> now_;
  char id_[Uuid::kTextSize];
  SecondsCell running_, modified_;
};

// Guards the result command: a job whose type is not one of these names, compared exactly, is
// refused there before its outputs are looked at.
bool CarriesOutputs(std::string_view type) {
  for (std::string_view t : {job::kModelBatchJobType, job::kModelBatchTestJobType, job::kModelBatchTrainingJobType,
                             job::kSagemakerTrainingJobType, job::kSagemakerTransformJobType})
    if (type == t) return true;
  return false;
}

std::unique_ptr<Command> JobListCommand(ContextPtr ctx) {
  return JobCommand(ctx, "ls", "Get list of all jobs", "tess job ls", 0, ExecuteJobListCommand, true);
}

std::unique_ptr<Command> JobMessagesCommand(ContextPtr ctx) {
  return JobCommand(ctx, "messages <job id>", "Get last few messages of a batch job",
                    "tess job messages 00000000-0000-0000-0000-000000000000 ", 1, ExecuteJobMessagesCommand, true);
}

std::unique_ptr<Command> JobStatusCommand(ContextPtr ctx) {
  return JobCommand(ctx, "status <job id>", "Get status of a batch job",
                    "tess job status 00000000-0000-0000-0000-000000000000 ", 1, ExecuteJobStatusCommand, true);
}

std::unique_ptr<Command> JobResultCommand(ContextPtr ctx) {
  return JobCommand(ctx, "result <job id>", "Get result of a batch job",
                    "tess job result 00000000-0000-0000-0000-000000000000 ", 1, ExecuteJobResultCommand, true);
}

std::unique_ptr<Command> JobCancelCommand(ContextPtr ctx) {
  return JobCommand(ctx, "cancel <job id>", "cancel a batch job",
                    "tess job cancel 00000000-0000-0000-0000-000000000000 ", 1, ExecuteJobCancelCommand, false);
}

}  // namespace

std::unique_ptr<Command> NewJobCommand(ContextPtr ctx) {
  auto c = MakeGroup("job COMMAND", "Manage jobs in Tessaro Center");
  c->AddCommand(JobListCommand(ctx));
  c->AddCommand(JobMessagesCommand(ctx));
  c->AddCommand(JobStatusCommand(ctx));
  c->AddCommand(JobResultCommand(ctx));
  c->AddCommand(NewJobCreateCommand(ctx));
  c->AddCommand(JobCancelCommand(ctx));
  return c;
}

namespace {

Status ExecuteJobListCommand(const Context& ctx, const JobOptions& o, const Args&) {
  auto bound = services::PageBound::FromEnvironment("jobs");
  if (!bound) return Fail(bound.error());
  JobTable table;
  auto count = ctx.service->GetJobCount();
  if (!count) return Fail(count.error());
  bound->SetCounted(*count);
  if (!o.jsonOutput) Out() << "Total jobs: " << *count << '\n';
  // Each page's rows are then laid out and printed while the next page is read.
  if (!o.jsonOutput && cliutils::ListingsPrintInBackground()) table.PrintInBackground();
  // Each job is laid out or encoded as it is decoded and then dropped; --ojson prints once
  // the last page has been read (a list of more than 64 MiB as it grows).
  cliutils::JsonListPrinter json;
  uint64_t records = 0;
  for (int64_t page = 0;; ++page) {
    if (auto st = bound->Before(page, records); !st) return Fail(Wrap("Unable to get jobs:", st.error()));
    auto n = o.jsonOutput
                 ? ctx.service->VisitPage(page, [&json](const Owned<job::Job>& j) { return json.Add(j); })
                 : ctx.service->VisitPageSummaries(
                       page, [&table](const job::JobSummary& j) { table.Add(j); }, [&table] { return table.Again(); });
    if (!n) {
      table.Discard();
      return Fail(n.error());
    }
    if (*n == 0) break;
    records += *n;
    if (!o.jsonOutput) table.Print();
  }
  if (o.jsonOutput) return json.Print();
  return Ok();
}

Status ExecuteJobMessagesCommand(const Context& ctx, const JobOptions& o, const Args& args) {
  auto j = JobOfArgument(ctx, args);
  if (!j) return Fail(j.error());
  const auto& messages = (*j)->GetJobMessages();
  if (o.jsonOutput) {
    // An empty list is written as null here and does not go through PrintJSON.
    if (messages.empty()) {
      Out() << "null\n";
      return Ok();
    }
    return cliutils::PrintJSON(messages);
  }
  console::Table table;
  table.SetHeaderAlignment(console::Align::Left).SetAutoWrapText(false);
  table.SetHeader({"Messages"});
  for (const auto& m : messages) table.Append({std::string_view(m)});
  table.Render();
  return Ok();
}

Status ExecuteJobStatusCommand(const Context& ctx, const JobOptions& o, const Args& args) {
  // The ID and the wait settings are both checked before the first request, so a mistake in either
  // is reported without contacting the platform.
  auto id = ParseUuid(args[0]);
  if (!id) return Fail(id.error());
  auto wait = JobWait::FromEnvironment();
  if (!wait) return Fail(wait.error());
  // Waiting (TESS_WAIT=1) prints the job as it ended, then exits with the outcome's status.
  Status outcome = Ok();
  // Both ways of getting the job end in one Result, so the printing below is shared. `outcome`
  // changes only after a finished wait; a plain lookup leaves it Ok, whatever state the job is in.
  Result<Owned<job::Job>> j = [&]() -> Result<Owned<job::Job>> {
    if (!wait->enabled) return ctx.service->GetJobByID(*id);
    auto waited = WaitForJobEnd(ctx, *id, *wait);
    if (!waited) return Fail(waited.error());
    outcome = OutcomeOfWait(*waited);
    return std::move(waited->job);
  }();
  if (!j) return Fail(j.error());
  const job::Job& job = **j;
  if (o.jsonOutput) {
    json::Writer w;
    {
      // The inner block ends the ObjectWriter's lifetime before Take collects the text. Within it,
      // `o` means this writer and hides the command's options.
      json::ObjectWriter o(w);
      o.Always("Status", job.GetJobStatus());
    }
    Out() << w.Take() << '\n';
    return outcome;
  }
  const Timestamp created = job.GetCreatedDate();
  console::Table table;
  table.SetColumnSeparator("\t").SetHeaderAlignment(console::Align::Left);
  table.Append({"TIME_STAMP", "JOB_ID", "CREATION_DATE", "JOB_TYPE", "STATUS", "LAST_MESSAGE"});
  const std::string cells[] = {console::FormatZonedDate(Timestamp::Now()),
                               id->String(),
                               created.IsZero() ? std::string() : console::FormatZonedDate(created),
                               job.GetJobType().value_or(""),
                               job.GetJobStatus(),
                               LastMessage(job)};
  table.Append(cells);
  table.Render();
  return outcome;
}

Status ExecuteJobResultCommand(const Context& ctx, const JobOptions& o, const Args& args) {
  // External outputs are gathered in this table during the loop and rendered after it, whereas
  // embedded files are written as they are met.
  console::Table external;
  external.SetColumnSeparator("\t").SetHeaderAlignment(console::Align::Left);
  external.SetHeader({"", "Name", "URL", "Format", "Size"});

  auto j = JobOfArgument(ctx, args);
  if (!j) return Fail(j.error());
  const std::string type = (*j)->GetJobType().value_or("");
  // `batch` and the `outputs` reference below point into the job held by `j`, which has to stay in
  // place until the printing is done.
  const auto* batch = j->As<job::ModelBatchJob>();
  // Two conditions must hold: the type name is one that carries outputs, and the decoded object
  // really is a ModelBatchJob, since OutputData is read from that class.
  if (!CarriesOutputs(type) || batch == nullptr) return Fail("Unknown job type" + type);
  const asset::AssetArray& outputs = batch->OutputData;
  if (o.jsonOutput) {
    if (outputs.empty()) {
      Out() << "null\n";
      return Ok();
    }
    return cliutils::PrintJSON(outputs);
  }

  Out() << "Total number of output files:  " << outputs.size() << '\n';
  size_t externals = 0;
  // Embedded files show their position in the whole output list, external ones a running number of
  // their own. For the outputs file, external, file, external, the files are numbered 0 and 2 and
  // the externals 1 and 2.
  for (size_t position = 0; position < outputs.size(); ++position) {
    const Owned<asset::Asset>& a = outputs[position];
    if (const auto* file = a.As<asset::FileAsset>()) {
      std::ostream& out = Out();
      out << "\nOutput stored in Tessaro Center\n---\nFileAsset:  " << position << "\nFile name:  "
          << (file->FileName.empty() ? std::string_view("(NOT AVAILABLE)") : std::string_view(file->FileName))
          << "\nFile Content:\n";
      // Content is written by length as raw bytes, so binary data and embedded zero bytes come out
      // unchanged. A file without content leaves this part blank.
      if (file->FileContent)
        out.write(reinterpret_cast<const char*>(file->FileContent->data()),
                  static_cast<std::streamsize>(file->FileContent->size()));
      out << "\n\n";
    } else if (const auto* ext = a.As<asset::ExternalFileAsset>()) {
      const std::string cells[] = {std::to_string(++externals), ext->FileName, ext->FileURL, ext->FileFormat,
                                   std::to_string(ext->FileSize)};
      external.Append(cells);
    } else {
      // Any other kind of asset ends the command here: embedded files before it have already been
      // written, and the external rows gathered so far are not rendered.
      return Fail("Invalid File Asset!");
    }
  }
  if (externals > 0) {
    Out() << "\n\nOutput stored as External Assets\n";
    external.Render();
  }
  return Ok();
}

Status ExecuteJobCancelCommand(const Context& ctx, const JobOptions&, const Args& args) {
  auto id = ParseUuid(args[0]);
  if (!id) return Fail(id.error());
  auto j = ctx.service->GetJobByID(*id);
  if (!j) return Fail(j.error());
  // Cancelling is decided on the status just fetched. A job in another state gets a message and an
  // Ok return, and no cancel request is sent.
  const std::string& status = (*j)->GetJobStatus();
  if (status != job::kJobStatusCreated && status != job::kJobStatusRunning && status != job::kJobStatusWaiting) {
    Out() << "Can only cancel a job when in CREATED, WAITING, or RUNNING state\n";
    return Ok();
  }
  if (auto st = ctx.service->CancelJob(*id); !st) return st;
  Out() << "Job cancelled\n";
  return Ok();
}

}  // namespace

}  // namespace tess::commands
