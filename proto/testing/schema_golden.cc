/*
 * Renders a registered schema file as plain text, one declaration per line, and compares that text
 * with a checked-in golden file so that any schema change shows up as a line diff.
 * ExpectSchemaMatchesGolden finds the file in the generated pool, derives the golden path from the
 * schema path, renders the descriptor with RenderSchema and reports the output of DiffLines.
 * RenderSchema writes the file header, imports, options, top-level extensions, messages, enums and
 * services in that order; RenderMessage recurses into nested messages and enums, which are printed
 * after their parent under full names rather than indented.
 */
#include "testing/schema_golden.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "google/protobuf/descriptor.pb.h"
#include "google/protobuf/text_format.h"
#include "gtest/gtest.h"
#include "testing/descriptor_test_util.h"

namespace orvik::schema_testing {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FieldDescriptorProto;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using google::protobuf::ServiceDescriptor;
using google::protobuf::TextFormat;

// " options <text>" for declared options, "" when none are.
std::string OptionsSuffix(const Message& options) {
  // Single-line mode prints every set option, custom extensions included, on one line; it can
  // leave a trailing space, stripped below, and prints nothing when no option is set.
  TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  std::string text;
  printer.PrintToString(options, &text);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text.empty() ? "" : absl::StrCat(" options ", text);
}

// The suffix already starts with a space, so the added one indents the line by two: "  options
// ...".
void AppendOptionsLine(const Message& options, std::string* out) {
  std::string suffix = OptionsSuffix(options);
  if (!suffix.empty()) absl::StrAppend(out, " ", suffix, "\n");
}

// LABEL_OPTIONAL breaks out of the switch to share the final return with any value the switch does
// not list.
std::string LabelOf(const FieldDescriptor* field) {
  switch (field->label()) {
    case FieldDescriptor::LABEL_REQUIRED:
      return "required";
    case FieldDescriptor::LABEL_REPEATED:
      return "repeated";
    case FieldDescriptor::LABEL_OPTIONAL:
      break;
  }
  return "optional";
}

// Message and enum fields print the referenced full name, groups are prefixed with "group", and
// scalars use the library's type name, such as "bool".
std::string TypeOf(const FieldDescriptor* field) {
  switch (field->type()) {
    case FieldDescriptor::TYPE_MESSAGE:
      return std::string(field->message_type()->full_name());
    case FieldDescriptor::TYPE_GROUP:
      return absl::StrCat("group ", field->message_type()->full_name());
    case FieldDescriptor::TYPE_ENUM:
      return std::string(field->enum_type()->full_name());
    default:
      return FieldDescriptor::TypeName(field->type());
  }
}

// String defaults are C-escaped so quotes or newlines cannot break the line: a declared "*" gives
// default="*", while a bool default gives default=false.
std::string DefaultSuffix(const FieldDescriptor* field) {
  FieldDescriptorProto proto;
  field->CopyTo(&proto);
  if (!proto.has_default_value()) return "";
  switch (field->type()) {
    case FieldDescriptor::TYPE_STRING:
      return absl::StrCat(" default=\"", absl::CEscape(proto.default_value()),
                          "\"");
    case FieldDescriptor::TYPE_BYTES:
      // Bytes defaults are kept C-escaped in the descriptor already.
      return absl::StrCat(" default=\"", proto.default_value(), "\"");
    default:
      return absl::StrCat(" default=", proto.default_value());
  }
}

// Example: a proto2 bool field 1 named is_public with default false renders as "1 is_public
// optional bool default=false". A proto3 optional field is marked proto3_optional;
// real_containing_oneof skips synthetic oneofs, so its own oneof is never printed.
std::string FieldLine(const FieldDescriptor* field) {
  std::string line =
      absl::StrCat(field->number(), " ", field->name(), " ", LabelOf(field),
                   " ", TypeOf(field), DefaultSuffix(field));
  if (field->has_optional_keyword() &&
      field->file()->syntax() == FileDescriptor::SYNTAX_PROTO3) {
    absl::StrAppend(&line, " proto3_optional");
  } else if (const auto* oneof = field->real_containing_oneof()) {
    absl::StrAppend(&line, " oneof=", oneof->name());
  }
  absl::StrAppend(&line, OptionsSuffix(field->options()));
  return line;
}

// Shared by file-level and message-level extensions; the line carries its own indent and newline.
std::string ExtensionLine(const FieldDescriptor* extension) {
  return absl::StrCat("  extension ", FieldLine(extension), " extends ",
                      extension->containing_type()->full_name(), "\n");
}

// "reserved 5" or "reserved 5 to 9", from a half-open [start, end).
std::string RangeText(int start, int end_exclusive) {
  // Example: [5, 6) gives "5", and [5, 10) gives "5 to 9".
  int last = end_exclusive - 1;
  return start == last ? absl::StrCat(start)
                       : absl::StrCat(start, " to ", last);
}

void RenderEnum(const EnumDescriptor* enum_type, std::string* out) {
  absl::StrAppend(out, "enum ", enum_type->full_name(), "\n");
  AppendOptionsLine(enum_type->options(), out);
  for (int i = 0; i < enum_type->value_count(); ++i) {
    const auto* value = enum_type->value(i);
    absl::StrAppend(out, "  value ", value->number(), " ", value->name(),
                    OptionsSuffix(value->options()), "\n");
  }
  for (int i = 0; i < enum_type->reserved_range_count(); ++i) {
    const auto* range = enum_type->reserved_range(i);
    // Enum reserved ranges are inclusive at both ends.
    absl::StrAppend(out, "  reserved ", RangeText(range->start, range->end + 1),
                    "\n");
  }
  for (int i = 0; i < enum_type->reserved_name_count(); ++i) {
    absl::StrAppend(out, "  reserved_name ", enum_type->reserved_name(i), "\n");
  }
}

// Within a message the order is fields, real oneofs, extensions, extension ranges, reserved
// ranges, reserved names, then nested messages and enums; changing it changes every golden file.
void RenderMessage(const Descriptor* message, std::string* out) {
  absl::StrAppend(out, "message ", message->full_name(), "\n");
  AppendOptionsLine(message->options(), out);
  for (int i = 0; i < message->field_count(); ++i) {
    absl::StrAppend(out, "  field ", FieldLine(message->field(i)), "\n");
  }
  // Synthetic oneofs are placed after the real ones, so the first real_oneof_decl_count entries
  // are exactly the real oneofs.
  for (int i = 0; i < message->real_oneof_decl_count(); ++i) {
    const auto* oneof = message->oneof_decl(i);
    absl::StrAppend(out, "  oneof ", oneof->name(),
                    OptionsSuffix(oneof->options()), "\n");
  }
  for (int i = 0; i < message->extension_count(); ++i) {
    absl::StrAppend(out, ExtensionLine(message->extension(i)));
  }
  for (int i = 0; i < message->extension_range_count(); ++i) {
    const auto* range = message->extension_range(i);
    // Extension ranges are half-open in the descriptor and printed inclusive: [100, 200) prints as
    // "100 to 199".
    absl::StrAppend(out, "  extensions ", range->start, " to ", range->end - 1,
                    "\n");
  }
  for (int i = 0; i < message->reserved_range_count(); ++i) {
    const auto* range = message->reserved_range(i);
    absl::StrAppend(out, "  reserved ", RangeText(range->start, range->end),
                    "\n");
  }
  for (int i = 0; i < message->reserved_name_count(); ++i) {
    absl::StrAppend(out, "  reserved_name ", message->reserved_name(i), "\n");
  }
  for (int i = 0; i < message->nested_type_count(); ++i) {
    RenderMessage(message->nested_type(i), out);
  }
  for (int i = 0; i < message->enum_type_count(); ++i) {
    RenderEnum(message->enum_type(i), out);
  }
}

void RenderService(const ServiceDescriptor* service, std::string* out) {
  absl::StrAppend(out, "service ", service->full_name(), "\n");
  AppendOptionsLine(service->options(), out);
  for (int i = 0; i < service->method_count(); ++i) {
    const auto* method = service->method(i);
    absl::StrAppend(out, "  method ", method->name(), " ",
                    method->input_type()->full_name(), " ",
                    method->output_type()->full_name(),
                    method->client_streaming() ? " client_streaming" : "",
                    method->server_streaming() ? " server_streaming" : "",
                    OptionsSuffix(method->options()), "\n");
  }
}

// The lines of `text`; a last line needs no '\n' after it.
std::vector<std::string> SplitLines(std::string_view text) {
  // Example: "a\n\nb\n" gives {"a", "", "b"}; the final '\n' adds no empty line, and an empty text
  // gives no lines.
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(0, end));
    // The min keeps the last line, which has no '\n', from removing past the end of the text.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return lines;
}

