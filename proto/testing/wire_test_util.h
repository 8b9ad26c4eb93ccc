#ifndef ORVIK_PROTO_TESTING_WIRE_TEST_UTIL_H_
#define ORVIK_PROTO_TESTING_WIRE_TEST_UTIL_H_

#include <string>
#include <vector>

namespace orvik::schema_testing {

// Bytes parsed into a message found by its full name, what that leaves in
// one field, and the bytes the message writes back. Suits the wire rules
// that a schema decides: lists written unpacked whatever form they came
// in, refused enum values kept as unknown fields under their own number,
// reserved numbers kept as unknown fields.
struct WireCase {
  // Full name of the message ("quilby.ds.ItemQueryRequest").
  const char* message;
  std::string input;
  std::string output;
  // The field to look at after parsing.
  const char* field;
  // The number of elements of a list, or 1 when a singular field is set
  // and 0 when it is not.
  int stored;
};

// Parses each case's input with the partial parse (required fields do not
// matter here) and checks the field and the written bytes.
void ExpectWireCases(const std::vector<WireCase>& cases);

}  // namespace orvik::schema_testing

#endif  // ORVIK_PROTO_TESTING_WIRE_TEST_UTIL_H_
