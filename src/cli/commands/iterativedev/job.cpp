/*
 * Defines the commands that create a job, and takes such a job from local files to written
 * results. The three job kinds share one routine, RunIterativeJob, and differ in the JobKind
 * constant handed to it. That routine assembles the model, inputs and outputs, opens the output
 * files, posts the job and waits while a second thread polls the runtime. The finished job is
 * checked as a whole before its outputs are copied to the files in flag order. An optional log
 * follower runs alongside and is stopped before the routine returns or ends the process.
 */
#include "cli/commands/iterativedev/group.h"
#include "cli/commands/iterativedev/utils.h"
#include "cli/commands/make.h"
#include "cli/utils/validators.h"
#include "common/log.h"
#include "console/progress.h"
#include "sdk/job/job.h"
#include "sdk/utils/files.h"
#include "sdk/models/deployable_model.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace tess::commands::iterativedev {

namespace {

using JobRun = Status (*)(const JobCreateOptions&, const Context&, IterativeSession&, const Args&);

// The three job kinds share one help text and one set of flags.
std::unique_ptr<Command> JobKindCommand(const std::string& word, const std::string& suggested, std::string short_text,
                                        const std::string& kind_text, const std::string& tag, JobRun run,
                                        ContextPtr ctx, SessionPtr session) {
  // The flags below write into these options and the run closure reads them later. The closure
  // therefore shares ownership; without that, the references bound to the flags would dangle once
  // this function returns.
  auto opts = std::make_shared<JobCreateOptions>();
  auto c = MakeCommand(word + " <primary sourcecode> [additional model files]... --input file --output file",
                       std::move(short_text));
  c->suggest_for = {suggested};
  c->long_text = "Create a " + kind_text +
                 " and run it in the Tessaro runtime.\n"
                 "\n"
                 "The primary source code file comes first and must have the tagged function of the job (\"" +
                 tag +
                 "\").\n"
                 "Additional assets follow; a directory is processed recursively and duplicate files are ignored. "
                 "Their layout relative to the primary source code file must be the one the model expects.\n"
                 "Schemas outside the given directories can be provided with --schema-in and --schema-out.\n"
                 "Input files are provided with --input. Output files are provided with --output and need not "
                 "exist beforehand: an existing file receives the output of the job, a missing one is created.\n"
                 "--logs shows the logs of the runtime while the job runs.";
  const std::string cmd = "tess iterative job create " + word + " ";
  const std::string io = " --input ./model/input.json --output ./model/output.json";
  const std::string schemas = " --schema-in ./schemas/input.avsc --schema-out ./schemas/output.avsc";
  c->example = cmd + "./model/model.py" + io + "\n" + cmd + "./model/model.py ./model" + io + "\n" + cmd +
               "./model/model.py ./model" + schemas + io + "\n" + cmd + "./model/model.py ./model/helper.py" + schemas +
               io;
  // Guarantees only that a primary source is named; missing --input or --output values are
  // detected later, in processJobArgs.
  c->args = cliutils::CheckArgsMin(1);
  c->arg_kinds = {cli::ValueKind::File};
  c->more_args = true;
  c->run = [run, opts, ctx = std::move(ctx), session = std::move(session)](Command&, const Args& args) {
    return run(*opts, *ctx, *session, args);
  };
  auto& f = c->Flags();
  // StringArray returns a reference to the new flag, so the loop can mark all four as taking file
  // names in one place.
  for (auto* flag : {&f.StringArray(opts->schemaInFlag, "schema-in", 0, "Provide input schema for a model"),
                     &f.StringArray(opts->schemaOutFlag, "schema-out", 0, "Provide output schema for a model"),
                     &f.StringArray(opts->jobInputFlag, "input", 0, "Provide input for the job"),
                     &f.StringArray(opts->jobOutputFlag, "output", 0, "Provide output for the job")})
    flag->value_kind = cli::ValueKind::File;
  f.Bool(opts->enableLogsFlag, "logs", 0, false, "Print logs for the job");
  return c;
}

}  // namespace

