// Builds the UTF-8 state machine tables from RFC 3629 and ICU's copy of the
// Unicode Character Database, keeping only mappings of characters assigned
// by Unicode 12.1. Writes one C++ source file; prints the table sizes.
//
//   make_utf8_tables <output.cc>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "util/utf8/internal/utf8_state_machine.h"

namespace {

constexpr int kFirstExit = 239;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "make_utf8_tables: %s\n", why.c_str());
  std::exit(1);
}

std::string Utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

int SequenceLength(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The smallest and largest code point that a prefix of a sequence of
// `length` bytes can still complete to.
std::pair<char32_t, char32_t> Range(const std::string& prefix, int length) {
  char32_t low = static_cast<uint8_t>(prefix[0]) & (0x7F >> length);
  char32_t high = low;
  for (int i = 1; i < length; ++i) {
    char32_t bits = i < static_cast<int>(prefix.size())
                        ? static_cast<uint8_t>(prefix[i]) & 0x3F
                        : 0;
    low = (low << 6) | bits;
    high = (high << 6) |
           (i < static_cast<int>(prefix.size()) ? bits : char32_t{0x3F});
  }
  return {low, high};
}

// Whether some well-formed sequence of `length` bytes (surrogates included:
// the machines decide about those) starts with `prefix`.
bool ViablePrefix(const std::string& prefix, int length) {
  static constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
  auto [low, high] = Range(prefix, length);
  return high >= kMinimum[length] && low <= 0x10FFFF;
}

// Whether every completion of `prefix` is well-formed.
bool WhollyViable(const std::string& prefix, int length) {
  static constexpr char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
  auto [low, high] = Range(prefix, length);
  return low >= kMinimum[length] && high <= 0x10FFFF;
}

// Whether `keys` holds a code point that `prefix` can complete to.
bool AnyIn(const std::set<char32_t>& keys, const std::string& prefix,
           int length) {
  auto [low, high] = Range(prefix, length);
  auto it = keys.lower_bound(low);
  return it != keys.end() && *it <= high;
}

std::set<char32_t> Keys(const std::map<char32_t, std::string>& mapping) {
  std::set<char32_t> keys;
  for (const auto& entry : mapping) keys.insert(entry.first);
  return keys;
}

bool AssignedBy12_1(char32_t cp) {
  UVersionInfo age;
  u_charAge(static_cast<UChar32>(cp), age);
  if (age[0] == 0) return false;  // unassigned
  return age[0] < 12 || (age[0] == 12 && age[1] <= 1);
}

// ---------------------------------------------------------------------------
// A table under construction: templates of states, placed first-fit.

// An entry value: a state reference (node id) or an exit code.
struct Entry {
  bool is_state = false;
  int value = 0;
  bool operator<(const Entry& o) const {
    return std::tie(is_state, value) < std::tie(o.is_state, o.value);
  }
  bool operator==(const Entry& o) const {
    return is_state == o.is_state && value == o.value;
  }
};
Entry StateRef(int node) { return {true, node}; }
Entry Exit(int code) { return {false, code}; }
Entry Byte(uint8_t byte) { return {false, byte}; }

struct Template {
  // Relative position from the state's offset to value.
  std::map<int, Entry> entries;
  bool operator<(const Template& o) const { return entries < o.entries; }
};

struct Builder {
  int shift = 8;
  std::vector<Template> nodes;
  std::map<Template, int> interned;

  int Intern(const Template& t) {
    auto it = interned.find(t);
    if (it != interned.end()) return it->second;
    nodes.push_back(t);
    interned.emplace(t, static_cast<int>(nodes.size()) - 1);
    return static_cast<int>(nodes.size()) - 1;
  }
};

// A state that passes `missing` continuation bytes and returns to the start.
int SkipNode(Builder& builder, int missing) {
  Template t;
  Entry next =
      missing == 1 ? StateRef(0) : StateRef(SkipNode(builder, missing - 1));
  for (int b = 0x80; b <= 0xBF; ++b) t.entries[b] = next;
  if (builder.shift == 8) {
    for (int b = 0; b < 256; ++b) {
      if (b < 0x80 || b > 0xBF) t.entries[b] = Exit(util::kExitIllegal);
    }
  }
  return builder.Intern(t);
}

// Places the nodes: the `initial` first ones in order from offset 0, the
// others at or above the initial region. Returns offsets, the initial region
// size and the total size.
struct Layout {
  std::vector<int> offset;
  int initial_region = 0;
  std::vector<int> table;  // -1 where nothing lies
};

Layout Place(const Builder& builder, int initial, int row_alignment) {
  Layout layout;
  layout.offset.assign(builder.nodes.size(), -1);
  auto fits = [&](const Template& t, int at) {
    for (const auto& [rel, value] : t.entries) {
      size_t pos = static_cast<size_t>(at + rel);
      if (pos < layout.table.size() && layout.table[pos] != -1) return false;
    }
    return true;
  };
  std::vector<std::pair<int, Entry>> pending;  // positions to resolve
  auto put = [&](int node, int at) {
    layout.offset[node] = at;
    for (const auto& [rel, value] : builder.nodes[node].entries) {
      size_t pos = static_cast<size_t>(at + rel);
      if (pos >= layout.table.size()) layout.table.resize(pos + 1, -1);
      layout.table[pos] = 0;  // taken; resolved below
      pending.emplace_back(at + rel, value);
    }
  };
  int next = 0;
  for (int node = 0; node < initial; ++node) {
    while (!fits(builder.nodes[node], next)) next += row_alignment;
    put(node, next);
    layout.initial_region = next + row_alignment;
  }
  // Large templates first pack tighter.
  std::vector<int> order;
  for (int node = initial; node < static_cast<int>(builder.nodes.size());
       ++node) {
    order.push_back(node);
  }
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return builder.nodes[a].entries.size() > builder.nodes[b].entries.size();
  });
  for (int node : order) {
    int at = layout.initial_region;
    while (!fits(builder.nodes[node], at)) at += 1 << builder.shift;
    put(node, at);
  }
  for (const auto& [pos, value] : pending) {
    int resolved = value.value;
    if (value.is_state) {
      resolved = layout.offset[value.value] >> builder.shift;
      if (resolved >= kFirstExit) Fail("too many states for 8-bit entries");
    }
    layout.table[pos] = resolved;
  }
  return layout;
}