// A missing or unreadable file yields an empty string, which the caller reports as no golden; an
// empty golden file looks the same.
std::string ReadFileOrEmpty(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

}  // namespace

std::string RenderSchema(const FileDescriptor* file) {
  std::string out;
  absl::StrAppend(&out, "file ", file->name(), "\n");
  absl::StrAppend(&out, "  package ", file->package(), "\n");
  absl::StrAppend(&out, "  syntax ", FileDescriptor::SyntaxName(file->syntax()),
                  "\n");
  for (int i = 0; i < file->dependency_count(); ++i) {
    absl::StrAppend(&out, "  import ", file->dependency(i)->name());
    // Public and weak flags are found by pointer comparison against the respective dependency
    // lists.
    for (int j = 0; j < file->public_dependency_count(); ++j) {
      if (file->public_dependency(j) == file->dependency(i)) {
        absl::StrAppend(&out, " public");
      }
    }
    for (int j = 0; j < file->weak_dependency_count(); ++j) {
      if (file->weak_dependency(j) == file->dependency(i)) {
        absl::StrAppend(&out, " weak");
      }
    }
    absl::StrAppend(&out, "\n");
  }
  AppendOptionsLine(file->options(), &out);
  for (int i = 0; i < file->extension_count(); ++i) {
    absl::StrAppend(&out, ExtensionLine(file->extension(i)));
  }
  for (int i = 0; i < file->message_type_count(); ++i) {
    RenderMessage(file->message_type(i), &out);
  }
  for (int i = 0; i < file->enum_type_count(); ++i) {
    RenderEnum(file->enum_type(i), &out);
  }
  for (int i = 0; i < file->service_count(); ++i) {
    RenderService(file->service(i), &out);
  }
  return out;
}