std::unique_ptr<Command> NewIterativeJobCommand(ContextPtr ctx, SessionPtr session) {
  auto c = MakeGroup("job COMMAND", "Run jobs in Tessaro runtime");
  c->AddCommand(NewIterativeJobCreateCommand(std::move(ctx), std::move(session)));
  return c;
}

std::unique_ptr<Command> NewIterativeJobCreateCommand(ContextPtr ctx, SessionPtr session) {
  auto c = MakeGroup("create COMMAND", "Create jobs and run in Tessaro runtime");
  c->aliases = {"add"};
  // Context and session are copied because the sibling commands share them; a move here would
  // leave nothing for the next one.
  c->AddCommand(CreateModelBatchJobCommand(ctx, session));
  c->AddCommand(CreateModelBatchTestJobCommand(ctx, session));
  c->AddCommand(CreateModelBatchTrainingJobCommand(ctx, session));
  return c;
}

std::unique_ptr<Command> CreateModelBatchJobCommand(ContextPtr ctx, SessionPtr session) {
  return JobKindCommand("batchjob", "modelbatchjob", "Create a model batch scoring job (MODEL_BATCH_JOB)",
                        "batch(scoring) job", "# tessaro.score", ExecuteCreateModelBatchJobCommand, std::move(ctx),
                        std::move(session));
}

std::unique_ptr<Command> CreateModelBatchTestJobCommand(ContextPtr ctx, SessionPtr session) {
  return JobKindCommand("testjob", "modelBatchTestJob", "Create a model batch metrics job (MODEL_BATCH_TEST_JOB)",
                        "test(metrics) job", "# tessaro.metrics", ExecuteCreateModelBatchTestJobCommand, std::move(ctx),
                        std::move(session));
}

std::unique_ptr<Command> CreateModelBatchTrainingJobCommand(ContextPtr ctx, SessionPtr session) {
  return JobKindCommand("trainingjob", "modelBatchTrainingJob",
                        "Create a model training job (MODEL_BATCH_TRAINING_JOB)", "training job", "# tessaro.train",
                        ExecuteCreateModelBatchTrainingJobCommand, std::move(ctx), std::move(session));
}