// ---------------------------------------------------------------------------
// Scanning machines: shift 8, one full row per state.

enum class Verdict { kAccept, kReject };

struct ScanRules {
  std::string name;
  Verdict (*verdict)(char32_t);
  const std::set<char32_t>* rejected = nullptr;  // overrides `verdict`
  bool ascii_runs = false;
  uint32_t high_addend = 0;
};

// Every code point the machine rejects, for range queries.
std::set<char32_t> Rejected(const ScanRules& rules) {
  if (rules.rejected) return *rules.rejected;
  std::set<char32_t> rejected;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (rules.verdict(cp) == Verdict::kReject)
      rejected.insert(rejected.end(), cp);
  }
  return rejected;
}

Verdict Classify(const ScanRules& rules, char32_t cp) {
  if (rules.rejected) {
    return rules.rejected->count(cp) ? Verdict::kReject : Verdict::kAccept;
  }
  return rules.verdict(cp);
}

int BuildScanNode(Builder& builder, const ScanRules& rules,
                  const std::set<char32_t>& rejected, const std::string& prefix,
                  int length) {
  Template t;
  for (int b = 0; b < 256; ++b) t.entries[b] = Exit(util::kExitIllegal);
  for (int b = 0x80; b <= 0xBF; ++b) {
    std::string next = prefix + static_cast<char>(b);
    if (!ViablePrefix(next, length)) continue;
    if (static_cast<int>(next.size()) == length) {
      char32_t cp = Range(next, length).first;
      t.entries[b] = Classify(rules, cp) == Verdict::kAccept
                         ? StateRef(0)
                         : Exit(util::kExitReject);
    } else {
      bool plain = WhollyViable(next, length) && !AnyIn(rejected, next, length);
      t.entries[b] = StateRef(
          plain ? SkipNode(builder, length - static_cast<int>(next.size()))
                : BuildScanNode(builder, rules, rejected, next, length));
    }
  }
  return builder.Intern(t);
}

