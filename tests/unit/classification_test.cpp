/*
 * Table-driven tests pin how a file name is turned into an asset role, a file format and a model
 * type, and how function names are pulled out of source text that carries tags. Each lookup
 * answers on its own, so one name can be known to one table and unknown to the others. Rows hold
 * the input beside the expected answers, and a loop feeds them to the functions under test. The
 * last test goes one level up: it fills a source asset, runs the tag search on it and compares the
 * four function fields afterwards.
 */
#include "sdk/asset/classification.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <utility>

#include "sdk/asset/asset.h"
#include "sdk/models/model_type.h"

namespace tess::asset {
namespace {

using models::ModelType;

TEST(Classification, RoleFormatAndModelTypeFromFileName) {
  struct Case {
    std::string name;
    std::string role;
    std::string format;
    ModelType type;
  };
  // A rule on the whole name wins over the extension: training_data.csv is TRAINING_DATA although
  // .csv alone gives TEST_DATA, and read_me.pdf is README_FILE rather than MODEL_DOCUMENTATION.
  // Just the last extension counts, so archive.tar.gz is GZIP while archive.tgz is TAR. A name
  // that is nothing but an extension, such as .json, is still classified.
  const Case cases[] = {
      {"training_data.csv", "TRAINING_DATA", "CSV", models::UNKNOWN},
      {"data.csv", "TEST_DATA", "CSV", models::UNKNOWN},
      {"README.md", "UNKNOWN", "UNKNOWN", models::UNKNOWN},
      {"readme.txt", "README_FILE", "UNKNOWN", models::UNKNOWN},
      {"readme", "README_FILE", "UNKNOWN", models::UNKNOWN},
      {"read_me.pdf", "README_FILE", "UNKNOWN", models::UNKNOWN},
      {"Model.PY", "MODEL_SOURCE", "UNKNOWN", models::PYTHON3},
      {"model.py2", "UNKNOWN", "UNKNOWN", models::PYTHON},
      {"query.sql", "MODEL_SOURCE", "UNKNOWN", models::UNKNOWN},
      {"archive.tar.gz", "UNKNOWN", "GZIP", models::UNKNOWN},
      {"archive.tgz", "UNKNOWN", "TAR", models::UNKNOWN},
      {"archive.TAR", "UNKNOWN", "TAR", models::UNKNOWN},
      {"model.h", "MODEL_SOURCE", "UNKNOWN", models::UNKNOWN},
      {"model.yml", "UNKNOWN", "UNKNOWN", models::UNKNOWN},
      {"model.yaml", "UNKNOWN", "UNKNOWN", models::PFA_YAML},
      {"Makefile", "UNKNOWN", "UNKNOWN", models::UNKNOWN},
      {"weights.PKL", "WEIGHTS_FILE", "PKL", models::UNKNOWN},
      {"requirements.txt", "REQUIRED_LIBRARIES", "UNKNOWN", models::UNKNOWN},
      // The name rule compares the whole argument, directory included.
      {"docs/readme.txt", "UNKNOWN", "UNKNOWN", models::UNKNOWN},
      {"src/license", "UNKNOWN", "UNKNOWN", models::UNKNOWN},
      // Only the last path element can hold the extension.
      {"v1.2/Makefile", "UNKNOWN", "UNKNOWN", models::UNKNOWN},
      {"dir.py/model", "UNKNOWN", "UNKNOWN", models::UNKNOWN},
      {"model.", "UNKNOWN", "UNKNOWN", models::UNKNOWN},
      {".json", "TEST_DATA", "JSON", models::UNKNOWN},
      {"schema.avsc", "MODEL_SCHEMA", "UNKNOWN", models::UNKNOWN},
      {"flow.CMMN", "TEST_RESULT_COMPARATOR", "UNKNOWN", models::CMMN},
      {"nb.ipynb", "MODEL_SOURCE", "UNKNOWN", models::JUPYTER},
      {"job.PySpark", "UNKNOWN", "UNKNOWN", models::PYSPARK},
      {"x.model", "MODEL_BINARY_FILE", "UNKNOWN", models::UNKNOWN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetAssetRole(c.name), c.role) << c.name;
    EXPECT_EQ(FileNameToFileFormat(c.name), c.format) << c.name;
    EXPECT_EQ(models::FileNameToModelType(c.name), c.type) << c.name;
  }
}

// Every row of the two extension tables, in lower and upper case.
TEST(Classification, EveryExtensionRoleAndFormat) {
  const std::pair<std::string, std::string> roles[] = {
      {".c", "MODEL_SOURCE"},
      {".h", "MODEL_SOURCE"},
      {".m", "MODEL_SOURCE"},
      {".r", "MODEL_SOURCE"},
      {".cc", "MODEL_SOURCE"},
      {".hh", "MODEL_SOURCE"},
      {".py", "MODEL_SOURCE"},
      {".cpp", "MODEL_SOURCE"},
      {".hpp", "MODEL_SOURCE"},
      {".pfa", "MODEL_SOURCE"},
      {".py3", "MODEL_SOURCE"},
      {".sql", "MODEL_SOURCE"},
      {".java", "MODEL_SOURCE"},
      {".ppfa", "MODEL_SOURCE"},
      {".ipynb", "MODEL_SOURCE"},
      {".csv", "TEST_DATA"},
      {".json", "TEST_DATA"},
      {".dmn", "TEST_RESULT_COMPARATOR"},
      {".cmmn", "TEST_RESULT_COMPARATOR"},
      {".doc", "MODEL_DOCUMENTATION"},
      {".pdf", "MODEL_DOCUMENTATION"},
      {".pkl", "WEIGHTS_FILE"},
      {".pklz", "WEIGHTS_FILE"},
      {".pickle", "WEIGHTS_FILE"},
      {".avro", "MODEL_SCHEMA"},
      {".avsc", "MODEL_SCHEMA"},
      {".model", "MODEL_BINARY_FILE"},
  };
  const std::pair<std::string, std::string> formats[] = {
      {".csv", "CSV"}, {".pkl", "PKL"}, {".tar", "TAR"},   {".tgz", "TAR"},
      {".zip", "ZIP"}, {".gz", "GZIP"}, {".gzip", "GZIP"}, {".json", "JSON"},
  };
  // The cast to unsigned char is needed because std::toupper has undefined behaviour for negative
  // values other than EOF, which a plain char can hold.
  auto upper = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  for (const auto& [ext, role] : roles) {
    // For .py this yields file.py and FILE.PY. The stem matches no name rule, so GetAssetRole must
    // reach the same answer through the extension as FileExtensionToRole does directly.
    for (const std::string& name : {"file" + ext, "FILE" + upper(ext)}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(FileExtensionToRole(name), role);
      EXPECT_EQ(GetAssetRole(name), role);
    }
  }
  for (const auto& [ext, format] : formats) {
    for (const std::string& name : {"file" + ext, "FILE" + upper(ext)}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(FileNameToFileFormat(name), format);
    }
  }
}

// The leading dot is part of the key: .py is found and py is not. With a path, the extension of
// its last element is used, so dir/a.Py3 counts as .py3.
TEST(Classification, ExtensionRoleTakesBareExtensionsOrNames) {
  EXPECT_EQ(FileExtensionToRole(".py"), "MODEL_SOURCE");
  EXPECT_EQ(FileExtensionToRole("dir/a.Py3"), "MODEL_SOURCE");
  EXPECT_EQ(FileExtensionToRole("py"), "UNKNOWN");
  EXPECT_EQ(FileExtensionToRole(""), "UNKNOWN");
  EXPECT_EQ(FileNameToAssetRole("license.md"), "LICENSE_FILE");
  // This function goes by the whole name; GetAssetRole turns the same data.csv into TEST_DATA by
  // going on to the extension.
  EXPECT_EQ(FileNameToAssetRole("data.csv"), "UNKNOWN");
}

TEST(Classification, ModelTypes) {
  // Here the extension comes without its dot, the reverse of FileExtensionToRole, so passing .py
  // finds nothing.
  EXPECT_EQ(models::ExtensionToModelType("py"), models::PYTHON3);
  EXPECT_EQ(models::ExtensionToModelType("PY3"), models::PYTHON3);
  EXPECT_EQ(models::ExtensionToModelType(".py"), models::UNKNOWN);
  EXPECT_EQ(models::ExtensionToModelType("h"), models::UNKNOWN);
  EXPECT_EQ(models::PFA.GetString(), "PFA/JSON");
  // Equality compares all three fields: C, CPP and CC share a media type only.
  EXPECT_NE(models::C, models::CPP);
  std::string names;
  for (const auto& t : models::kKnownModelTypes) names.append(names.empty() ? "" : ",").append(t.GetString());
  EXPECT_EQ(names,
            "PYTHON,PYTHON3,R,PFA/JSON,C,CPP,CC,JUPYTER,PFA/YAML,PFA/PPFA,JAVA,OCTAVE,DMN,CMMN,SAGEMAKER,PYSPARK");
}

TEST(TaggedFunctions, PythonAndR) {
  using Finder = std::optional<std::string> (*)(std::string_view, std::string_view);
  struct Case {
    std::string name;
    Finder find;
    std::string code;
    std::string tag;
    std::optional<std::string> want;
  };
  // The Python name is whatever stands between def and the next parenthesis, blanks and line feeds
  // included, whereas the R name loses the blank before the arrow. The tag goes into the pattern
  // unescaped: its dot accepts the X in tessaroXscore, and a lone ( makes the pattern invalid,
  // which is reported as no match instead of an exception.
  const Case cases[] = {
      {"python tag then def", GetTaggedPythonFunction, "import x\n# tessaro.score\ndef score(data):\n  pass\n",
       "tessaro.score", "score"},
      {"blank before parenthesis kept", GetTaggedPythonFunction, "# tessaro.score\ndef score (data):\n",
       "tessaro.score", "score "},
      {"tag without blank, def on same line", GetTaggedPythonFunction, "#tessaro.init def begin():", "tessaro.init",
       "begin"},
      {"dot in tag matches any character", GetTaggedPythonFunction, "# tessaroXscore\ndef f(x):", "tessaro.score", "f"},
      {"first match wins", GetTaggedPythonFunction,
       "# tessaro.score\ndef a():\n# tessaro.score\ndef b():", "tessaro.score", "a"},
      {"negated class crosses lines", GetTaggedPythonFunction, "# tessaro.score\ndef score\n\n", "tessaro.score",
       "score\n\n"},
      {"missing tag", GetTaggedPythonFunction, "def score(d):", "tessaro.score", std::nullopt},
      {"tag inside a string literal counts", GetTaggedPythonFunction,
       "doc = \"\"\"\n# tessaro.train\ndef fit(d):\"\"\"", "tessaro.train", "fit"},
      {"r assignment", GetTaggedRFunction, "#tessaro.init\nbegin <- function() {}\n", "tessaro.init", "begin"},
      {"r empty name is present", GetTaggedRFunction, "# tessaro.init<- function(x)", "tessaro.init", ""},
      {"r equals is no assignment", GetTaggedRFunction, "# tessaro.score\nscore = function(x)", "tessaro.score",
       std::nullopt},
      {"invalid pattern from tag", GetTaggedPythonFunction, "# (\ndef f(", "(", std::nullopt},
  };
  // Comparing optionals separates a missing match from an empty name: the R row that wants ""
  // would fail on nullopt.
  for (const auto& c : cases) EXPECT_EQ(c.find(c.code, c.tag), c.want) << c.name;
}

TEST(TaggedFunctions, FindAndUpdateBySourceName) {
  // This text has init, score and metrics tags but none for training, so a Python search must
  // leave the training function without a value.
  const std::string python =
      "# tessaro.init\ndef begin():\n  pass\n#tessaro.score\ndef action(x):\n  return x\n"
      "# tessaro.metrics\ndef metrics(x):\n  pass\n";
  struct Case {
    std::string name;
    std::string code;
    std::optional<std::string> init, score, metrics, train;
  };
  // The file extension selects the behaviour. Python and R sources overwrite all four fields,
  // clearing those whose tag is absent, as plain.py shows. C and C++ names get begin and action
  // whatever the text holds, since int x; gives them too, and keep the other two. Java and an
  // empty Python source change nothing.
  const Case cases[] = {
      {"Model.PY", python, "begin", "action", "metrics", std::nullopt},
      {"m.py3", python, "begin", "action", "metrics", std::nullopt},
      {"plain.py", "def f(): pass", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"m.R", "# tessaro.train\nfit <- function(d) d\n", std::nullopt, std::nullopt, std::nullopt, "fit"},
      {"main.cpp", python, "begin", "action", "keep-m", "keep-t"},
      {"main.cc", "int x;", "begin", "action", "keep-m", "keep-t"},
      {"lib.c", "int x;", "begin", "action", "keep-m", "keep-t"},
      {"model.java", python, "keep-i", "keep-s", "keep-m", "keep-t"},
      {"empty.py", "", "keep-i", "keep-s", "keep-m", "keep-t"},
  };
  for (const auto& c : cases) {
    auto a = NewSourceAsset();
    a->SetName(c.name);
    // The keep- values make an untouched field distinguishable from one that was reset to nullopt.
    a->SetSourceCode(c.code).SetInitFunction("keep-i").SetScoreFunction("keep-s");
    a->SetMetricsFunction("keep-m").SetTrainingFunction("keep-t");
    a->FindAndUpdateTaggedFunction();
    EXPECT_EQ(a->InitFunction, c.init) << c.name;
    EXPECT_EQ(a->ScoreFunction, c.score) << c.name;
    EXPECT_EQ(a->MetricsFunction, c.metrics) << c.name;
    EXPECT_EQ(a->TrainingFunction, c.train) << c.name;
  }
}

}  // namespace
}  // namespace tess::asset
