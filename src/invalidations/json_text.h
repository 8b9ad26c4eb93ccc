#ifndef ORVIK_INVALIDATIONS_JSON_TEXT_H_
#define ORVIK_INVALIDATIONS_JSON_TEXT_H_

#include <string>

#include "json/value.h"

namespace orvik::invalidations::internal {

// Parses `text` into `value`, comments allowed. True only when the whole
// text is one well-formed JSON value: trailing text is an error.
bool ParseJsonText(const std::string& text, Json::Value* value);

// Reads member `name` of `object` as text the way JSON readers of the
// messaging code expect: a string as it is, a number or boolean as its
// text, null or a missing member as "". False, with `text` cleared, when
// `object` is neither an object nor null or the member is an array or an
// object: outside input of the wrong shape is an error, not an exception.
bool GetJsonMemberText(const Json::Value& object, const char* name,
                       std::string* text);

}  // namespace orvik::invalidations::internal

#endif  // ORVIK_INVALIDATIONS_JSON_TEXT_H_
