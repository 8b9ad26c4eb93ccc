#ifndef ORVIK_CLIENT_BASE_TESTING_LOG_LINES_H_
#define ORVIK_CLIENT_BASE_TESTING_LOG_LINES_H_

#include <string>
#include <vector>

#include "client/base/testing/recording_provider.h"
#include "gtest/gtest.h"

namespace orvik {
namespace test {

// Every credential a test makes up carries this mark, so that one scan of
// the log finds any that leaked, whatever form it leaked in.
inline constexpr char kSecretMark[] = "SECRET";

// The lines `provider` recorded that contain `text`, in order.
inline std::vector<std::string> LinesWith(const RecordingProvider& provider,
                                          const std::string& text) {
  std::vector<std::string> found;
  for (const auto& line : provider.lines()) {
    if (line.text.find(text) != std::string::npos) found.push_back(line.text);
  }
  return found;
}

inline bool LogHas(const RecordingProvider& provider, const std::string& text) {
  return !LinesWith(provider, text).empty();
}

// Fails the running test once for every recorded line that carries
// kSecretMark.
inline void ExpectNoSecretLogged(const RecordingProvider& provider) {
  for (const std::string& line : LinesWith(provider, kSecretMark)) {
    ADD_FAILURE() << "A credential reached the log: " << line;
  }
}

}  // namespace test
}  // namespace orvik

#endif  // ORVIK_CLIENT_BASE_TESTING_LOG_LINES_H_
