#include "testing/descriptor_test_util.h"

#include <algorithm>
#include <string>
#include <vector>

#include "google/protobuf/descriptor.pb.h"
#include "gtest/gtest.h"

namespace orvik::schema_testing {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FieldDescriptorProto;
using google::protobuf::FileDescriptor;

std::string OrEmpty(const char* text) { return text ? text : "<none>"; }

std::string TypeNameOf(const FieldDescriptor* field) {
  if (field->message_type())
    return std::string(field->message_type()->full_name());
  if (field->enum_type()) return std::string(field->enum_type()->full_name());
  return "<none>";
}

// Copying to FieldDescriptorProto yields the default as written in the schema text, for example
// "false" or "*", and has_default_value tells a declared default from an implied one.
std::string DeclaredDefaultOf(const FieldDescriptor* field) {
  FieldDescriptorProto proto;
  field->CopyTo(&proto);
  return proto.has_default_value() ? proto.default_value() : "<none>";
}

// Templated so that FieldRow and ExtensionRow, which share these member names, go through the same
// comparisons.
template <typename Row>
void ExpectCommonFieldShape(const FieldDescriptor* field, const Row& row) {
  EXPECT_EQ(field->number(), row.number);
  EXPECT_EQ(field->name(), row.name);
  EXPECT_EQ(field->label(), row.label);
  EXPECT_EQ(field->type(), row.type);
  EXPECT_EQ(TypeNameOf(field), OrEmpty(row.type_name));
  EXPECT_EQ(DeclaredDefaultOf(field), OrEmpty(row.default_value));
  EXPECT_EQ(field->options().deprecated(), row.deprecated);
}

// Works for both FileDescriptor and Descriptor, which each expose extension_count, extension and
// name.
template <typename Scope>
void ExpectExtensionsIn(const Scope* scope,
                        const std::vector<ExtensionRow>& rows) {
  // The count is asserted before indexing, so the loop never reads past the descriptor's
  // extensions.
  ASSERT_EQ(scope->extension_count(), static_cast<int>(rows.size()))
      << scope->name();
  for (size_t i = 0; i < rows.size(); ++i) {
    const FieldDescriptor* extension = scope->extension(static_cast<int>(i));
    const ExtensionRow& row = rows[i];
    SCOPED_TRACE(std::string(extension->full_name()));
    EXPECT_EQ(extension->containing_type()->full_name(), row.extendee);
    ExpectCommonFieldShape(extension, row);
  }
}

}  // namespace

// EXPECT rather than ASSERT lets this return null to the caller, which then asserts on the result
// itself.
const FileDescriptor* FindFile(const std::string& path) {
  const FileDescriptor* file =
      DescriptorPool::generated_pool()->FindFileByName(path);
  EXPECT_NE(file, nullptr) << path << " is not registered";
  return file;
}

void ExpectFileShape(const FileDescriptor* file, const FileRow& row) {
  ASSERT_NE(file, nullptr);
  SCOPED_TRACE(std::string(file->name()));
  EXPECT_EQ(file->package(), row.package);
  EXPECT_STREQ(FileDescriptor::SyntaxName(file->syntax()), row.syntax);
  std::vector<std::string> imports;
  for (int i = 0; i < file->dependency_count(); ++i) {
    imports.emplace_back(file->dependency(i)->name());
  }
  EXPECT_EQ(imports,
            std::vector<std::string>(row.imports.begin(), row.imports.end()));
  // The row says whether the option is declared; when it is, its value must be true, so a file
  // declaring false fails.
  EXPECT_EQ(file->options().has_cc_enable_arenas(), row.cc_enable_arenas);
  if (file->options().has_cc_enable_arenas()) {
    EXPECT_TRUE(file->options().cc_enable_arenas());
  }
}

void ExpectEnumValues(const EnumDescriptor* enum_type,
                      const std::vector<EnumValueRow>& rows) {
  ASSERT_NE(enum_type, nullptr);
  // Asserting the count first keeps value(i) and rows[i] in range for the loop.
  ASSERT_EQ(enum_type->value_count(), static_cast<int>(rows.size()))
      << enum_type->full_name();
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto* value = enum_type->value(static_cast<int>(i));
    SCOPED_TRACE(std::string(enum_type->full_name()) + " value #" +
                 std::to_string(i));
    EXPECT_EQ(value->name(), rows[i].name);
    EXPECT_EQ(value->number(), rows[i].number);
    EXPECT_EQ(value->options().deprecated(), rows[i].deprecated);
  }
}

void ExpectFields(const Descriptor* message,
                  const std::vector<FieldRow>& rows) {
  ASSERT_NE(message, nullptr);
  ASSERT_EQ(message->field_count(), static_cast<int>(rows.size()))
      << message->full_name();
  for (size_t i = 0; i < rows.size(); ++i) {
    const FieldDescriptor* field = message->field(static_cast<int>(i));
    const FieldRow& row = rows[i];
    SCOPED_TRACE(std::string(field->full_name()));
    ExpectCommonFieldShape(field, row);
    // containing_oneof includes synthetic oneofs, which is what lets a stray proto3 optional show
    // up as a mismatch.
    const auto* oneof = field->containing_oneof();
    EXPECT_EQ(oneof ? std::string(oneof->name()) : "<none>",
              OrEmpty(row.oneof));
  }
}

void ExpectExtensions(const FileDescriptor* file,
                      const std::vector<ExtensionRow>& rows) {
  ASSERT_NE(file, nullptr);
  ExpectExtensionsIn(file, rows);
}

void ExpectExtensions(const Descriptor* message,
                      const std::vector<ExtensionRow>& rows) {
  ASSERT_NE(message, nullptr);
  ExpectExtensionsIn(message, rows);
}

void ExpectReservedRanges(const Descriptor* message,
                          const std::vector<ReservedRange>& ranges) {
  ASSERT_NE(message, nullptr);
  std::vector<ReservedRange> declared;
  for (int i = 0; i < message->reserved_range_count(); ++i) {
    const Descriptor::ReservedRange* range = message->reserved_range(i);
    // Descriptor ranges are half-open; subtracting one makes them inclusive like ReservedRange.
    declared.push_back({range->start, range->end - 1});
  }
  std::sort(declared.begin(), declared.end(),
            [](const ReservedRange& a, const ReservedRange& b) {
              return a.first < b.first;
            });
  std::vector<ReservedRange> joined;
  for (const ReservedRange& range : declared) {
    // Touching or overlapping ranges merge: after sorting, {2, 2} then {3, 3} gives 2 + 1 >= 3, so
    // they become {2, 3}; max keeps the larger end when one range lies inside another.
    if (!joined.empty() && joined.back().last + 1 >= range.first) {
      joined.back().last = std::max(joined.back().last, range.last);
    } else {
      joined.push_back(range);
    }
  }
  ASSERT_EQ(joined.size(), ranges.size()) << message->full_name();
  for (size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_EQ(joined[i].first, ranges[i].first) << message->full_name();
    EXPECT_EQ(joined[i].last, ranges[i].last) << message->full_name();
  }
}

std::string WireBytes(const google::protobuf::UnknownFieldSet& fields) {
  std::string bytes;
  // A failed serialisation is recorded as a test failure, and the string is still returned.
  EXPECT_TRUE(fields.SerializeToString(&bytes));
  return bytes;
}

}  // namespace orvik::schema_testing
