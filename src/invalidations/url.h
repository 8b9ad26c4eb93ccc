#ifndef ORVIK_INVALIDATIONS_URL_H_
#define ORVIK_INVALIDATIONS_URL_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvik::invalidations::internal {

// A URL split into its components. Works on bytes and knows nothing of
// character encodings; every input yields a record. No component keeps its
// delimiter, and an empty component stands for a missing one.
class Url {
 public:
  explicit Url(const std::string& url);

  const std::string& url() const { return url_; }
  const std::string& scheme() const { return scheme_; }
  const std::string& authority() const { return authority_; }
  const std::string& path() const { return path_; }
  const std::string& params() const { return params_; }
  const std::string& query() const { return query_; }
  const std::string& fragment() const { return fragment_; }

  // Finds the first query parameter called `name` (case-sensitive) and
  // copies its decoded value; false, with `value` cleared, when there is
  // none.
  bool GetQueryParameter(const std::string& name, std::string* value);

  // The query's (name, decoded value) pairs in order, parsed on first use.
  // Names are not decoded; a value that fails to decode keeps what was
  // decoded before the fault and makes QueryParametersAreValid false.
  const std::vector<std::pair<std::string, std::string>>&
  ParseQueryParameters();

  // False only when a query value holds a malformed escape.
  bool QueryParametersAreValid();

  // Resolves `relative` against `base`, removing dot segments from a merged
  // relative path; a base with an authority and an empty path merges as
  // the root "/". A relative reference that contains ':' is returned as it
  // is. Empty when the merged path climbs above the root.
  static std::string Resolve(const std::string& base,
                             const std::string& relative);

 private:
  std::string url_;
  std::string scheme_;
  std::string authority_;
  std::string path_;
  std::string params_;
  std::string query_;
  std::string fragment_;
  std::vector<std::pair<std::string, std::string>> query_parameters_;
  bool query_parameters_valid_ = true;
};

// Percent-decodes `in` into `out`. A '+' stays a '+'. False when a '%' is
// not followed by two hexadecimal digits; `out` then holds what was decoded
// before it.
bool UrlUnescape(const std::string& in, std::string* out);

// Replaces every byte for which `should_escape` holds by '%' and its two
// upper-case hexadecimal digits.
std::string EscapeBytesIf(const std::string& in,
                          bool (*should_escape)(unsigned char));

// Control characters, space, DEL and every byte with the high bit set.
bool IsUrlUnsafe(unsigned char byte);
// The unsafe bytes and ! # $ % & ' ( ) * + , / : ; = ? @ [ ].
bool IsUrlReservedOrUnsafe(unsigned char byte);

// Escapes for a query value: every reserved or unsafe byte.
std::string UrlEscape(const std::string& in);
// Escapes only the unsafe bytes.
std::string UrlEscapeUnsafeOnly(const std::string& in);

// Joins two path pieces with exactly one '/' between them.
std::string MergePaths(std::string_view first, const std::string& second);

}  // namespace orvik::invalidations::internal

#endif  // ORVIK_INVALIDATIONS_URL_H_
