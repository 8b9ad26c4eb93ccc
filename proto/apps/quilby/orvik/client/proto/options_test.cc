/*
 * Checks the generated options schema three ways: descriptor shape, wire behaviour and a golden
 * comparison. Descriptor checks go through the FindFile, ExpectFileShape, ExpectFields and
 * ExpectEnumValues helpers. Wire checks build TokenBucketOptions and ExponentialBackoffOptions
 * directly, serialize them and compare exact bytes, or parse bytes and read the fields back.
 * Table-driven cases for InitializeOptions and BackfillOptions go through ExpectWireCases. Each
 * test builds its own messages and shares no state with the others.
 */
#include <string>

#include "apps/quilby/orvik/client/proto/options.pb.h"
#include "google/protobuf/unknown_field_set.h"
#include "gtest/gtest.h"
#include "testing/descriptor_test_util.h"
#include "testing/schema_golden.h"
#include "testing/wire_test_util.h"

namespace orvik::schema_testing {
namespace {

using google::protobuf::UnknownFieldSet;
using options::Endpoint_IsValid;
using options::ExponentialBackoffOptions;
using options::LogLevel_IsValid;
using options::SchemaGroup_IsValid;
using options::TokenBucketOptions;

constexpr char kPath[] = "apps/quilby/orvik/client/proto/options.proto";
constexpr auto kOptional = Label::LABEL_OPTIONAL;

TEST(OptionsSchemaTest, FileShape) {
  const auto* file = FindFile(kPath);
  // The expected shape is the package, the syntax and the imports in order; other tests pass a
  // fourth value marked cc_enable_arenas, and this one leaves it out.
  ExpectFileShape(file,
                  {"orvik.options",
                   "proto2",
                   {"apps/quilby/orvik/client/proto/quilby_api_options.proto",
                    "apps/quilby/dataservice/proto/item.proto",
                    "apps/quilby/dataservice/proto/query.proto"}});
  // ExpectFileShape receives file before this check, even if it is null; this ASSERT is what keeps
  // the dereferences below from running on null.
  ASSERT_NE(file, nullptr);
  // Index 0 pins TokenBucketOptions as the first message declared in the file.
  EXPECT_EQ(file->FindMessageTypeByName("TokenBucketOptions")->index(), 0);
  EXPECT_EQ(file->service_count(), 0);
  EXPECT_EQ(file->extension_count(), 0);
}

TEST(OptionsSchemaTest, SettingsMessages) {
  // Each row is number, name, label, type, type name (nullptr for scalars) and the declared
  // default in text form; the "0.1" and "30" defaults are what the getters in TokenBucketWireForm
  // return when unset.
  ExpectFields(TokenBucketOptions::descriptor(),
               {
                   {1, "min_qps", kOptional, Type::TYPE_FLOAT, nullptr, "0.1"},
                   {2, "max_qps", kOptional, Type::TYPE_FLOAT, nullptr, "30"},
                   {3, "min_capacity_reached_count", kOptional,
                    Type::TYPE_INT32, nullptr, "10"},
                   {4, "increase_frequency_threshold_ms", kOptional,
                    Type::TYPE_INT32, nullptr, "60000"},
                   {5, "decrease_frequency_threshold_ms", kOptional,
                    Type::TYPE_INT32, nullptr, "5000"},
               });
  ExpectFields(
      ExponentialBackoffOptions::descriptor(),
      {
          {1, "start_ms", kOptional, Type::TYPE_INT32, nullptr, "200"},
          {2, "limit_ms", kOptional, Type::TYPE_INT32, nullptr, "3600000"},
          {3, "multiplier", kOptional, Type::TYPE_INT32, nullptr, "2"},
      });
}

TEST(OptionsSchemaTest, Enumerations) {
  // LogLevel starts at 1, so 0 is outside it, while SchemaGroup skips 3 and Endpoint starts at
  // DEFAULT 0; the IsValid checks below probe exactly these edges.
  ExpectEnumValues(options::LogLevel_descriptor(),
                   {{"LOG_FINE", 1}, {"LOG_INFO", 2}, {"LOG_ERROR", 3}});
  ExpectEnumValues(
      options::SchemaGroup_descriptor(),
      {{"UNKNOWN_SCHEMA_GROUP", 0}, {"NONE", 1}, {"IOS", 2}, {"FS", 4}});
  ExpectEnumValues(options::Endpoint_descriptor(), {{"DEFAULT", 0},
                                                    {"PROD", 1},
                                                    {"DAILY", 2},
                                                    {"STAGING", 3},
                                                    {"CUSTOM", 4}});
  EXPECT_FALSE(LogLevel_IsValid(0));
  EXPECT_FALSE(LogLevel_IsValid(4));
  // SchemaGroup jumps from 2 to 4, so 3 is refused while 4 passes; 5 is just past the last value.
  EXPECT_FALSE(SchemaGroup_IsValid(3));
  EXPECT_FALSE(SchemaGroup_IsValid(5));
  EXPECT_TRUE(SchemaGroup_IsValid(4));
  EXPECT_TRUE(Endpoint_IsValid(0));
  EXPECT_FALSE(Endpoint_IsValid(5));
}

// The push-notification client's pacing: two rates set, the rest read as
// defaults.
TEST(OptionsSchemaTest, TokenBucketWireForm) {
  TokenBucketOptions defaults;
  // A fresh proto2 message has no field present, so it writes nothing, yet its getters still
  // return the declared defaults.
  EXPECT_EQ(defaults.SerializeAsString(), "");
  // EXPECT_FLOAT_EQ is needed because 0.1 has no exact float form; 30 is exact, so plain equality
  // holds.
  EXPECT_FLOAT_EQ(defaults.min_qps(), 0.1f);
  EXPECT_EQ(defaults.max_qps(), 30.0f);

  TokenBucketOptions paced;
  paced.set_min_qps(0.09f);
  paced.set_max_qps(0.11f);
  // The length 10 follows from two float fields, each written as a one-byte tag plus four fixed
  // bytes.
  EXPECT_EQ(paced.SerializeAsString(),
            std::string("\x0D\xEC\x51\xB8\x3D\x15\xAE\x47\xE1\x3D", 10));
  // Fields that were never set keep reading their declared defaults, whatever the set fields hold.
  EXPECT_EQ(paced.min_capacity_reached_count(), 10);
  EXPECT_EQ(paced.increase_frequency_threshold_ms(), 60000);
  EXPECT_EQ(paced.decrease_frequency_threshold_ms(), 5000);

  TokenBucketOptions explicit_default;
  // Setting a value equal to the default still gives the field presence, so it is written: one tag
  // byte plus four bytes is 5.
  explicit_default.set_max_qps(30);
  EXPECT_EQ(explicit_default.SerializeAsString(),
            std::string("\x15\x00\x00\xF0\x41", 5));
}

TEST(OptionsSchemaTest, WrongWireTypeIsKeptAsUnknown) {
  UnknownFieldSet wire;
  // Field 1 is declared float, so a varint under number 1 has the wrong wire type; the parser
  // keeps it as unknown rather than failing.
  wire.AddVarint(1, 7);
  const std::string bytes = WireBytes(wire);
  TokenBucketOptions options;
  ASSERT_TRUE(options.ParseFromString(bytes));
  // The mismatched value does not set min_qps, which still reads its default.
  EXPECT_FALSE(options.has_min_qps());
  EXPECT_FLOAT_EQ(options.min_qps(), 0.1f);
  // The unknown field is written back, so the bytes round-trip exactly.
  EXPECT_EQ(options.SerializeAsString(), bytes);
}

TEST(OptionsSchemaTest, BackoffNegativeLimitAndClear) {
  ExponentialBackoffOptions options;
  // An int32 of -1 is written sign-extended as a ten-byte varint, which with the one-byte tag
  // gives the 11 bytes below.
  options.set_limit_ms(-1);
  const std::string bytes = options.SerializeAsString();
  EXPECT_EQ(bytes,
            std::string("\x10\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01", 11));
  ExponentialBackoffOptions parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  // Parsing narrows the ten-byte varint back to int32, giving -1 again.
  EXPECT_EQ(parsed.limit_ms(), -1);

  parsed.set_start_ms(1);
  parsed.set_multiplier(5);
  // Clear drops presence on every field, including the parsed limit_ms, so the getters return the
  // declared defaults and nothing is written.
  parsed.Clear();
  EXPECT_EQ(parsed.start_ms(), 200);
  EXPECT_EQ(parsed.limit_ms(), 3600000);
  EXPECT_EQ(parsed.multiplier(), 2);
  EXPECT_EQ(parsed.SerializeAsString(), "");
}

TEST(OptionsSchemaTest, MatchesGolden) { ExpectSchemaMatchesGolden(kPath); }

// Field lists are written unpacked whatever form they came in; closed enums
// keep a refused value as an unknown field under the field's own number,
// after the known fields; reserved numbers stay unknown.
TEST(OptionsSchemaTest, ListsEnumsAndReservedNumbersOnTheWire) {
  constexpr char kInitialize[] = "orvik.options.InitializeOptions";
  // Cases whose input and output bytes are equal check that a value comes back unchanged; in the
  // skip_sync_on_startup and page_size cases the output holds the input's bytes in another order.
  ExpectWireCases({
      {kInitialize, std::string("\x12\x03\x02\x0F\x03", 5),
       std::string("\x10\x02\x10\x03\x10\x0F", 6), "default_field", 2},
      {kInitialize, std::string("\xBA\x05\x03\xC9\x01\x3C", 6),
       std::string("\xB8\x05\xC9\x01\xB8\x05\x3C", 7),
       "default_team_quilby_field", 1},
      {kInitialize, std::string("\x18\x00", 2), std::string("\x18\x00", 2),
       "log_level", 0},
      {kInitialize, std::string("\x78\x03", 2), std::string("\x78\x03", 2),
       "schema_group", 0},
      {kInitialize, std::string("\x78\x04", 2), std::string("\x78\x04", 2),
       "schema_group", 1},
      {kInitialize, std::string("\xC0\x07\x05", 3),
       std::string("\xC0\x07\x05", 3), "search_endpoint", 0},
      {kInitialize, std::string("\x20\x07\x08\x01", 4),
       std::string("\x08\x01\x20\x07", 4), "skip_sync_on_startup", 1},
      {"orvik.options.BackfillOptions", std::string("\x30\x01\x18\x05", 4),
       std::string("\x18\x05\x30\x01", 4), "page_size", 1},
  });
}

}  // namespace
}  // namespace orvik::schema_testing
