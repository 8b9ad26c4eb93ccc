/*
 * Splits a URL into scheme, authority, path, params, query and fragment, and builds new URLs from
 * those parts. The constructor peels parts off a working copy in a fixed order: fragment, scheme,
 * authority, query, then params, and what is left is the path. Resolve parses both strings that
 * way and stitches the result from base and relative parts. When the relative path is relative, it
 * merges the paths and removes dot segments. Query parameters are split and decoded on first use
 * and cached in the object, and the escape helpers percent-encode the bytes a predicate picks.
 */
#include "invalidations/url.h"

#include <cstring>

namespace orvik::invalidations::internal {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Accepts a hex digit in either case. -1 marks anything else, which UrlUnescape treats as a
// malformed escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool EndsWith(const std::string& text, const char* suffix) {
  const size_t length = std::strlen(suffix);
  return text.size() >= length &&
         text.compare(text.size() - length, length, suffix) == 0;
}

// Appends `separator` and `component` when the component is not empty.
void AppendComponent(std::string* out, const char* separator,
                     const std::string& component) {
  if (component.empty()) return;
  out->append(separator);
  out->append(component);
}

// Removes "." and ".." segments from a merged path. False when the path
// climbs above its root, or has a ".." with no segment before it to
// remove.
bool RemoveDotSegments(std::string* path) {
  // Each replacement shortens the path by two, and repeating it handles overlapping runs:
  // "/a/././b" becomes "/a/./b", then "/a/b".
  for (size_t at;
       path->size() >= 3 && (at = path->find("/./")) != std::string::npos;) {
    path->replace(at, 3, "/");
  }
  // "/./" cannot remain here, so only a trailing "/." or a lone "." can.
  if (path->size() > 1 && EndsWith(*path, "/.")) {
    // For example, "/a/." becomes "/a/", keeping the slash.
    path->pop_back();
  } else if (*path == ".") {
    path->clear();
  }

  for (size_t at;
       path->size() >= 4 && (at = path->find("/../")) != std::string::npos;) {
    // "/../x" climbs above the root, so resolution fails.
    if (at == 0) return false;
    // Finds the start of the segment to drop. For "/a/b/../c", at is 4 and segment_start is 2, and
    // erasing 4+3-2 = 5 characters leaves "/a/c".
    const size_t segment_start = path->rfind('/', at - 1);
    // A path such as "a/../b" has no slash before its first segment and is rejected.
    if (segment_start == std::string::npos) return false;
    path->erase(segment_start, at + 3 - segment_start);
  }

  // A trailing "/.." drops the segment before it but keeps that segment's slash, so "/a/b/.."
  // becomes "/a/". With no slash before it, as in "a/.." or "/..", the path is cleared rather than
  // rejected.
  if (path->size() > 2 && EndsWith(*path, "/..")) {
    const size_t final_dots = path->size() - 3;
    const size_t segment_start =
        final_dots == 0 ? std::string::npos : path->rfind('/', final_dots - 1);
    if (segment_start == std::string::npos) {
      path->clear();
    } else {
      path->resize(segment_start + 1);
    }
  }
  return true;
}

}  // namespace

Url::Url(const std::string& url) : url_(url) {
  std::string rest = url;

  if (!rest.empty()) {
    const size_t hash = rest.find('#');
    // A '#' at the very end stays in the path.
    if (hash != std::string::npos && hash + 1 < rest.size()) {
      fragment_ = rest.substr(hash + 1);
      rest.resize(hash);
    }
  }

  if (!rest.empty()) {
    // The first colon anywhere ends the scheme, so "a/b:c" has the scheme "a/b".
    const size_t colon = rest.find(':');
    if (colon != std::string::npos) {
      scheme_ = rest.substr(0, colon);
      rest.erase(0, colon + 1);
    }
  }

  if (!rest.empty() && rest.compare(0, 2, "//") == 0) {
    // The search starts at the fourth character, as it always has: "///a"
    // has the authority "/a".
    size_t end = std::string::npos;
    if (rest.size() > 3) {
      // Delimiters are tried in this order, and the first kind present wins, not the earliest
      // position: "//h?x/y" has the authority "h?x".
      for (const char delimiter : {'/', ';', '?', '#'}) {
        end = rest.find(delimiter, 3);
        if (end != std::string::npos) break;
      }
    }
    if (end == std::string::npos) {
      authority_ = rest.substr(2);
      rest.clear();
    } else {
      authority_ = rest.substr(2, end - 2);
      rest.erase(0, end);
    }
  }

  // The query is taken before the params, so in "a;p?q;r" the params are "p" and the query is
  // "q;r".
  if (!rest.empty()) {
    const size_t question = rest.find('?');
    if (question != std::string::npos) {
      query_ = rest.substr(question + 1);
      rest.resize(question);
    }
  }

  if (!rest.empty()) {
    const size_t semicolon = rest.find(';');
    if (semicolon != std::string::npos) {
      params_ = rest.substr(semicolon + 1);
      rest.resize(semicolon);
    }
  }

  path_ = std::move(rest);
}

const std::vector<std::pair<std::string, std::string>>&
Url::ParseQueryParameters() {
  // A non-empty query always yields at least one entry, so a non-empty cache marks parsing as done
  // and the split runs once.
  if (!query_parameters_.empty() || query_.empty()) return query_parameters_;

  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t amp; (amp = query_.find('&', start)) != std::string::npos;
       start = amp + 1) {
    // Empty pieces are kept: "a=1&&b=2" gives a middle entry with an empty name and value.
    pieces.push_back(query_.substr(start, amp - start));
  }
  if (start < query_.size()) pieces.push_back(query_.substr(start));

  for (const std::string& piece : pieces) {
    const size_t equals = piece.find('=');
    if (equals == std::string::npos) {
      // Names are never unescaped, only values, and a piece with no '=' gets an empty value.
      query_parameters_.emplace_back(piece, std::string());
      continue;
    }
    std::string value;
    if (!UrlUnescape(piece.substr(equals + 1), &value)) {
      // A bad escape marks all parameters invalid, but the entry is still kept with its partly
      // decoded value.
      query_parameters_valid_ = false;
    }
    query_parameters_.emplace_back(piece.substr(0, equals), std::move(value));
  }
  return query_parameters_;
}