struct Machine {
  std::string name;
  Layout layout;
  int states = 0;
  int shift = 8;
  int max_expansion = 0;
  uint32_t high_addend = 0;
  std::vector<uint8_t> remap_entries;
  std::string remap_bytes;
  std::array<uint8_t, 256> fast_flags{};
};

Machine BuildScanMachine(const ScanRules& rules) {
  Builder builder;
  std::set<char32_t> rejected = Rejected(rules);
  int initial = rules.ascii_runs ? 4 : 1;
  // Reserve the initial states' ids; their rows are filled in afterwards.
  builder.nodes.resize(initial);
  Machine machine;
  machine.name = rules.name;
  machine.high_addend = rules.high_addend;
  for (int state = 0; state < initial; ++state) {
    Template t;
    for (int b = 0; b < 256; ++b) {
      Entry e = Exit(util::kExitIllegal);
      if (b < 0x80) {
        if (Classify(rules, b) == Verdict::kReject) {
          e = Exit(util::kExitReject);
        } else if (!rules.ascii_runs) {
          e = StateRef(0);
        } else {
          e = state == 3 ? Exit(util::kExitDoAgain) : StateRef(state + 1);
        }
      } else if (int length = SequenceLength(b)) {
        e = StateRef(BuildScanNode(builder, rules, rejected,
                                   std::string(1, static_cast<char>(b)),
                                   length));
      }
      t.entries[b] = e;
    }
    builder.nodes[state] = t;
  }
  machine.layout = Place(builder, initial, 256);
  machine.states = static_cast<int>(builder.nodes.size());
  for (int b = 0; b < 256; ++b) {
    machine.fast_flags[b] =
        b >= 0x80 || Classify(rules, b) == Verdict::kReject ? 1 : 0;
  }
  return machine;
}

// ---------------------------------------------------------------------------
// Replacing machines: shift 6; continuation states use only their bytes
// 0x80-0xBF, so rows overlap. Valid on well-formed input only.

struct ReplaceRules {
  std::string name;
  std::map<char32_t, std::string> mapping;  // code point to its new text
  std::set<char32_t> kana;                  // exit through the kana remap
  bool ascii_runs = false;
};

struct RemapTable {
  std::map<std::pair<int, std::string>, int> index;
  std::vector<uint8_t> entries;
  std::string bytes;

  int Add(int take_back, const std::string& add) {
    auto key = std::make_pair(take_back, add);
    auto it = index.find(key);
    if (it != index.end()) return it->second;
    size_t at = bytes.find(add);
    if (at == std::string::npos) {
      at = bytes.size();
      bytes += add;
    }
    if (at > 0xFFFF || take_back > 0x7F || add.size() > 0x7F) {
      Fail("remap record out of range");
    }
    int record = static_cast<int>(entries.size() / 4);
    entries.push_back(static_cast<uint8_t>(take_back));
    entries.push_back(static_cast<uint8_t>(add.size()));
    entries.push_back(static_cast<uint8_t>(at & 0xFF));
    entries.push_back(static_cast<uint8_t>(at >> 8));
    index.emplace(key, record);
    return record;
  }
};

