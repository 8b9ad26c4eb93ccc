/*
 * Table-driven checks of the url.h helpers: escaping with both escapers and a round trip through
 * UrlUnescape, unescaping of good and bad escapes, component splitting, query-parameter parsing
 * and lookup, relative resolution, and path joining. Each case loop sets SCOPED_TRACE so that a
 * failure names the input that caused it.
 */
#include "invalidations/url.h"

#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace orvik::invalidations::internal {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(UrlEscapeTest, EscapesReservedAndUnsafeBytes) {
  const std::string unreserved =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~";
  // Letters, digits and - . _ ~ are neither unsafe nor reserved, so UrlEscape returns them
  // unchanged.
  EXPECT_EQ(UrlEscape(unreserved), unreserved);
  struct Case {
    std::string in;
    std::string escaped;
    std::string unsafe_only;
  };
  const Case cases[] = {
      {" ", "%20", "%20"},
      {"/", "%2F", "/"},
      {"+", "%2B", "+"},
      {"=", "%3D", "="},
      {"?", "%3F", "?"},
      {"\xFF", "%FF", "%FF"},
      {std::string("\0\x7F", 2), "%00%7F", "%00%7F"},
      {"<{\"\\^`|}>", "<{\"\\^`|}>", "<{\"\\^`|}>"},
      {"!#$%&'()*,:;@[]", "%21%23%24%25%26%27%28%29%2A%2C%3A%3B%40%5B%5D",
       "!#$%&'()*,:;@[]"},
      {"a/b+c=", "a%2Fb%2Bc%3D", "a/b+c="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(UrlEscape(c.in), c.escaped);
    EXPECT_EQ(UrlEscapeUnsafeOnly(c.in), c.unsafe_only);
    // Unescaping the fully escaped form must give back the input exactly, so UrlEscape loses
    // nothing.
    std::string round_trip;
    EXPECT_TRUE(UrlUnescape(c.escaped, &round_trip));
    EXPECT_EQ(round_trip, c.in);
  }
}

