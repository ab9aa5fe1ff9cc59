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

// Whether two texts of `n` bytes are the same, a word at a time (names are short), without
// reading past either.
[[gnu::always_inline]] inline bool SameBytes(const char* a, const char* b, size_t n) {
  auto word = [](const char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  auto half = [](const char* p) {
    uint32_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (n >= 8) {
    for (size_t at = 0; at + 8 < n; at += 8)
      if (word(a + at) != word(b + at)) return false;
    return word(a + n - 8) == word(b + n - 8);
  }
  if (n >= 4) return half(a) == half(b) && half(a + n - 4) == half(b + n - 4);
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// The common member whose name has this hash, if any: only a name with it can be that
// member's, or equal to it but for letter case.
Member ByHash(uint64_t hash) {
  for (size_t at = hash % MemberTable::kSlots; kMemberTable.slot[at] != 0; at = (at + 1) % MemberTable::kSlots) {
    const auto m = static_cast<Member>(kMemberTable.slot[at] - 1);
    if (kMemberTable.hash[m] == hash) return m;
  }
  return kNone;
}

// What `name`, of that hash, is among the common members, given ByHash's answer for it.
Member Named(std::string_view name, Member by_hash) {
  if (by_hash == kNone) return kNone;
  const std::string_view common = kCommonMembers[by_hash];
  if (name.size() == common.size() && SameBytes(name.data(), common.data(), name.size())) return by_hash;
  return EqualFoldAscii(name, common) ? kFolded : kNone;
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
  SummaryReader reader;
  return reader.Read(element, out);
}

bool SummaryReader::ReadGathering(const json::Node& element, JobSummary& out) {
  json::FoldedNames names;
  JobSummary s;
  names_.clear();
  kept_.clear();
  auto read = [&] {
    for (const auto& member : element.Members()) {
      const uint64_t hash = json::FoldedNameHash(member.key);
      if (!names.Insert(member.key, hash)) return false;
      const Member m = Named(member.key, ByHash(hash));
      if (m == kFolded) return false;
      kept_.push_back(Kept{static_cast<uint32_t>(names_.size()), static_cast<uint32_t>(member.key.size()), m});
      names_.append(member.key);
      // Null leaves a fresh record's field as it is: empty, or absent.
      if (m != kNone && !member.value.IsNull() && !ReadMember(m, member.value, s)) return false;
    }
    return IsJobType(s.type);
  };
  if (!read()) {
    kept_.clear();
    return false;
  }
  out = s;
  return true;
}

bool SummaryReader::Read(const json::Node& element, JobSummary& out) {
  if (!element.IsObject()) return false;
  JobSummary s;
  size_t k = 0;
  for (const auto& member : element.Members()) {
    // Off the names kept: this element is gathered anew.
    if (k == kept_.size()) return ReadGathering(element, out);
    const Kept& name = kept_[k++];
    if (member.key.size() != name.size || !SameBytes(member.key.data(), names_.data() + name.at, name.size))
      return ReadGathering(element, out);
    const auto m = static_cast<Member>(name.member);
    if (m != kNone && !member.value.IsNull() && !ReadMember(m, member.value, s)) return false;
  }
  if (!IsJobType(s.type)) return false;
  out = s;
  return true;
}

}  // namespace tess::job
