#ifndef ORVIK_BASE_BUILD_INFO_H_
#define ORVIK_BASE_BUILD_INFO_H_

// How this module was built: filled in by the build, read by the start-up
// report and the version text.

#include <cstdint>

#include "absl/strings/string_view.h"

namespace base {

// Fixed-size slots; a text is the bytes before the first zero.
struct BuildData {
  char user_host_client[512];
  char tool[512];
  char id[512];
  char client_root[512];
  char host[512];
  char output_path[512];
  char label[512];
  char source_tree_marker[512];
  char time_text[512];
  char depot_path[512];
  char client_description[1024];
  char target_label[512];
  char target_cpu[512];
  char lto_type[32];
  char fdo_type[32];
  int64_t changelist;
  char changelist_text[32];
  int64_t baseline_changelist;
  int32_t auxiliary_number;
  char auxiliary_number_text[32];
  int32_t client_state;  // 1 mint, 0 modified, else unknown
  int64_t timestamp;
  int32_t verifiable;
  int32_t second_build_flag;
  char timestamp_text[32];
  char baseline_changelist_text[32];
  char spare_number_text[2][32];
  char date_text[32];
  char user[512];
};

// The record of this build.
extern const BuildData kBuildData;

enum class BuildClientState { kMint = 0, kModified = 1, kUnknown = 2 };

// Accessors over a record (the build's own by default).
class BuildInfo {
 public:
  explicit BuildInfo(const BuildData& data = kBuildData) : data_(data) {}

  absl::string_view BuildUserHostClient() const;
  absl::string_view BuildTool() const;
  absl::string_view BuildId() const;
  absl::string_view ClientRoot() const;
  absl::string_view BuildHost() const;
  absl::string_view OutputPath() const;
  absl::string_view BuildLabel() const;
  absl::string_view SourceTreeMarker() const;
  absl::string_view BuildTimeText() const;
  absl::string_view DepotPath() const;
  absl::string_view ClientDescription() const;
  absl::string_view TargetLabel() const;
  absl::string_view TargetCpu() const;
  absl::string_view LtoType() const;
  absl::string_view FdoType() const;
  // "<unknown>" for changelist 0, empty for -1.
  absl::string_view Changelist() const;
  absl::string_view AuxiliaryNumberText() const;
  // The low 32 bits when positive, else -1.
  int32_t ChangelistAsInt() const;
  int32_t BaselineChangelistAsInt() const;
  int32_t AuxiliaryNumber() const;
  BuildClientState ClientState() const;
  absl::string_view ClientStateText() const;
  int64_t BuildTimestamp() const;
  bool Verifiable() const;
  bool SecondBuildFlag() const;

 private:
  const BuildData& data_;
};

}  // namespace base

#endif  // ORVIK_BASE_BUILD_INFO_H_
