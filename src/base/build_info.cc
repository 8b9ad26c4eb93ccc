/*
 * Reads the fixed-size build record held in data_: text slots are returned up to their first NUL
 * or their full width, and numeric fields are mapped to sentinels. For the changelist and
 * auxiliary number, 0 reads as "<unknown>", -1 as an empty string, and any other value returns the
 * matching text slot. The integer accessors return -1 for values that are not positive.
 */
#include "base/build_info.h"

#include <cstring>

namespace base {
namespace {

template <size_t N>
absl::string_view Text(const char (&slot)[N]) {
  return absl::string_view(slot, strnlen(slot, N));
}

int32_t PositiveOrMinusOne(int64_t value) {
  // Keeps only the low 32 bits of a positive value, so 4294967301 yields 5; zero and negatives
  // yield -1.
  return value > 0 ? static_cast<int32_t>(value & 0xFFFFFFFF) : -1;
}

}  // namespace

absl::string_view BuildInfo::BuildUserHostClient() const {
  return Text(data_.user_host_client);
}
absl::string_view BuildInfo::BuildTool() const { return Text(data_.tool); }
absl::string_view BuildInfo::BuildId() const { return Text(data_.id); }
absl::string_view BuildInfo::ClientRoot() const {
  return Text(data_.client_root);
}
absl::string_view BuildInfo::BuildHost() const { return Text(data_.host); }
absl::string_view BuildInfo::OutputPath() const {
  return Text(data_.output_path);
}
absl::string_view BuildInfo::BuildLabel() const { return Text(data_.label); }
absl::string_view BuildInfo::SourceTreeMarker() const {
  return Text(data_.source_tree_marker);
}
absl::string_view BuildInfo::BuildTimeText() const {
  return Text(data_.time_text);
}
absl::string_view BuildInfo::DepotPath() const {
  return Text(data_.depot_path);
}
absl::string_view BuildInfo::ClientDescription() const {
  return Text(data_.client_description);
}
absl::string_view BuildInfo::TargetLabel() const {
  return Text(data_.target_label);
}
absl::string_view BuildInfo::TargetCpu() const {
  return Text(data_.target_cpu);
}
absl::string_view BuildInfo::LtoType() const { return Text(data_.lto_type); }
absl::string_view BuildInfo::FdoType() const { return Text(data_.fdo_type); }

absl::string_view BuildInfo::Changelist() const {
  // The text slot is read only when the number is neither sentinel; AuxiliaryNumberText follows
  // the same mapping.
  if (data_.changelist == 0) return "<unknown>";
  if (data_.changelist == -1) return "";
  return Text(data_.changelist_text);
}

absl::string_view BuildInfo::AuxiliaryNumberText() const {
  if (data_.auxiliary_number == 0) return "<unknown>";
  if (data_.auxiliary_number == -1) return "";
  return Text(data_.auxiliary_number_text);
}

int32_t BuildInfo::ChangelistAsInt() const {
  return PositiveOrMinusOne(data_.changelist);
}

int32_t BuildInfo::BaselineChangelistAsInt() const {
  return PositiveOrMinusOne(data_.baseline_changelist);
}

// Unlike the changelist accessors, no masking is applied; the value is returned as stored when
// positive.
int32_t BuildInfo::AuxiliaryNumber() const {
  return data_.auxiliary_number > 0 ? data_.auxiliary_number : -1;
}

BuildClientState BuildInfo::ClientState() const {
  // 1 is mint, 0 is modified and anything else unknown; ClientStateText uses the same mapping and
  // must stay in step with this one.
  switch (data_.client_state) {
    case 1:
      return BuildClientState::kMint;
    case 0:
      return BuildClientState::kModified;
    default:
      return BuildClientState::kUnknown;
  }
}

absl::string_view BuildInfo::ClientStateText() const {
  switch (data_.client_state) {
    case 1:
      return "mint";
    case 0:
      return "modified";
    default:
      return "unknown";
  }
}

int64_t BuildInfo::BuildTimestamp() const { return data_.timestamp; }
// Any non-zero stored value reads as true, here and in SecondBuildFlag.
bool BuildInfo::Verifiable() const { return data_.verifiable != 0; }
bool BuildInfo::SecondBuildFlag() const { return data_.second_build_flag != 0; }

}  // namespace base
