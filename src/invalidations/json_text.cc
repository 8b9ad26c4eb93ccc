#include "invalidations/json_text.h"

#include <cstring>
#include <memory>
#include <utility>

#include "json/reader.h"

namespace orvik::invalidations::internal {

bool ParseJsonText(const std::string& text, Json::Value* value) {
  // One reader per thread: making one costs more than parsing a small
  // record, and a reader is reused safely once its parse has returned.
  thread_local const std::unique_ptr<Json::CharReader> reader = [] {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    builder["allowComments"] = true;
    builder["failIfExtra"] = true;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
  Json::Value parsed;
  std::string errors;
  // The reader throws, rather than fails, on nesting deeper than its stack
  // limit: outside input must not end the process.
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &parsed,
                       &errors)) {
      return false;
    }
  } catch (const Json::Exception&) {
    return false;
  }
  *value = std::move(parsed);
  return true;
}

bool GetJsonMemberText(const Json::Value& object, const char* name,
                       std::string* text) {
  text->clear();
  if (object.isNull()) return true;
  if (!object.isObject()) return false;
  const Json::Value* member = object.find(name, name + std::strlen(name));
  if (member == nullptr || member->isNull()) return true;
  if (member->isArray() || member->isObject()) return false;
  *text = member->asString();
  return true;
}

}  // namespace orvik::invalidations::internal
