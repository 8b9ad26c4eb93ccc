/*
 * Tests ParseJsonText and GetJsonMemberText from tables of cases, each run under a trace of its
 * input so a failing row names itself. The parse table checks the result and also that a failed
 * parse leaves the output value as it was. The member table checks that the output text is
 * overwritten on every path, failure included.
 */
#include "invalidations/json_text.h"

#include <string>

#include "gtest/gtest.h"
#include "json/value.h"

namespace orvik::invalidations::internal {
namespace {

TEST(ParseJsonTextTest, AcceptsOnlyOneWholeValue) {
  struct Case {
    std::string text;
    bool parses;
  };
  // Trailing text, a second value and empty input all fail; the last row nests 100000 arrays, past
  // the reader's depth limit, and must end as false rather than escape as an exception.
  const Case cases[] = {
      {"{}", true},
      {"  {\"token\": \"t\"}\n", true},
      {"// a comment\n[1, 2] /* another */", true},
      {"null", true},
      {"7", true},
      {"{", false},
      {"{\"a\": 1", false},
      {"", false},
      {"{} trailing", false},
      {"{}{}", false},
      {std::string(100000, '['), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    // Preset to a known value so that the check below proves a failed parse writes nothing into
    // it.
    Json::Value value("untouched");
    EXPECT_EQ(ParseJsonText(c.text, &value), c.parses);
    if (!c.parses) EXPECT_EQ(value, Json::Value("untouched"));
  }
  Json::Value value;
  ASSERT_TRUE(ParseJsonText(R"({"token": "abc", "n": [1]})", &value));
  EXPECT_EQ(value["token"], Json::Value("abc"));
}

TEST(GetJsonMemberTextTest, ReadsScalarsAndRefusesContainers) {
  Json::Value object;
  ASSERT_TRUE(ParseJsonText(
      R"({"s": "text", "i": 42, "b": true, "z": null, "a": [], "o": {}})",
      &object));
  struct Case {
    const Json::Value* value;
    const char* name;
    bool readable;
    std::string text;
  };
  const Json::Value null_value;
  const Json::Value array_value(Json::arrayValue);
  const Json::Value string_value("s");
  // The last three rows read from something other than the parsed object: a null value reads every
  // member as empty, while an array or a string in its place is refused.
  const Case cases[] = {
      {&object, "s", true, "text"},   {&object, "i", true, "42"},
      {&object, "b", true, "true"},   {&object, "z", true, ""},
      {&object, "missing", true, ""}, {&object, "a", false, ""},
      {&object, "o", false, ""},      {&null_value, "s", true, ""},
      {&array_value, "s", false, ""}, {&string_value, "s", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts non-empty so that a cleared result shows the call wrote it, even when it returns
    // false.
    std::string text = "stale";
    EXPECT_EQ(GetJsonMemberText(*c.value, c.name, &text), c.readable);
    EXPECT_EQ(text, c.text);
  }
}

}  // namespace
}  // namespace orvik::invalidations::internal
