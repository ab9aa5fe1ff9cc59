#pragma once
// What a job listing shows of a job, read straight from an element of a page. A listing
// converts each element as the list operation does (the kind from an exact "jobType" string,
// then the job) but needs only the common part, and of that only a few members: this reads
// those, and merely checks the others the way decoding the common part would check them, so
// that a page of thousands of jobs costs no records, strings or field lists.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/timestamp.h"
#include "common/uuid.h"
#include "json/reader.h"
#include "sdk/job/job.h"

namespace tess::job {

// Views into the element read (or the record summed up): valid while that lives.
struct JobSummary {
  Uuid id;  // the all-zero UUID when absent
  std::string_view created_by;
  std::string_view type;
  std::string_view status;
  Timestamp created;        // the zero timestamp when absent
  Timestamp last_modified;  // the zero timestamp when absent
  std::string_view last_message;

  static JobSummary Of(const BaseJob& j);
};

// Reads a job element when nothing about it needs the whole conversion: the element is an
// object whose names all differ even ignoring letter case, its "jobType" is a string naming
// a known kind, and each common member is named exactly and holds a value that decoding the
// common part takes without a doubt. Then the summary is what that decoding would give, and
// true is returned. Otherwise false: the caller converts the element the long way, which
// gives its result or its error.
bool ReadSummary(const json::Node& element, JobSummary& out);

// The same for the elements of a listing, one after the other. Jobs mostly have the same
// member names in the same order: the names of the last element read in place, all
// different even ignoring letter case, are kept (copied) with what each is among the common
// members, and an element whose names are those bytes in that order (or the first of them)
// is read without hashing or looking up its names again.
class SummaryReader {
 public:
  bool Read(const json::Node& element, JobSummary& out);

 private:
  // ReadSummary's way, keeping the element's names for the next one when it is read in place.
  bool ReadGathering(const json::Node& element, JobSummary& out);

  struct Kept {
    uint32_t at;  // in names_
    uint32_t size;
    uint8_t member;  // the common member of that name, if any
  };
  std::string names_;  // the kept names' bytes, one after the other
  std::vector<Kept> kept_;
};

// The common members in the order of BaseJob's fields (a test holds the two together).
inline constexpr std::array<std::string_view, 18> kCommonMembers = {"id",
                                                                    "group",
                                                                    "jobType",
                                                                    "createdDate",
                                                                    "lastModifiedDate",
                                                                    "createdBy",
                                                                    "lastModifiedBy",
                                                                    "jobStatus",
                                                                    "jobResult",
                                                                    "jobMessages",
                                                                    "enableInputSchemaChecking",
                                                                    "enableOutputSchemaChecking",
                                                                    "jobRunTime",
                                                                    "jobWaitTime",
                                                                    "jobEndTime",
                                                                    "lastUpdateFromRuntime",
                                                                    "jobParameters",
                                                                    "version"};

}  // namespace tess::job