// The exit for the last byte `b` of `source`, which becomes `target`, with
// its replacement data rows (row j at relative position b + 64 j).
void AddReplacement(Template& t, int b, const std::string& source,
                    const std::string& target, bool kana, RemapTable& remaps) {
  const int row = 64;
  size_t n = source.size();
  auto remap = [&](int code) {
    size_t common = 0;
    while (common < n && common < target.size() &&
           source[common] == target[common]) {
      ++common;
    }
    int record =
        remaps.Add(static_cast<int>(n - common), target.substr(common));
    if (record < 256) {
      t.entries[b] = Exit(code);
      t.entries[b + row] = Byte(static_cast<uint8_t>(record));
    } else {
      if (code == util::kExitRemapKana) Fail("kana remap index above 255");
      t.entries[b] = Exit(util::kExitRemap2);
      t.entries[b + row] = Byte(static_cast<uint8_t>(record & 0xFF));
      t.entries[b + 2 * row] = Byte(static_cast<uint8_t>(record >> 8));
    }
  };
  if (kana) return remap(util::kExitRemapKana);
  if (target.size() == n) {
    size_t first_difference = 0;
    while (source[first_difference] == target[first_difference]) {
      ++first_difference;
    }
    size_t k = n - first_difference;
    if (k <= 3) {
      t.entries[b] = Exit(util::kExitReplace1 + static_cast<int>(k) - 1);
      for (size_t j = 1; j <= k; ++j) {
        t.entries[b + static_cast<int>(j) * row] =
            Byte(static_cast<uint8_t>(target[n - j]));
      }
      return;
    }
  } else if (n == 2 && target.size() == 1) {
    t.entries[b] = Exit(util::kExitReplace21);
    t.entries[b + row] = Byte(static_cast<uint8_t>(target[0]));
    return;
  } else if (n == 3 && target.size() == 1) {
    t.entries[b] = Exit(util::kExitReplace31);
    t.entries[b + row] = Byte(static_cast<uint8_t>(target[0]));
    return;
  } else if (n == 3 && target.size() == 2) {
    t.entries[b] = Exit(util::kExitReplace32);
    t.entries[b + 2 * row] = Byte(static_cast<uint8_t>(target[0]));
    t.entries[b + row] = Byte(static_cast<uint8_t>(target[1]));
    return;
  }
  remap(util::kExitRemap1);
}

// A skip state for `missing` continuation bytes that change nothing.
int BuildReplaceNode(Builder& builder, const ReplaceRules& rules,
                     const std::set<char32_t>& mapped, RemapTable& remaps,
                     const std::string& prefix, int length) {
  Template t;
  for (int b = 0x80; b <= 0xBF; ++b) {
    std::string next = prefix + static_cast<char>(b);
    if (!ViablePrefix(next, length)) {
      t.entries[b] = Exit(util::kExitIllegal);
    } else if (static_cast<int>(next.size()) == length) {
      char32_t cp = Range(next, length).first;
      auto it = rules.mapping.find(cp);
      if (it == rules.mapping.end()) {
        t.entries[b] = StateRef(0);
      } else {
        AddReplacement(t, b, next, it->second, rules.kana.count(cp) > 0,
                       remaps);
      }
    } else {
      bool plain = WhollyViable(next, length) && !AnyIn(mapped, next, length);
      t.entries[b] = StateRef(
          plain
              ? SkipNode(builder, length - static_cast<int>(next.size()))
              : BuildReplaceNode(builder, rules, mapped, remaps, next, length));
    }
  }
  return builder.Intern(t);
}

Machine BuildReplaceMachine(const ReplaceRules& rules) {
  Builder builder;
  builder.shift = 6;
  std::set<char32_t> mapped = Keys(rules.mapping);
  RemapTable remaps;
  int initial = rules.ascii_runs ? 4 : 1;
  builder.nodes.resize(initial);
  for (int state = 0; state < initial; ++state) {
    Template t;
    for (int b = 0; b < 256; ++b) {
      Entry e = Exit(util::kExitIllegal);
      if (b < 0x80) {
        auto it = rules.mapping.find(b);
        if (it != rules.mapping.end()) {
          if (it->second.size() != 1) Fail("ASCII maps to more than a byte");
          e = Exit(util::kExitReplace1Start);
          t.entries[b + 256] = Byte(static_cast<uint8_t>(it->second[0]));
        } else if (!rules.ascii_runs) {
          e = StateRef(0);
        } else {
          e = state == 3 ? Exit(util::kExitDoAgain) : StateRef(state + 1);
        }
      } else if (int length = SequenceLength(b)) {
        e = StateRef(BuildReplaceNode(builder, rules, mapped, remaps,
                                      std::string(1, static_cast<char>(b)),
                                      length));
      }
      t.entries[b] = e;
    }
    builder.nodes[state] = t;
  }
  Machine machine;
  machine.name = rules.name;
  machine.shift = 6;
  machine.max_expansion = 12;
  machine.layout = Place(builder, initial, 64);
  machine.states = static_cast<int>(builder.nodes.size());
  machine.remap_entries = remaps.entries;
  machine.remap_bytes = remaps.bytes;
  for (int b = 0; b < 256; ++b) {
    machine.fast_flags[b] = b >= 0x80 || rules.mapping.count(b) ? 1 : 0;
  }
  return machine;
}

