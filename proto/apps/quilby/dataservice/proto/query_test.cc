/*
 * Checks the query schema against its golden form. It then drives ExpectWireCases with wire inputs
 * and the bytes expected back, covering packed lists, refused enum values and reserved numbers.
 */
#include <string>

#include "gtest/gtest.h"
#include "testing/schema_golden.h"
#include "testing/wire_test_util.h"

namespace quilby::ds {
namespace {

using orvik::schema_testing::ExpectSchemaMatchesGolden;
using orvik::schema_testing::ExpectWireCases;

TEST(QuerySchemaTest, MatchesGolden) {
  ExpectSchemaMatchesGolden("apps/quilby/dataservice/proto/query.proto");
}

// Lists are written unpacked whatever form they came in; closed enums keep
// a refused value as an unknown field under the field's own number, after
// the known fields; reserved numbers stay unknown.
TEST(QuerySchemaTest, ListsEnumsAndReservedNumbersOnTheWire) {
  // Each case names a message, an input wire form, the expected output, a field name and a number.
  // In the first case, tag 0x0A packs 2, 15 and 3 as field 1. The output writes each one as its
  // own 0x08 varint, with 15 moved last as a refused value. In the fourth case, packed field 53
  // holds a ten-byte varint and then 5, and it comes back as two separate 0xA8 0x03 varint
  // entries.
  ExpectWireCases({
      {"quilby.ds.ItemQueryRequest", std::string("\x0A\x03\x02\x0F\x03", 5),
       std::string("\x08\x02\x08\x03\x08\x0F", 6), "field", 2},
      {"quilby.ds.MachineRootQueryRequest",
       std::string("\x08\x02\x08\x3C\x0A\x02\x03\x0F", 8),
       std::string("\x08\x02\x08\x03\x08\x3C\x08\x0F", 8), "field", 2},
      {"quilby.ds.FindByIdsRequest", std::string("\x0A\x04\x3D\xED\x07\x3C", 6),
       std::string("\x08\x3D\x08\xED\x07\x08\x3C", 7), "field", 2},
      {"quilby.ds.ItemQueryRequest",
       std::string("\xAA\x03\x0B\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01\x05",
                   14),
       std::string("\xA8\x03\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01\xA8\x03"
                   "\x05",
                   15),
       "team_quilby_stable_id", 2},
      {"quilby.ds.ItemQueryRequest", std::string("\xE8\x02\x05", 3),
       std::string("\xE8\x02\x05", 3), "corpora", 0},
      {"quilby.ds.ItemQueryRequest", std::string("\xE8\x02\x04\xA0\x01\x07", 6),
       std::string("\xE8\x02\x04\xA0\x01\x07", 6), "corpora", 1},
      {"quilby.ds.ItemQueryResponse", std::string("\x48\x07\x08\x01", 4),
       std::string("\x08\x01\x48\x07", 4), "status", 1},
      {"quilby.ds.ItemQueryResponse", std::string("\x08\xE7\x01", 3),
       std::string("\x08\xE7\x01", 3), "status", 0},
      {"quilby.ds.GetStableIdResponse", std::string("\x10\x00\x08\x05", 4),
       std::string("\x08\x05\x10\x00", 4), "status", 0},
      {"quilby.ds.GetQuerySuggestionsResponse", std::string("\x08\x05", 2),
       std::string("\x08\x05", 2), "status", 1},
      {"quilby.ds.QueryOptions", std::string("\x48\x01\x5A\x00", 4),
       std::string("\x5A\x00\x48\x01", 4), "locale", 1},
  });
}

}  // namespace
}  // namespace quilby::ds
