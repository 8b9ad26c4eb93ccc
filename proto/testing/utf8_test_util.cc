/*
 * Checks that a generated string field takes part in protobuf's UTF-8 validation: invalid bytes
 * are set through reflection, then the message is serialized and parsed back while a temporary log
 * handler keeps the library's error lines. The handler is a plain function, so it reaches the
 * active ScopedErrorCapture through a file-level pointer that the capture sets on construction and
 * clears on destruction. The capture is created after the field is set, so only errors from
 * serializing and parsing are examined.
 */
#include "testing/utf8_test_util.h"

#include <memory>
#include <string>
#include <vector>

#include "google/protobuf/descriptor.h"
#include "google/protobuf/message.h"
#include "google/protobuf/stubs/logging.h"
#include "gtest/gtest.h"

namespace orvik::schema_testing {
namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::MessageFactory;

// Null outside a capture; while null, and for levels below ERROR, log lines are dropped rather
// than passed to the previous handler. Only one capture can be live, since a second would
// overwrite this pointer and its destructor would clear it.
std::vector<std::string>* captured_errors = nullptr;

void CaptureErrors(google::protobuf::LogLevel level, const char* /*filename*/,
                   int /*line*/, const std::string& message) {
  if (level >= google::protobuf::LOGLEVEL_ERROR && captured_errors) {
    captured_errors->push_back(message);
  }
}

// Keeps the library's error lines for inspection instead of printing them.
class ScopedErrorCapture {
 public:
  // Points the global at errors_ before installing the handler, and the destructor restores the
  // handler before clearing it, so the handler never runs while the pointer is stale.
  ScopedErrorCapture() {
    captured_errors = &errors_;
    previous_ = google::protobuf::SetLogHandler(&CaptureErrors);
  }
  ~ScopedErrorCapture() {
    google::protobuf::SetLogHandler(previous_);
    captured_errors = nullptr;
  }
  ScopedErrorCapture(const ScopedErrorCapture&) = delete;
  ScopedErrorCapture& operator=(const ScopedErrorCapture&) = delete;

  // Whether one captured line names `field` (quoted) and `operation`.
  bool Reported(const std::string& field, const std::string& operation) const {
    for (const std::string& error : errors_) {
      // Both parts must occur in the same line, for example "'korvane.type.Foo.bar'" quoted and
      // "serializing", so an unrelated error about another field does not count.
      if (error.find("'" + field + "'") != std::string::npos &&
          error.find(operation) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

 private:
  std::vector<std::string> errors_;
  google::protobuf::LogHandler* previous_ = nullptr;
};

}  // namespace

void ExpectInvalidUtf8Refused(const std::string& full_name) {
  SCOPED_TRACE(full_name);
  const FieldDescriptor* field =
      DescriptorPool::generated_pool()->FindFieldByName(full_name);
  ASSERT_NE(field, nullptr);
  ASSERT_EQ(field->type(), FieldDescriptor::TYPE_STRING);
  std::unique_ptr<Message> message(MessageFactory::generated_factory()
                                       ->GetPrototype(field->containing_type())
                                       ->New());
  const auto* reflection = message->GetReflection();
  // A 0xFF byte never appears in valid UTF-8, so the value fails the check whatever precedes it.
  const std::string invalid = "ok\xff";
  // A repeated field gets a valid element first, so the check must look past the first element to
  // find the bad one.
  if (field->is_repeated()) {
    reflection->AddString(message.get(), field, "valid");
    reflection->AddString(message.get(), field, invalid);
  } else {
    reflection->SetString(message.get(), field, invalid);
  }

  ScopedErrorCapture errors;
  std::string wire;
  EXPECT_TRUE(message->SerializeToString(&wire));
  // Serialization succeeds and writes the invalid bytes verbatim; only the logged error marks the
  // problem.
  EXPECT_NE(wire.find(invalid), std::string::npos);
  EXPECT_TRUE(errors.Reported(full_name, "serializing"));

  // New() gives an empty message of the same type to parse into.
  std::unique_ptr<Message> parsed(message->New());
  EXPECT_FALSE(parsed->ParseFromString(wire));
  EXPECT_TRUE(errors.Reported(full_name, "parsing"));
}

}  // namespace orvik::schema_testing