namespace {

// What differs between the three kinds of job.
struct JobKind {
  std::string_view type;
  // Member pointer that picks the tagged function the primary source must have: with
  // &ScoreFunction, primary->*function reads primary->ScoreFunction. If that is unset or empty,
  // the run fails with the text in missing.
  std::optional<std::string> asset::SourceCodeAsset::*function;
  const char* missing;
  bool print_status_at_end;  // else "Complete!"
  // Passed to the log follower's Start; when false, a follow that fails ends without printing its
  // error.
  bool report_log_errors;
  // A plain function pointer, to which lambdas without captures convert, so the constants below
  // can be constexpr. It returns the base type, which lets one routine fill in every kind of job.
  std::unique_ptr<job::ModelBatchJob> (*make)();
};

constexpr JobKind kBatchJob{job::kModelBatchJobType,
                            &asset::SourceCodeAsset::ScoreFunction,
                            "Primary source code file doesn't have tagged score function",
                            false,
                            true,
                            [] { return std::unique_ptr<job::ModelBatchJob>(job::NewModelBatchJob()); }};
constexpr JobKind kTestJob{job::kModelBatchTestJobType,
                           &asset::SourceCodeAsset::MetricsFunction,
                           "Primary source code file doesn't have tagged metrics(test) function",
                           false,
                           false,
                           [] { return std::unique_ptr<job::ModelBatchJob>(job::NewModelBatchTestJob()); }};
// The kind that ends its progress output with the status text from the runtime instead of a fixed
// word.
constexpr JobKind kTrainingJob{job::kModelBatchTrainingJobType,
                               &asset::SourceCodeAsset::TrainingFunction,
                               "Primary source code file doesn't have tagged training function",
                               true,
                               false,
                               [] { return std::unique_ptr<job::ModelBatchJob>(job::NewModelBatchTrainingJob()); }};

// Ends the process through the standard logger; a log follower running beside the job is
// closed first so that it is not cut off in the middle of the process's exit.
[[noreturn]] void Fatal(BackgroundLogFollow& logs, std::string_view message) {
  // Returns at once if no follower was started and otherwise waits at most three seconds for it to
  // close, so callers need not know whether --logs was given.
  logs.Stop();
  FatalLog(message);
}

// Asks the runtime for the job once a second until it has finished.
Owned<job::Job> PollJob(const JobKind& kind, const Context& ctx, IterativeSession& session, BackgroundLogFollow& logs,
                        const std::string& id, bool quiet) {
  if (!quiet) PrintOut("Job is running.");
  for (;;) {
    // The wait comes before the first request, so even a job that finishes at once is seen after
    // about a second.
    ctx.sleep(std::chrono::seconds(1));
    if (!quiet) PrintOut(".");
    auto got = engineservice::EngineGetJob(*session.engineClient, id);
    // One failed request ends the whole process; there is no retry. This runs on the poller
    // thread, so the main thread never gets to wait on a slot that stays empty.
    if (!got) Fatal(logs, Wrap("Unable to retrieve job from the engine:", got.error()).message);
    const std::string& status = (*got)->GetJobStatus();
    // An error counts as finished too, and the caller tells the two apart. With other statuses the
    // loop goes on, without a limit on the total time.
    if (status == job::kJobStatusComplete || status == job::kJobStatusError) {
      if (!quiet) PrintOut(kind.print_status_at_end ? status + "\n" : std::string("Complete!\n"));
      return std::move(*got);
    }
  }
}

// Checks everything before the first byte is written, so that a job whose answer does
// not fit leaves every output file as it is.
Result<std::vector<const asset::FileAsset*>> OutputContents(const JobKind& kind, const job::Job& finished,
                                                            size_t files) {
  const auto& type = finished.GetJobType();
  const auto* batch = dynamic_cast<const job::ModelBatchJob*>(&finished);
  // The declared type and the C++ type must both match, since the cast alone would also accept a
  // class derived from ModelBatchJob.
  if (!type || *type != kind.type || batch == nullptr) {
    return Fail("The runtime answered a job of type \"" + type.value_or("") + "\" instead of \"" +
                std::string(kind.type) + "\"");
  }
  // Surplus outputs are accepted and ignored: three outputs for two files pass and the third is
  // not looked at, while one output for two files fails.
  if (batch->OutputData.size() < files) {
    return Fail("The job returned " + std::to_string(batch->OutputData.size()) + " outputs for " +
                std::to_string(files) + " output files");
  }
  // These pointers refer into the finished job and own nothing, so that job must outlive the
  // returned list.
  std::vector<const asset::FileAsset*> out;
  for (size_t i = 0; i < files; ++i) {
    const auto* f = batch->OutputData[i].As<asset::FileAsset>();
    if (f == nullptr) return Fail("Output " + std::to_string(i + 1) + " of the job is not a file asset");
    out.push_back(f);
  }
  return out;
}

// Writes from offset 0 and does not shorten the file, so it relies on createOutputFiles having
// opened it with O_TRUNC. Empty content succeeds without a write.
Status WriteAt(int fd, const json::Bytes& bytes, const std::string& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than offered. With 10 bytes of which 4 are taken, the next
    // round writes the remaining 6 at offset 4.
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, so EIO is reported for it; retrying instead could loop forever.
    if (n <= 0) return Fail(sdkutils::PathError("write", path, n < 0 ? errno : EIO));
    done += size_t(n);
  }
  return Ok();
}

