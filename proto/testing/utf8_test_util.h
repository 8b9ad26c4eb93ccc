#ifndef ORVIK_PROTO_TESTING_UTF8_TEST_UTIL_H_
#define ORVIK_PROTO_TESTING_UTF8_TEST_UTIL_H_

#include <string>

namespace orvik::schema_testing {

// The proto3 string field named `full_name` ("korvane.type.Foo.bar") takes
// part in the library's UTF-8 check: a message whose field (or, for a list,
// one of its elements) holds invalid text is written anyway with an error
// that names the field for "serializing", and refused on parse with an
// error that names it for "parsing".
void ExpectInvalidUtf8Refused(const std::string& full_name);

}  // namespace orvik::schema_testing

#endif  // ORVIK_PROTO_TESTING_UTF8_TEST_UTIL_H_