bool Url::GetQueryParameter(const std::string& name, std::string* value) {
  // The first parameter with a matching name wins, and later duplicates are not reached.
  for (const auto& [key, decoded] : ParseQueryParameters()) {
    if (key == name) {
      *value = decoded;
      return true;
    }
  }
  value->clear();
  return false;
}

bool Url::QueryParametersAreValid() {
  // False already means a bad escape was found. Otherwise parsing may not have run yet, so this
  // runs it and checks again.
  if (!query_parameters_valid_) return false;
  ParseQueryParameters();
  return query_parameters_valid_;
}

std::string Url::Resolve(const std::string& base, const std::string& relative) {
  if (base.empty()) return relative;
  if (relative.empty()) return base;
  // Any colon in the relative string, even in its path or query, makes it count as absolute, and
  // it is returned unchanged.
  if (relative.find(':') != std::string::npos) return relative;

  const Url b(base);
  const Url r(relative);
  std::string result;
  if (!b.scheme_.empty()) result = b.scheme_ + ":";

  auto append_relative_tail = [&] {
    AppendComponent(&result, ";", r.params_);
    AppendComponent(&result, "?", r.query_);
    AppendComponent(&result, "#", r.fragment_);
  };

  // A relative authority replaces everything of the base except its scheme.
  if (!r.authority_.empty()) {
    AppendComponent(&result, "//", r.authority_);
    result += r.path_;
    append_relative_tail();
    return result;
  }

  AppendComponent(&result, "//", b.authority_);
  if (!r.path_.empty() && r.path_[0] == '/') {
    result += r.path_;
    append_relative_tail();
  } else if (r.path_.empty()) {
    result += b.path_;
    if (!r.params_.empty()) {
      append_relative_tail();
    } else {
      AppendComponent(&result, ";", b.params_);
      AppendComponent(&result, "?", r.query_.empty() ? b.query_ : r.query_);
      AppendComponent(&result, "#", r.fragment_);
    }
  } else {
    const size_t last_slash = b.path_.rfind('/');
    std::string merged;
    if (last_slash != std::string::npos) {
      merged = b.path_.substr(0, last_slash + 1);
    } else if (!b.authority_.empty() && b.path_.empty()) {
      // An authority with no path stands for the root: "g" against
      // "http://a" is "http://a/g", not "http://ag".
      merged = "/";
    }
    merged += r.path_;
    // Dot segments that climb above the root make the whole resolution yield an empty string.
    if (!RemoveDotSegments(&merged)) return std::string();
    result += merged;
    append_relative_tail();
  }
  return result;
}

// Decodes each '%' followed by two hex digits into one byte and copies every other byte, '+'
// included, as it is. A '%' without two hex digits after it returns false, leaving in `out` the
// bytes decoded so far.
bool UrlUnescape(const std::string& in, std::string* out) {
  out->clear();
  out->reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out->push_back(in[i]);
      continue;
    }
    const int high = i + 1 < in.size() ? HexValue(in[i + 1]) : -1;
    const int low = i + 2 < in.size() ? HexValue(in[i + 2]) : -1;
    if (high < 0 || low < 0) return false;
    // For example, "%2f" gives 2*16+15 = 47, the byte '/'.
    out->push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

std::string EscapeBytesIf(const std::string& in,
                          bool (*should_escape)(unsigned char)) {
  std::string out;
  out.reserve(in.size());
  for (const char c : in) {
    const auto byte = static_cast<unsigned char>(c);
    if (should_escape(byte)) {
      out.push_back('%');
      // The high nibble comes first, in uppercase, so a space (0x20) becomes "%20".
      out.push_back(kHexDigits[byte >> 4]);
      out.push_back(kHexDigits[byte & 0x0F]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Flags control bytes, space, DEL and every byte from 0x80 up.
bool IsUrlUnsafe(unsigned char byte) { return byte < 0x21 || byte > 0x7E; }

bool IsUrlReservedOrUnsafe(unsigned char byte) {
  // strchr would match a NUL byte against the list's own terminator, so zero is kept out of the
  // lookup; IsUrlUnsafe already flags it.
  return IsUrlUnsafe(byte) ||
         (byte != 0 && std::strchr("!#$%&'()*+,/:;=?@[]", byte) != nullptr);
}

std::string UrlEscape(const std::string& in) {
  return EscapeBytesIf(in, IsUrlReservedOrUnsafe);
}

std::string UrlEscapeUnsafeOnly(const std::string& in) {
  return EscapeBytesIf(in, IsUrlUnsafe);
}

// Joins two path pieces with exactly one slash at the seam: "a/" + "/b" and "a" + "b" both give
// "a/b". Only the seam is touched, so "a//" + "b" gives "a//b".
std::string MergePaths(std::string_view first, const std::string& second) {
  if (first.empty()) return second;
  if (second.empty()) return std::string(first);
  const bool first_slash = first.back() == '/';
  const bool second_slash = second.front() == '/';
  std::string merged(first);
  if (first_slash && second_slash) {
    merged.append(second, 1, std::string::npos);
  } else if (!first_slash && !second_slash) {
    merged += '/';
    merged += second;
  } else {
    merged += second;
  }
  return merged;
}

}  // namespace orvik::invalidations::internal
