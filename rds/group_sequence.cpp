/*
 * Registers the group kinds by code and turns the RDS switches into a cyclic send order with
 * fallback lists. FillRdsGroupKindMap has to run first, because lookups find nothing until it has.
 * RdsBuildGroupSequence works on constants alone and does not need the map.
 */
#include "rds/group_sequence.h"

#include <atomic>
#include <mutex>

#include "core/log.h"

namespace brelvox {

namespace {

// Kind codes the sequence uses.
constexpr int32_t k0A = 0, k0B = 1, k1A = 2, k2A = 4, k15A = 30;
// Plain group types are coded type * 2 + version, so 15A is 30 and the ODA kinds start above 31.
// They index the fallback array and must stay below kRdsGroupKindCount.
constexpr int32_t kAidRtPlus = 32, kRtPlus = 33, kAidErt = 34, kErt = 35, kAidErtPlus = 36, kErtPlus = 37;

struct KindMap {
  std::once_flag once;
  std::atomic<bool> built{false};
  std::array<const RdsGroupKind*, kRdsGroupKindCount> kinds{};
};

KindMap& Kinds() {
  static KindMap map;
  return map;
}

}  // namespace

bool FillRdsGroupKindMap() {
  KindMap& map = Kinds();
  std::call_once(map.once, [&map] {
    // The map keeps pointers into the table's rows, so the rows must outlive it.
    for (const RdsGroupKind& kind : RdsGroupKindTable())
      if (kind.index >= 0 && kind.index < kRdsGroupKindCount) map.kinds[kind.index] = &kind;
    // Stored last: a reader that sees true through its acquire load also sees every pointer
    // written above.
    map.built.store(true, std::memory_order_release);
  });
  return true;
}

const RdsGroupKind* FindRdsGroupKind(int32_t code) {
  const KindMap& map = Kinds();
  if (code < 0 || code >= kRdsGroupKindCount || !map.built.load(std::memory_order_acquire)) return nullptr;
  return map.kinds[code];
}

int32_t RdsOdaGroupType(int32_t code) {
  const RdsGroupKind* kind = FindRdsGroupKind(code);
  return kind != nullptr && kind->is_oda ? kind->carrier : -1;
}

RdsGroupSequence RdsBuildGroupSequence(const RdsGroupSwitches& switches) {
  // Ten slots either way: five 0A and five 2A, or with LPS three 0A, four 2A and three 15A.
  const std::vector<int32_t> base = switches.lps_on
                                        ? std::vector<int32_t>{k0A, k2A, k15A, k0A, k2A, k15A, k2A, k15A, k0A, k2A}
                                        : std::vector<int32_t>{k0A, k2A, k2A, k0A, k2A, k0A, k2A, k0A, k0A, k2A};
  RdsGroupSequence result;
  std::vector<int32_t>& sequence = result.sequence;
  const auto append_base = [&] { sequence.insert(sequence.end(), base.begin(), base.end()); };
  if (switches.rtplus_on) {
    append_base();
    sequence.push_back(kAidRtPlus);
    sequence.push_back(kRtPlus);
    // With the first pass this makes five RT+ groups per announcement, 5 * 10 + 1 + 5 = 56 entries
    // before ECC.
    for (int i = 0; i < 4; ++i) {
      append_base();
      sequence.push_back(kRtPlus);
    }
    if (switches.ecc_on) sequence.push_back(k1A);
  } else if (switches.ecc_on) {
    for (int i = 0; i < 5; ++i) append_base();
    sequence.push_back(k1A);
  } else {
    append_base();
  }
  if (switches.ert_on) {
    sequence.push_back(kAidErt);
    for (int32_t& kind : sequence) {
      if (kind == kAidRtPlus) kind = kAidErtPlus;
      else if (kind == kRtPlus) kind = kErtPlus;
      else if (kind == k2A) kind = kErt;
    }
  }
  if (!switches.oda_list_empty) BVX_LOG(kError) << "RDS: ODA not handled yet in group sequence";

  auto& fallbacks = result.fallbacks;
  fallbacks[k0A] = {k0B};
  fallbacks[k2A] = {k0B};
  fallbacks[k15A] = {k0A};
  fallbacks[kRtPlus] = {k2A};
  fallbacks[kErt] = {k2A};
  fallbacks[kErtPlus] = {kErt};
  fallbacks[k1A] = {kErt};
  // Starts at 2 so that 0A and 0B never list themselves; eRT+ ends up with eRT, 0A, 0B.
  for (int32_t kind = 2; kind < kRdsGroupKindCount; ++kind) {
    fallbacks[kind].push_back(k0A);
    fallbacks[kind].push_back(k0B);
  }
  return result;
}

}  // namespace brelvox