// ---------------------------------------------------------------------------
// The Unicode data.

char32_t kLastCodePoint = 0x10FFFF;

bool IsSurrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// Keeps a mapping of a character assigned by 12.1; its target must be too.
void Keep(std::map<char32_t, std::string>& mapping, char32_t cp,
          const icu::UnicodeString& target) {
  if (!AssignedBy12_1(cp)) return;
  for (int32_t i = 0; i < target.length();) {
    UChar32 c = target.char32At(i);
    if (!AssignedBy12_1(c)) Fail("a 12.1 character maps to a later one");
    i += U16_LENGTH(c);
  }
  mapping[cp] = Utf8(target);
}

using SimpleMapping = UChar32 (*)(UChar32);

std::map<char32_t, std::string> Simple(SimpleMapping map) {
  std::map<char32_t, std::string> mapping;
  for (char32_t cp = 0; cp <= kLastCodePoint; ++cp) {
    if (IsSurrogate(cp)) continue;
    UChar32 to = map(static_cast<UChar32>(cp));
    if (to != static_cast<UChar32>(cp)) {
      Keep(mapping, cp, icu::UnicodeString(to));
    }
  }
  return mapping;
}

std::map<char32_t, std::string> FullFolding() {
  std::map<char32_t, std::string> mapping;
  for (char32_t cp = 0; cp <= kLastCodePoint; ++cp) {
    if (IsSurrogate(cp)) continue;
    icu::UnicodeString source(static_cast<UChar32>(cp));
    icu::UnicodeString folded = source;
    folded.foldCase(U_FOLD_CASE_DEFAULT);
    if (folded != source) Keep(mapping, cp, folded);
  }
  return mapping;
}

const icu::Normalizer2& Nfkc() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) Fail("no NFKC data");
  return *n;
}

const icu::Normalizer2& Nfd() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) Fail("no NFD data");
  return *n;
}

// The one-level compatibility decomposition (a fullwidth or halfwidth form's
// normal-width character).
icu::UnicodeString WidthDecomposition(char32_t cp) {
  icu::UnicodeString d;
  if (!Nfkc().getRawDecomposition(static_cast<UChar32>(cp), d)) {
    Fail("no decomposition for a width form");
  }
  return d;
}

void AddRange(std::map<char32_t, std::string>& mapping, char32_t first,
              char32_t last, bool lower) {
  for (char32_t cp = first; cp <= last; ++cp) {
    icu::UnicodeString d = WidthDecomposition(cp);
    if (lower) d.toLower();
    Keep(mapping, cp, d);
  }
}

void AddFullwidthAlphanumerics(std::map<char32_t, std::string>& mapping,
                               bool lower) {
  AddRange(mapping, 0xFF10, 0xFF19, lower);
  AddRange(mapping, 0xFF21, 0xFF3A, lower);
  AddRange(mapping, 0xFF41, 0xFF5A, lower);
}

bool Voiceable(char32_t cp) {
  return cp == 0xFF73 || (cp >= 0xFF76 && cp <= 0xFF84) ||
         (cp >= 0xFF8A && cp <= 0xFF8E);
}

