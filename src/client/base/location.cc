/*
 * Turns log levels into names and builds Locations, whose three-argument constructor asks the
 * current logger once for its file's threshold.
 */
#include "client/base/location.h"

#include <memory>

#include "client/base/logging.h"

namespace orvik {

const char* LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kFine:
      return "FINE";
    case LogLevel::kInfo:
      return "INFO";
    case LogLevel::kError:
      return "ERROR";
    case LogLevel::kNone:
      return "NONE";
    case LogLevel::kUnassigned:
      return "UNASSIGNED";
  }
  // Reached only for a value outside the enumerators, such as a LogLevel cast from 7.
  return "";
}

Location::Location(const char* function_name, const char* file_name,
                   int32_t line_number)
    : function_name(function_name),
      file_name(file_name),
      line_number(line_number) {
  // After Cleanup there is no logger, so severity keeps its kFine default and the site lets every
  // level through.
  if (std::shared_ptr<Logger> logger = GetLogger()) {
    severity = logger->GetSeverityForFile(file_name);
  }
}

std::string Location::ToString() const {
  if (file_name == nullptr) return std::string();
  std::string text = file_name;
  text += ':';
  text += std::to_string(line_number);
  text += ':';
  if (function_name != nullptr) text += function_name;
  return text;
}

}  // namespace orvik