TEST(UrlUnescapeTest, DecodesWellFormedEscapesOnly) {
  struct Case {
    std::string in;
    bool ok;
    std::string out;
  };
  const Case cases[] = {
      {"%41%62", true, "Ab"}, {"%2b", true, "+"},   {"a+b", true, "a+b"},
      {"", true, ""},         {"ab%", false, "ab"}, {"x%4", false, "x"},
      {"%G0", false, ""},     {"a%0g", false, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // Starting from "stale" shows that `out` is replaced, not appended to, even on failure; for
    // "x%4" the call returns false and keeps only "x".
    std::string out = "stale";
    EXPECT_EQ(UrlUnescape(c.in, &out), c.ok);
    EXPECT_EQ(out, c.out);
  }
}

TEST(UrlTest, ParsesComponents) {
  struct Case {
    std::string url;
    std::string scheme, authority, path, params, query, fragment;
  };
  const Case cases[] = {
      {"http://host:8080/a/b;p?x=1&y#frag", "http", "host:8080", "/a/b", "p",
       "x=1&y", "frag"},
      {"http://h/p#", "http", "h", "/p#", "", "", ""},
      {"http://h/p?", "http", "h", "/p", "", "", ""},
      {"///a", "", "/a", "", "", "", ""},
      {"//host:80/x", "//host", "", "80/x", "", "", ""},
      {"//h", "", "h", "", "", "", ""},
      {"//host?q", "", "host", "", "", "q", ""},
      {"a/b;c;d?e?f#g#h", "", "", "a/b", "c;d", "e?f", "g#h"},
      {"", "", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const Url url(c.url);
    EXPECT_EQ(url.url(), c.url);
    EXPECT_EQ(url.scheme(), c.scheme);
    EXPECT_EQ(url.authority(), c.authority);
    EXPECT_EQ(url.path(), c.path);
    EXPECT_EQ(url.params(), c.params);
    EXPECT_EQ(url.query(), c.query);
    EXPECT_EQ(url.fragment(), c.fragment);
  }
}

TEST(UrlTest, QueryParameters) {
  // A name without '=' gets an empty value, "&&" yields an empty pair, the trailing '&' adds
  // nothing, and the repeated "x" keeps both entries in order.
  Url url("http://host/a?x=1&y&&z=%41&x=2&");
  EXPECT_THAT(url.ParseQueryParameters(),
              ElementsAre(Pair("x", "1"), Pair("y", ""), Pair("", ""),
                          Pair("z", "A"), Pair("x", "2")));
  std::string value;
  // The lookup returns the first match, so "x" gives "1" and not "2".
  EXPECT_TRUE(url.GetQueryParameter("x", &value));
  EXPECT_EQ(value, "1");
  // Names compare case-sensitively, and a miss clears the value left by the earlier lookup.
  EXPECT_FALSE(url.GetQueryParameter("X", &value));
  EXPECT_EQ(value, "");
  EXPECT_TRUE(url.QueryParametersAreValid());

  // "%zz" fails to decode, so the query is invalid, yet the parameter is still found with what was
  // decoded before the fault: nothing.
  Url bad("http://host/?a=%zz");
  EXPECT_FALSE(bad.QueryParametersAreValid());
  EXPECT_TRUE(bad.GetQueryParameter("a", &value));
  EXPECT_EQ(value, "");

  // A URL without a query counts as valid.
  EXPECT_TRUE(Url("http://host/").QueryParametersAreValid());
}

TEST(UrlTest, Resolve) {
  struct Case {
    std::string base, relative, resolved;
  };
  // Dot segments are removed only from merged relative paths, so "/abs/../p" keeps them. "../../c"
  // climbs above the root and gives an empty result. "a:b" contains ':' and is returned as it is.
  const Case cases[] = {
      {"http://h/a/x", "b/c", "http://h/a/b/c"},
      {"http://h/a/b/x", "../c", "http://h/a/c"},
      {"http://h/a/b/x", "./c/./d/.", "http://h/a/b/c/d/"},
      {"http://h/a/b/x", "c/..", "http://h/a/b/"},
      {"http://h/p;s?old#f", "?q", "http://h/p;s?q"},
      {"http://h/p;s?old#f", "#g", "http://h/p;s?old#g"},
      {"http://h/p;s?old", ";t?u", "http://h/p;t?u"},
      {"http://h/x", "//other/p", "http://other/p"},
      {"http://h/x", "/abs/../p", "http://h/abs/../p"},
      {"http://h/x", "mailto:someone", "mailto:someone"},
      {"http://h/x", "a:b", "a:b"},
      {"http://h/a", "../../c", ""},
      // An authority with an empty path merges as the root.
      {"http://a", "g", "http://a/g"},
      {"http://a?q", "./g;p", "http://a/g;p"},
      {"http://a", "g/..", "http://a/"},
      {"http://a", "../g", ""},
      {"", "rel", "rel"},
      {"http://h/x", "", "http://h/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base + " + " + c.relative);
    EXPECT_EQ(Url::Resolve(c.base, c.relative), c.resolved);
  }
}

TEST(MergePathsTest, JoinsWithOneSlash) {
  // Every mix of trailing and leading slashes yields a single '/', and an empty piece adds no
  // slash.
  EXPECT_EQ(MergePaths("a/", "/b"), "a/b");
  EXPECT_EQ(MergePaths("a", "b"), "a/b");
  EXPECT_EQ(MergePaths("a/", "b"), "a/b");
  EXPECT_EQ(MergePaths("a", "/b"), "a/b");
  EXPECT_EQ(MergePaths("", "b"), "b");
  EXPECT_EQ(MergePaths("a", ""), "a");
}

}  // namespace
}  // namespace orvik::invalidations::internal
