#ifndef TESTING_DESCRIPTOR_TEST_UTIL_H_
#define TESTING_DESCRIPTOR_TEST_UTIL_H_

// Table-driven checks of generated descriptors. A schema test writes the
// expected shape of a message, enum or extension list as a table, and these
// helpers compare it with the descriptor row by row, in declaration order,
// so that a slip in a long transcription points at the row that differs.

#include <string>
#include <vector>

#include "google/protobuf/descriptor.h"
#include "google/protobuf/unknown_field_set.h"

namespace orvik::schema_testing {

using Label = google::protobuf::FieldDescriptor::Label;
using Type = google::protobuf::FieldDescriptor::Type;

// Returns the file registered under `path` (its import path, with the
// .proto suffix), failing the test when there is none.
const google::protobuf::FileDescriptor* FindFile(const std::string& path);

struct FileRow {
  const char* package;
  // "proto2" or "proto3".
  const char* syntax;
  // Import paths, in declaration order.
  std::vector<const char*> imports;
  // Whether the file itself declares cc_enable_arenas = true; false means it
  // declares no arena option at all. The library defaults the option to
  // true, so only what the file declares tells the schemas apart.
  bool cc_enable_arenas = false;
};

// The file's package, syntax, imports and arena setting are exactly `row`.
void ExpectFileShape(const google::protobuf::FileDescriptor* file,
                     const FileRow& row);

struct EnumValueRow {
  const char* name;
  int number;
  bool deprecated = false;
};

// The enum's values, in declaration order, are exactly `rows`.
void ExpectEnumValues(const google::protobuf::EnumDescriptor* enum_type,
                      const std::vector<EnumValueRow>& rows);

struct FieldRow {
  int number;
  const char* name;
  Label label;
  Type type;
  // Full name of the message or enum type; nullptr for scalars.
  const char* type_name = nullptr;
  // The declared default as written in the schema ("GENERIC_ERROR", "true",
  // "" for an empty string); nullptr when no default is declared.
  const char* default_value = nullptr;
  bool deprecated = false;
  // Name of the containing oneof; nullptr when the field is in none. A
  // proto3 `optional` field sits in a synthetic oneof of its own, so a
  // stray `optional` shows up here too.
  const char* oneof = nullptr;
};

// The message's fields, in declaration order, are exactly `rows`.
void ExpectFields(const google::protobuf::Descriptor* message,
                  const std::vector<FieldRow>& rows);

struct ExtensionRow {
  // Full name of the extended message ("google.protobuf.FieldOptions").
  const char* extendee;
  int number;
  const char* name;
  Type type;
  const char* type_name = nullptr;
  const char* default_value = nullptr;
  bool deprecated = false;
  Label label = Label::LABEL_OPTIONAL;
};

// The extensions declared at the top level of `file`, in declaration
// order, are exactly `rows`.
void ExpectExtensions(const google::protobuf::FileDescriptor* file,
                      const std::vector<ExtensionRow>& rows);

// Same for the extensions declared inside `message`.
void ExpectExtensions(const google::protobuf::Descriptor* message,
                      const std::vector<ExtensionRow>& rows);

// A run of reserved field numbers, both ends included.
struct ReservedRange {
  int first;
  int last;
};

// The message reserves exactly the numbers of `ranges` (ascending, not
// touching each other). Adjacent ranges of the descriptor are joined first,
// so `reserved 2, 3;` and `reserved 2 to 3;` both match {{2, 3}}.
void ExpectReservedRanges(const google::protobuf::Descriptor* message,
                          const std::vector<ReservedRange>& ranges);

// The wire bytes of `fields`: how a test hands a parser field numbers and
// values that no generated setter would write.
std::string WireBytes(const google::protobuf::UnknownFieldSet& fields);

}  // namespace orvik::schema_testing

#endif  // TESTING_DESCRIPTOR_TEST_UTIL_H_
