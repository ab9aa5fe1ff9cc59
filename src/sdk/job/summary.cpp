#include "sdk/job/summary.h"

#include <cstring>
#include <map>
#include <string>

#include "common/strings.h"
#include "json/decode.h"
#include "json/folded_names.h"
#include "json/value.h"

namespace tess::job {
namespace {

// The common members by their place in kCommonMembers.
enum Member : uint8_t {
  kId,
  kGroup,
  kJobType,
  kCreatedDate,
  kLastModifiedDate,
  kCreatedBy,
  kLastModifiedBy,
  kJobStatus,
  kJobResult,
  kJobMessages,
  kEnableInputSchemaChecking,
  kEnableOutputSchemaChecking,
  kJobRunTime,
  kJobWaitTime,
  kJobEndTime,
  kLastUpdateFromRuntime,
  kJobParameters,
  kVersion,
  kNone,    // no common member
  kFolded,  // a common member's name up to letter case only
};
static_assert(kNone == kCommonMembers.size());

// The common members by their folded hash, open-addressed: a name that equals one of them
// up to letter case has its hash, so one probe sequence answers for every member of a job.
struct MemberTable {
  static constexpr size_t kSlots = 64;
  std::array<uint64_t, kNone> hash{};
  std::array<uint8_t, kSlots> slot{};  // 1 + the member, 0 when free
};

constexpr MemberTable MakeMemberTable() {
  MemberTable t;
  for (size_t m = 0; m < kNone; ++m) {
    t.hash[m] = json::FoldedNameHash(kCommonMembers[m]);
    size_t at = t.hash[m] % MemberTable::kSlots;
    while (t.slot[at] != 0) at = (at + 1) % MemberTable::kSlots;
    t.slot[at] = static_cast<uint8_t>(m + 1);
  }
  return t;
}
constexpr MemberTable kMemberTable = MakeMemberTable();

constexpr bool DistinctHashes() {
  for (size_t a = 0; a < kNone; ++a)
    for (size_t b = a + 1; b < kNone; ++b)
      if (kMemberTable.hash[a] == kMemberTable.hash[b]) return false;
  return true;
}
static_assert(DistinctHashes(), "each common member must be found by its hash alone");

// Whether two texts of `n` bytes are the same, a word at a time (names are short).
bool SameBytes(const char* a, const char* b, size_t n) {
  auto word = [](const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (n < 8) {
    for (size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  for (size_t at = 0; at + 8 < n; at += 8)
    if (word(a + at) != word(b + at)) return false;
  return word(a + n - 8) == word(b + n - 8);
}

Member Lookup(std::string_view name, uint64_t hash) {
  for (size_t at = hash % MemberTable::kSlots; kMemberTable.slot[at] != 0; at = (at + 1) % MemberTable::kSlots) {
    const auto m = static_cast<Member>(kMemberTable.slot[at] - 1);
    if (kMemberTable.hash[m] != hash) continue;
    const std::string_view common = kCommonMembers[m];
    if (name.size() == common.size() && SameBytes(name.data(), common.data(), name.size())) return m;
    return EqualFoldAscii(name, common) ? kFolded : kNone;
  }
  return kNone;
}

// A string, or a date that parses; what the record's reading would accept.
bool ReadString(const json::Node& v, std::string_view& out) {
  if (!v.IsString()) return false;
  out = v.Str();
  return true;
}

bool ReadDate(const json::Node& v, Timestamp& out) {
  if (!v.IsString()) return false;
  auto t = ParseRfc3339(v.Str());
  if (!t) return false;
  out = *t;
  return true;
}

// A list of strings (null elements read as empty ones): its last element.
bool ReadLastMessage(const json::Node& v, std::string_view& out) {
  if (!v.IsArray()) return false;
  json::Node last;
  for (const json::Node& e : v.Elements()) {
    if (!e.IsString() && !e.IsNull()) return false;
    last = e;
  }
  out = last.Str();
  return true;
}

// One member's value, not null: read into the summary or only checked.
bool ReadMember(Member m, const json::Node& v, JobSummary& s) {
  std::string_view unused;
  Timestamp unused_date;
  switch (m) {
    case kId: {
      if (!v.IsString()) return false;
      auto id = ParseUuid(v.Str());
      if (!id) return false;
      s.id = *id;
      return true;
    }
    case kJobType: return ReadString(v, s.type);
    case kCreatedBy: return ReadString(v, s.created_by);
    case kJobStatus: return ReadString(v, s.status);
    case kGroup:
    case kLastModifiedBy:
    case kJobResult: return ReadString(v, unused);
    case kCreatedDate: return ReadDate(v, s.created);
    case kLastModifiedDate: return ReadDate(v, s.last_modified);
    case kLastUpdateFromRuntime: return ReadDate(v, unused_date);
    case kJobMessages: return ReadLastMessage(v, s.last_message);
    case kEnableInputSchemaChecking:
    case kEnableOutputSchemaChecking: return v.kind() == json::Kind::Bool;
    case kJobRunTime:
    case kJobWaitTime:
    case kJobEndTime:
    case kVersion: return v.kind() == json::Kind::Number && v.ToInt64().has_value();
    case kJobParameters: {
      // Rare in listings, and any JSON below it: read as the record reads it.
      std::map<std::string, json::Value> parameters;
      return json::Read(v, parameters).has_value();
    }
    case kNone:
    case kFolded: break;
  }
  return false;
}

}  // namespace

JobSummary JobSummary::Of(const BaseJob& j) {
  JobSummary s;
  s.id = j.GetUUID();
  s.created_by = j.CreatedBy;
  if (j.JobType) s.type = *j.JobType;
  s.status = j.JobStatus;
  s.created = j.GetCreatedDate();
  s.last_modified = j.GetLastModifiedDate();
  if (!j.JobMessages.empty()) s.last_message = j.JobMessages.back();
  return s;
}

bool ReadSummary(const json::Node& element, JobSummary& out) {
  if (!element.IsObject()) return false;
  json::FoldedNames names;
  JobSummary s;
  for (const auto& member : element.Members()) {
    const uint64_t hash = json::FoldedNameHash(member.key);
    if (!names.Insert(member.key, hash)) return false;
    const Member m = Lookup(member.key, hash);
    if (m == kNone) continue;
    if (m == kFolded) return false;
    // Null leaves a fresh record's field as it is: empty, or absent.
    if (!member.value.IsNull() && !ReadMember(m, member.value, s)) return false;
  }
  if (!IsJobType(s.type)) return false;
  out = s;
  return true;
}

}  // namespace tess::job
