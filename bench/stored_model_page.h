/*
 * Builds pages of synthetic models directly as JSON text, joining fixed fragments with generated
 * values instead of filling a tree. StoredModelPage seeds one generator and hands it by reference
 * to StoredModelJson for each model, which passes it on to the id and source code helpers. All
 * draws therefore share one state: adding or removing a draw changes everything generated after
 * it. Most fragments are already escaped JSON, and only the generated source code goes through the
 * JSON writer's quoting.
 */
#pragma once
// A page of stored models in the platform's HAL list envelope, shaped like real answers:
// source code with escapes, embedded files with Base64 content, external files, SQL
// assets, schemas, Git differences, inline-free associations and metadata. Deterministic,
// so that runs compare.
#include <cstdint>
#include <cstdio>
#include <string>

#include "json/base64.h"
#include "json/writer.h"

namespace tess::benchdata {

// Linear congruential generator modulo 2^64; the modulus comes from unsigned overflow, which is
// well defined. Not for secrets, only for repeatable filler.
class Lcg {
 public:
  explicit Lcg(uint64_t seed) : s_(seed) {}
  uint64_t Next() {
    s_ = s_ * 6364136223846793005ull + 1442695040888963407ull;
    // The low bits of such a generator repeat after short periods, so 17 of them are dropped,
    // leaving values below 2^47.
    return s_ >> 17;
  }

 private:
  uint64_t s_;
};

// Takes three draws and lays them out as a version 4 UUID: the third group starts with 4, and the
// fourth lies between 8000 and bfff because 0x8000 is set over 14 random bits. The 36 characters
// and the terminator fit the buffer.
inline std::string FakeUuid(Lcg& r) {
  char buf[40];
  uint64_t a = r.Next(), b = r.Next();
  std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a),
                static_cast<unsigned>(a >> 32) & 0xffff, static_cast<unsigned>(b) & 0xfff,
                0x8000 | (static_cast<unsigned>(b >> 12) & 0x3fff),
                static_cast<unsigned long long>(r.Next() & 0xffffffffffffull));
  return buf;
}

// Lets the appending writer be used inside a string concatenation.
inline std::string Quoted(std::string_view s) {
  std::string out;
  json::AppendQuoted(out, s);
  return out;
}

// Gives unescaped text rich in quotes, tabs and newlines, which JSON must escape. With i = 3 and
// draws ending in 17 and 250, the line reads x3 = record["f17"] * 250.5, then a tab and a comment.
// The closing return uses x0, so at least one line is needed for the script to make sense.
inline std::string SourceCode(Lcg& r, size_t lines) {
  std::string code =
      "# tessaro.init\ndef begin():\n    global model\n    model = load(\"weights.pkl\")\n\n"
      "# tessaro.score\ndef score(record):\n";
  for (size_t i = 0; i < lines; ++i)
    code += "    x" + std::to_string(i) + " = record[\"f" + std::to_string(r.Next() % 100) + "\"] * " +
            std::to_string(r.Next() % 1000) + ".5\t# weight <" + std::to_string(i) + ">\n";
  code += "    return {\"score\": x0}\n";
  return code;
}