std::map<char32_t, std::string> HalfwidthKana() {
  // Each halfwidth form by the fullwidth character it stands for.
  std::map<UChar32, char32_t> halfwidth;
  for (char32_t cp = 0xFF61; cp <= 0xFF9F; ++cp) {
    halfwidth[WidthDecomposition(cp).char32At(0)] = cp;
  }
  // The spacing sound marks take the halfwidth marks of the combining ones,
  // and the white corner brackets the only halfwidth corner brackets.
  halfwidth[0x309B] = 0xFF9E;
  halfwidth[0x309C] = 0xFF9F;
  halfwidth[0x300E] = 0xFF62;
  halfwidth[0x300F] = 0xFF63;
  std::vector<std::pair<char32_t, char32_t>> ranges = {
      {0x3001, 0x3002}, {0x300C, 0x300F}, {0x3099, 0x309C}, {0x30A1, 0x30ED},
      {0x30EF, 0x30EF}, {0x30F2, 0x30F4}, {0x30F7, 0x30F7}, {0x30FA, 0x30FC}};
  std::map<char32_t, std::string> mapping;
  for (auto [first, last] : ranges) {
    for (char32_t cp = first; cp <= last; ++cp) {
      icu::UnicodeString parts(static_cast<UChar32>(cp));
      Nfd().getDecomposition(static_cast<UChar32>(cp), parts);
      icu::UnicodeString target;
      for (int32_t i = 0; i < parts.length();
           i += U16_LENGTH(parts.char32At(i))) {
        auto it = halfwidth.find(parts.char32At(i));
        if (it == halfwidth.end()) Fail("a kana without a halfwidth form");
        target.append(static_cast<UChar32>(it->second));
      }
      Keep(mapping, cp, target);
    }
  }
  return mapping;
}

Verdict Structural(char32_t cp) {
  return IsSurrogate(cp) ? Verdict::kReject : Verdict::kAccept;
}

Verdict Interchange(char32_t cp) {
  bool bad = cp <= 0x08 || cp == 0x0B || (cp >= 0x0E && cp <= 0x1F) ||
             (cp >= 0x7F && cp <= 0x9F) || IsSurrogate(cp) ||
             (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE;
  return bad ? Verdict::kReject : Verdict::kAccept;
}

// ---------------------------------------------------------------------------
// Output.

void WriteBytes(std::ostream& out, const std::string& name,
                const std::vector<int>& values) {
  out << "constexpr uint8_t " << name << "[] = {";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i % 16 == 0) out << "\n   ";
    out << ' ' << values[i] << ',';
  }
  out << "\n};\n";
}