// Empty when the texts match; otherwise one line per difference, "-N: text" for golden line N that
// the schema lacks and "+N: text" for schema line N that the golden lacks, both numbered from 1.
std::string DiffLines(std::string_view expected, std::string_view actual) {
  const std::vector<std::string> a = SplitLines(expected);
  const std::vector<std::string> b = SplitLines(actual);
  // Common ends first, so that the quadratic table below only spans the
  // part that differs, which is a line or two in practice.
  size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) {
    ++prefix;
  }
  size_t suffix = 0;
  // Bounding by size minus prefix keeps the suffix from reusing lines already counted in the
  // prefix: for {x} against {x, x} the prefix is 1 and the suffix stays 0.
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
    ++suffix;
  }
  const size_t n = a.size() - prefix - suffix;
  const size_t m = b.size() - prefix - suffix;
  // common[i][j]: longest common subsequence of a[prefix+i..] and
  // b[prefix+j..] within the differing middle.
  std::vector<std::vector<int>> common(n + 1, std::vector<int>(m + 1, 0));
  // Filled from the last line backwards; row n and column m stay zero as the base case.
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      common[i][j] = a[prefix + i] == b[prefix + j]
                         ? common[i + 1][j + 1] + 1
                         : std::max(common[i + 1][j], common[i][j + 1]);
    }
  }
  std::string diff;
  size_t i = 0;
  size_t j = 0;
  // Traced for golden {a, b, c} against schema {a, B, c}: prefix and suffix are both 1, the middle
  // is one line each, and the tie prefers deletion, giving "-2: b" then "+2: B".
  while (i < n || j < m) {
    if (i < n && j < m && a[prefix + i] == b[prefix + j]) {
      ++i;
      ++j;
    } else if (j == m || (i < n && common[i + 1][j] >= common[i][j + 1])) {
      absl::StrAppend(&diff, "-", prefix + i + 1, ": ", a[prefix + i], "\n");
      ++i;
    } else {
      absl::StrAppend(&diff, "+", prefix + j + 1, ": ", b[prefix + j], "\n");
      ++j;
    }
  }
  return diff;
}

void ExpectSchemaMatchesGolden(const std::string& schema_path) {
  const FileDescriptor* file = FindFile(schema_path);
  ASSERT_NE(file, nullptr);
  constexpr std::string_view kSuffix = ".proto";
  // The path must end in .proto with something before it, since the golden path is built by
  // cutting that suffix off.
  ASSERT_TRUE(schema_path.size() > kSuffix.size() &&
              schema_path.compare(schema_path.size() - kSuffix.size(),
                                  kSuffix.size(), kSuffix) == 0)
      << schema_path;
  // Example: "x/y.proto" becomes ORVIK_SCHEMA_SOURCE_ROOT followed by "/x/y.golden".
  const std::string golden_path = absl::StrCat(
      ORVIK_SCHEMA_SOURCE_ROOT, "/",
      schema_path.substr(0, schema_path.size() - kSuffix.size()), ".golden");
  const std::string golden = ReadFileOrEmpty(golden_path);
  ASSERT_FALSE(golden.empty()) << "no golden text at " << golden_path;
  const std::string diff = DiffLines(golden, RenderSchema(file));
  EXPECT_TRUE(diff.empty()) << schema_path << " differs from " << golden_path
                            << " (-golden, +schema, by line number):\n"
                            << diff;
}

}  // namespace orvik::schema_testing