// One stored model of about `file_bytes` * 4/3 + a few kilobytes of JSON.
inline std::string StoredModelJson(Lcg& r, int index, size_t file_bytes) {
  // Random bytes stand for a binary file. Base64 turns each started group of 3 bytes into 4
  // characters: 36000 bytes become 48000, and 512 become 684.
  std::string content;
  content.resize(file_bytes);
  for (auto& c : content) c = static_cast<char>(r.Next());
  std::string b64;
  json::AppendBase64(b64, reinterpret_cast<const uint8_t*>(content.data()), content.size());
  const std::string name = "model-" + std::to_string(index);
  std::string s;
  // The 12000 covers everything around the file content, so the string seldom has to grow while
  // fragments are added.
  s.reserve(b64.size() + 12000);
  s +=
      R"({"id":")" + FakeUuid(r) + R"(","group":"risk-analytics","version":)" + std::to_string(r.Next() % 50) +
      R"(,"createdDate":"2021-03-07T14:05:00Z","createdBy":"alice","lastModifiedDate":"2021-03-08T09:30:00.123Z",)"
      R"("lastModifiedBy":"bob","modelMetaData":{"custom":{"owner":"team-a","costCenter":4711,"approved":true},)"
      R"("tags":["credit","v2",")" +
      name + R"("],"name":")" + name +
      R"(","description":"Scores credit applications \u0026 flags outliers",)"
      R"("type":"PYTHON3","inputSchema":[{"schemaId":")" +
      FakeUuid(r) +
      R"(","name":"input.avsc","schemaDefinition":{"type":"record","name":"Input","fields":[{"name":"age","type":"int"},)"
      R"({"name":"income","type":"double"},{"name":"region","type":["null","string"]}]}}],)"
      R"("outputSchema":[{"schemaId":")" +
      FakeUuid(r) +
      R"(","name":"output.avsc","schemaDefinition":{"type":"record","name":"Output","fields":[{"name":"score","type":"double"}]}}],)"
      R"("enableInputSchemaChecking":true,"enableOutputSchemaChecking":false,"attachments":["weights.pkl"],)"
      R"("platform":{"python":"3.9","packages":["numpy==1.21","scikit-learn==1.0"]},)"
      R"("repositoryInfo":{"repositoryType":"GIT_REPO","repositoryRemote":"https://git.example.com/risk/)" +
      name +
      R"(.git","repositoryBranch":"main","lastCommitId":"9fceb02d0ae598e95dc970b74767f19372d61af8",)"
      R"("lastSyncStatus":"OK","lastSyncDate":"2021-03-08T09:00:00Z"},"modelCategory":"CLASSIFICATION",)"
      R"("defaultAssociationRole":"CHAMPION"},"modelAssets":[)";
  s +=
      R"({"assetId":")" + FakeUuid(r) +
      R"(","name":"score.py","assetType":"SOURCE_CODE","assetRole":"MODEL_SOURCE",)"
      R"("metaData":{"tags":["main"],"name":"score.py"},"primaryModelSource":true,"sourceCode":)" +
      Quoted(SourceCode(r, 40)) +
      R"(,"sourceCodeFilePath":"src/score.py","sourceCodeType":"PYTHON3","initFunction":"begin","scoreFunction":"score"},)";
  // Base64 has no character that JSON must escape, so the content goes in without quoting. The
  // stated fileSize is that of the decoded bytes, not of the longer text.
  s += R"({"assetId":")" + FakeUuid(r) +
       R"(","name":"weights.pkl","assetType":"FILE","assetRole":"WEIGHTS_FILE",)"
       R"("filename":"weights.pkl","fileFormat":"PKL","fileSize":)" +
       std::to_string(file_bytes) + R"(,"fileContent":")" + b64 + R"(","fileContentString":""},)";
  s +=
      R"({"assetId":")" + FakeUuid(r) +
      R"(","name":"training_data.csv","assetType":"EXTERNAL_FILE",)"
      R"("assetRole":"TRAINING_DATA","repositoryInfo":{"repositoryType":"S3_REPOSITORY","secure":true,)"
      R"("host":"s3.eu-west-1.amazonaws.com","port":443,"region":"eu-west-1"},)"
      R"("fileUrl":"s3://bucket/risk/training_data.csv","filename":"training_data.csv","fileFormat":"CSV","fileSize":104857600},)";
  // The last asset: its end closes the parameters, the asset and the modelAssets array, so a
  // further asset must be inserted before it.
  s += R"({"assetId":")" + FakeUuid(r) +
       R"(","name":"baseline","assetType":"SQL","assetRole":"BASELINE_DATA",)"
       R"("repositoryInfo":{"repositoryType":"SQL_REPOSITORY","connectionUri":"postgres://svc:secret@db:5432/risk"},)"
       R"("sqlStatement":"SELECT * FROM baseline WHERE region = ? AND age > ?",)"
       R"("parameters":{"param0":{"value":"EU","index":0},"param1":{"value":18,"index":1}}}],)";
  s += R"("gitDifferences":[{"oldPath":"src/score.py","newPath":"src/score.py","changeType":"MODIFY",)"
       R"("oldId":"a1b2c3","newId":"d4e5f6","diff":"@@ -1,3 +1,3 @@\n-    return 0\n+    return {\"score\": x0}\n",)"
       R"("author":"Alice","authorEmail":"alice@example.com","committer":"Bob","committerEmail":"bob@example.com"}],)";
  // The associated model gets a fresh id that matches no model built for the page. The final brace
  // closes the model opened in the first fragment.
  s += R"("associatedModels":[{"associationType":"CHAMPION_CHALLENGER","associationRole":"CHALLENGER",)"
       R"("associationAssets":[{"assetId":"x"}],"schedules":null,"associatedModel":{"id":")" +
       FakeUuid(r) + R"(","name":"challenger"}}]})";
  return s;
}

// The HAL envelope around `count` stored models.
inline std::string StoredModelPage(int count, size_t file_bytes, uint64_t seed = 42) {
  // Pages with different seeds differ in ids and contents, yet model names start again at model-0
  // on each page.
  Lcg r(seed);
  std::string page = R"({"_embedded":{"storedModels":[)";
  for (int i = 0; i < count; ++i) {
    // The comma goes before each model but the first, so a count of 0 leaves a valid empty array.
    if (i) page += ',';
    page += StoredModelJson(r, i, file_bytes);
  }
  // Only totalElements follows the count; the self link, page size and page number are fixed text.
  page += R"(]},"_links":{"self":{"href":"http://platform/model-manage/api/storedModels?page=0&size=1000"}},)"
          R"("page":{"size":1000,"totalElements":)" +
          std::to_string(count) + R"(,"totalPages":1,"number":0}})";
  return page;
}

}  // namespace tess::benchdata
