#ifndef ORVIK_PROTO_TESTING_SCHEMA_GOLDEN_H_
#define ORVIK_PROTO_TESTING_SCHEMA_GOLDEN_H_

// A schema file rendered as plain text, one line per field, enum value and
// method, to be compared with a golden text written from the schema's
// tables by other means than the .proto itself. A transcription slip in
// either then shows as a single differing line.
//
// The form, two-space indented under each block header:
//
//   file <path>
//     package <package>
//     syntax <proto2|proto3>
//     import <path>[ public][ weak]    one per import, in order
//     options <text>                   only when the file sets any
//     extension <field line> extends <extendee>
//   message <full name>                every message, depth first: a
//     options <text>                   message, then its nested messages,
//     field <field line>               then its nested enums
//     oneof <name>[ options <text>]    real oneofs only
//     extension <field line> extends <extendee>
//     extensions <first> to <last>
//     reserved <first> to <last>       or "reserved <number>"
//     reserved_name <name>
//   enum <full name>                   the file's own enums come after
//     options <text>                   all its messages
//     value <number> <name>[ options <text>]
//     reserved <first> to <last>
//     reserved_name <name>
//   service <full name>
//     options <text>
//     method <name> <input> <output>[ client_streaming][ server_streaming][
//     options <text>]
//
// where a <field line> is
//
//   <number> <name> <label> <type>[ default=<value>][ oneof=<name>][ options
//   <text>]
//
// <label> is optional, required or repeated; a proto3 `optional` field is
// marked `proto3_optional` in place of its synthetic oneof. <type> is the
// scalar's name (int32, string, ...) or the full name of the message, group
// or enum (a group is written "group <full name>"). <value> is the default
// as the schema declares it; string defaults are quoted and C-escaped.
// <text> is the options message in one-line text form, custom options by
// their bracketed full names, in field-number order; only what the schema
// declares appears, so library defaults never show.

#include <string>
#include <string_view>

#include "google/protobuf/descriptor.h"

namespace orvik::schema_testing {

// `file` in the form above, each line ending in '\n'.
std::string RenderSchema(const google::protobuf::FileDescriptor* file);

// The lines that differ between `expected` and `actual`, as a minimal line
// diff: "-<line number>: <line>" for a line only in `expected`, "+<line
// number>: <line>" for one only in `actual`. Empty when they are equal.
std::string DiffLines(std::string_view expected, std::string_view actual);

// Fails the test unless the schema registered under `schema_path` (its
// import path, "korvane/type/date.proto") renders exactly as the golden
// text beside it in the source tree (korvane/type/date.golden), and shows
// the differing lines when it does not.
void ExpectSchemaMatchesGolden(const std::string& schema_path);

}  // namespace orvik::schema_testing

#endif  // ORVIK_PROTO_TESTING_SCHEMA_GOLDEN_H_