Status RunIterativeJob(const JobKind& kind, const JobCreateOptions& opts, const Context& ctx, IterativeSession& session,
                       const Args& args) {
  auto parts = processJobArgs(args, opts.schemaInFlag, opts.schemaOutFlag, opts.jobInputFlag, opts.jobOutputFlag);
  if (!parts) return Fail(parts.error());
  const asset::SourceCodeAsset* primary = PrimarySource(parts->model);
  // The tag must be both present and non-empty. The pointer refers into parts->model, so this
  // check has to come before the model is moved into the job.
  if (primary == nullptr || !(primary->*kind.function) || (primary->*kind.function)->empty()) {
    return Fail(kind.missing);
  }
  // Opening empties files that already exist, so it waits until the arguments have loaded and the
  // tag has been found.
  auto files = createOutputFiles(opts.jobOutputFlag);
  if (!files) return Fail(Wrap("Unable to create output files:", files.error()));

  std::unique_ptr<job::ModelBatchJob> job = kind.make();
  job->SetModel(models::NewDeployableModel(std::move(parts->model)));
  job->SetInputData(std::move(parts->inputs));
  job->SetOutputData(std::move(parts->outputs));

  // Log lines (--logs), and then the poller's dots, share the terminal: a progress line
  // would break the one or wipe the other, so the output files come back without one.
  std::optional<console::ProgressPause> no_progress;
  BackgroundLogFollow logs(session);
  if (opts.enableLogsFlag) no_progress.emplace();
  // The follower starts before the job is posted so that log lines from the job's start can be
  // shown.
  if (opts.enableLogsFlag) logs.Start(kind.report_log_errors);
  auto id = engineservice::EnginePostJob(*session.engineClient, *job);
  // From here a runtime failure ends the process through Fatal instead of returning a Status.
  if (!id) Fatal(logs, id.error().message);
  // Without --logs the pause begins only now, so the upload above could still show a progress
  // line. With --logs it is already in place and is left as it is.
  if (!no_progress) no_progress.emplace();

  // The poller hands the finished job over through a slot for one job.
  std::promise<Owned<job::Job>> slot;
  auto handed = slot.get_future();
  // The references captured here are to locals and parameters of this function, which is sound
  // because the thread is joined before they go away. The id is captured as a string of its own,
  // and quiet suppresses the dots when log lines share the terminal.
  std::thread poller([&kind, &ctx, &session, &logs, &slot, id = id->String(), quiet = opts.enableLogsFlag] {
    slot.set_value(PollJob(kind, ctx, session, logs, id, quiet));
  });
  Owned<job::Job> finished = handed.get();
  // get() can return while the thread is still finishing set_value, so the join must come before
  // slot or logs may be destroyed.
  poller.join();

  if (finished->GetJobStatus() == job::kJobStatusError) Fatal(logs, "Job ran into an error. Check engine logs");

  // There is one descriptor per --output flag, so files->size() is the number of outputs the job
  // has to supply.
  auto contents = OutputContents(kind, *finished, files->size());
  if (!contents) {
    logs.Stop();
    return Fail(contents.error());
  }
  // Descriptor, output and flag value share the index: the second --output file receives the
  // second output. If a write fails, files earlier in the order keep what they have received.
  for (size_t i = 0; i < files->size(); ++i) {
    const auto& content = (*contents)[i]->FileContent;
    // An output without content is no error; its file stays empty, as it was opened.
    if (!content) continue;
    if (auto s = WriteAt((*files)[i], *content, opts.jobOutputFlag[i]); !s) {
      logs.Stop();
      return s;
    }
  }
  (void)engineservice::EngineDeleteJob(*session.engineClient, id->String());
  // Stopped last, so log lines can still arrive while the outputs are written.
  logs.Stop();
  return Ok();
}

}  // namespace

Status ExecuteCreateModelBatchJobCommand(const JobCreateOptions& opts, const Context& ctx, IterativeSession& session,
                                         const Args& args) {
  return RunIterativeJob(kBatchJob, opts, ctx, session, args);
}
Status ExecuteCreateModelBatchTestJobCommand(const JobCreateOptions& opts, const Context& ctx,
                                             IterativeSession& session, const Args& args) {
  return RunIterativeJob(kTestJob, opts, ctx, session, args);
}
Status ExecuteCreateModelBatchTrainingJobCommand(const JobCreateOptions& opts, const Context& ctx,
                                                 IterativeSession& session, const Args& args) {
  return RunIterativeJob(kTrainingJob, opts, ctx, session, args);
}

}  // namespace tess::commands::iterativedev