void WriteMachine(std::ostream& out, const Machine& m) {
  std::vector<int> table = m.layout.table;
  for (int& v : table) {
    if (v < 0) v = util::kExitIllegal;
  }
  // A row read from any state with any byte stays inside the table.
  size_t minimum = 256;
  size_t last_offset = 0;
  for (int offset : m.layout.offset) {
    last_offset = std::max(last_offset, static_cast<size_t>(offset));
  }
  if (table.size() < last_offset + minimum) {
    table.resize(last_offset + minimum, util::kExitIllegal);
  }
  std::string prefix = "k" + m.name;
  out << "\n// " << m.name << ": " << m.states << " states, initial region "
      << m.layout.initial_region << ", " << table.size() << " entries, "
      << m.remap_entries.size() / 4 << " remap records, "
      << m.remap_bytes.size() << " remap bytes.\n";
  WriteBytes(out, prefix + "Entries", table);
  std::vector<int> remap(m.remap_entries.begin(), m.remap_entries.end());
  if (remap.empty()) remap.push_back(0);
  WriteBytes(out, prefix + "RemapEntries", remap);
  std::vector<int> bytes(m.remap_bytes.begin(), m.remap_bytes.end());
  for (int& b : bytes) b &= 0xFF;
  if (bytes.empty()) bytes.push_back(0);
  WriteBytes(out, prefix + "RemapBytes", bytes);
  WriteBytes(out, prefix + "FastFlags",
             std::vector<int>(m.fast_flags.begin(), m.fast_flags.end()));
  std::printf(
      "%-36s shift %d, %3d states, initial region %5d, %6zu entries, "
      "%4zu remaps\n",
      m.name.c_str(), m.shift, m.states, m.layout.initial_region, table.size(),
      m.remap_entries.size() / 4);
  out << "}  // namespace\n\nconst Utf8StateMachine kUtf8" << m.name
      << "Machine = {\n    0, " << m.layout.initial_region << ", "
      << table.size() << ", " << m.max_expansion << ", " << m.shift
      << ", 1, 0x20202020u, " << m.high_addend << "u,\n    " << prefix
      << "Entries, " << prefix << "RemapEntries, " << prefix
      << "RemapBytes,\n    " << prefix << "FastFlags};\n\nnamespace {\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) Fail("usage: make_utf8_tables <output.cc>");

  std::map<char32_t, std::string> lower = Simple(u_tolower);
  std::map<char32_t, std::string> lower_fullwidth = lower;
  AddFullwidthAlphanumerics(lower_fullwidth, /*lower=*/true);
  std::map<char32_t, std::string> lower_kana = lower_fullwidth;
  std::set<char32_t> kana;
  for (char32_t cp = 0xFF65; cp <= 0xFF9F; ++cp) {
    Keep(lower_kana, cp, WidthDecomposition(cp));
    if (Voiceable(cp)) kana.insert(cp);
  }
  std::map<char32_t, std::string> width;
  AddRange(width, 0x3000, 0x3000, false);
  AddRange(width, 0xFF01, 0xFF60, false);
  AddRange(width, 0xFFE0, 0xFFE6, false);
  std::map<char32_t, std::string> fullwidth_alphanumerics;
  AddFullwidthAlphanumerics(fullwidth_alphanumerics, /*lower=*/false);
  std::map<char32_t, std::string> halfwidth_kana = HalfwidthKana();
  std::set<char32_t> width_keys = Keys(width);
  std::set<char32_t> alphanumeric_keys = Keys(fullwidth_alphanumerics);
  std::set<char32_t> kana_keys = Keys(halfwidth_kana);

  std::vector<Machine> machines;
  machines.push_back(BuildScanMachine({"Structural", Structural}));
  machines.push_back(BuildScanMachine(
      {"Interchange", Interchange, nullptr, true, 0x01010101u}));
  machines.push_back(BuildReplaceMachine({"Fold", FullFolding(), {}, true}));
  machines.push_back(BuildReplaceMachine({"Lower", lower, {}, true}));
  machines.push_back(
      BuildReplaceMachine({"LowerFullwidth", lower_fullwidth, {}, true}));
  machines.push_back(
      BuildReplaceMachine({"LowerFullwidthKana", lower_kana, kana, true}));
  machines.push_back(
      BuildReplaceMachine({"Title", Simple(u_totitle), {}, false}));
  machines.push_back(
      BuildReplaceMachine({"Upper", Simple(u_toupper), {}, false}));
  machines.push_back(BuildReplaceMachine({"Width", width, {}, true}));
  machines.push_back(BuildReplaceMachine(
      {"FullwidthAlphanumerics", fullwidth_alphanumerics, {}, true}));
  machines.push_back(
      BuildReplaceMachine({"HalfwidthKana", halfwidth_kana, {}, true}));
  machines.push_back(BuildScanMachine({"WidthDetect", nullptr, &width_keys}));
  machines.push_back(BuildScanMachine(
      {"FullwidthAlphanumericsDetect", nullptr, &alphanumeric_keys}));
  machines.push_back(
      BuildScanMachine({"HalfwidthKanaDetect", nullptr, &kana_keys}));

  std::ostringstream out;
  out << "// Generated by make_utf8_tables from ICU " << U_ICU_VERSION
      << " (Unicode " << U_UNICODE_VERSION
      << "), keeping characters of Unicode 12.1. Do not edit.\n\n"
      << "#include \"util/utf8/internal/utf8_state_machine.h\"\n\n"
      << "namespace util {\nnamespace {\n";
  for (const Machine& m : machines) WriteMachine(out, m);
  out << "}  // namespace\n}  // namespace util\n";
  std::ofstream file(argv[1]);
  file << out.str();
  if (!file) Fail("cannot write the output");
  return 0;
}
