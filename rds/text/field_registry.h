// The process-wide dictionary of metadata fields: one per RT+ content type,
// found by its two-digit code, its RT+ class name, its field name or its ID3
// frame, in any ASCII case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brelvox {

class CMetadataFieldRegistry {
 public:
  // Fills the registry from the RT+ content type table, once per process;
  // later calls change nothing. The first step of StaticInitializeRdsTables.
  static bool Build();

  // The content type code named by the text (ASCII case folded), or -1. Before
  // Build every name gives -1.
  static int32_t FindId(std::string_view name);
  // The RT+ class name and the ID3 frame of a code; empty for a code without a row.
  static std::string ClassName(int32_t code);
  static std::string Id3Frame(int32_t code);
  // The number of names that lead to a code.
  static size_t KeyCount();
};

}  // namespace brelvox
