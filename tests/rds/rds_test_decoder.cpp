/*
 * Decodes groups of four 26-bit blocks into plain fields, so that tests can compare what was sent.
 * Feed checks the offset of every block first and returns false without changing anything if one
 * is wrong. Otherwise it stores the fields of that group type in the decoder, where texts build up
 * over many calls. Open data groups are understood only after a 3A group has announced which
 * application uses their type.
 */
#include "tests/rds/rds_test_decoder.h"

namespace brelvox::test {

namespace {

// Remainder of the 26-bit block polynomial modulo
// g(x) = x^10 + x^8 + x^7 + x^5 + x^4 + x^3 + 1, by long division bit by bit.
uint32_t Syndrome(uint32_t block) {
  const uint32_t g = (1u << 10) | (1u << 8) | (1u << 7) | (1u << 5) | (1u << 4) | (1u << 3) | 1u;
  uint32_t reg = 0;
  for (int bit = 25; bit >= 0; --bit) {
    reg = (reg << 1) | ((block >> bit) & 1u);
    // Subtracting g clears bit 10, so the register holds a remainder of at most ten bits after
    // each step.
    if (reg & (1u << 10)) reg ^= g;
  }
  return reg;
}

// Stops at the limit, at the first character not received or at a carriage return. A mask of all
// ones skips the received check, which also keeps the shift below 64 for texts longer than the
// mask.
std::string UpTo(const std::string& text, uint64_t received, size_t limit) {
  std::string out;
  for (size_t i = 0; i < limit && i < text.size(); ++i) {
    if (received != ~0ull && !((received >> i) & 1u)) break;
    if (text[i] == '\r') break;
    out += text[i];
  }
  return out;
}

RdsTag Tag(int type, int start, int length) { return RdsTag{type, start, length}; }

}  // namespace

RdsOffset RdsBlockOffset(uint32_t block) {
  // A block's checkword has the offset word added, and a valid codeword leaves remainder 0. The
  // remainder is therefore the offset word itself, and the cases list those words.
  switch (Syndrome(block & 0x3FFFFFFu)) {
    case 0x0FC: return RdsOffset::kA;
    case 0x198: return RdsOffset::kB;
    case 0x168: return RdsOffset::kC;
    case 0x350: return RdsOffset::kCPrime;
    case 0x1B4: return RdsOffset::kD;
    default: return RdsOffset::kNone;
  }
}

std::string RdsTestDecoder::RadioText() const { return UpTo(rt, rtReceived, rtVersionB ? 32 : 64); }
std::string RdsTestDecoder::LongPs() const { return UpTo(lps, ~0ull, 32); }
std::string RdsTestDecoder::EnhancedText() const { return UpTo(ert, ~0ull, 128); }

bool RdsTestDecoder::Feed(const uint32_t (&blocks)[4]) {
  // Block B is read before it is checked because its version bit decides whether the third block
  // must have offset C or C'. The shift drops the ten check bits.
  const uint16_t b = static_cast<uint16_t>(blocks[1] >> 10);
  const bool versionB = (b >> 11) & 1u;
  if (RdsBlockOffset(blocks[0]) != RdsOffset::kA || RdsBlockOffset(blocks[1]) != RdsOffset::kB ||
      RdsBlockOffset(blocks[2]) != (versionB ? RdsOffset::kCPrime : RdsOffset::kC) ||
      RdsBlockOffset(blocks[3]) != RdsOffset::kD)
    return false;
  for (int i = 0; i < 4; ++i) words[i] = static_cast<uint16_t>(blocks[i] >> 10);
  const uint16_t c = words[2], d = words[3];
  pi = words[0];
  // Type times two plus version, so 13A is 26. This is also the key of the oda map.
  typeCode = b >> 11;
  tp = (b >> 10) & 1u;
  pty = (b >> 5) & 0x1F;
  const int type = b >> 12;

  switch (type) {
    case 0: {
      const int address = b & 3;
      ta = (b >> 4) & 1u;
      ms = (b >> 3) & 1u;
      // Address 0 carries the highest DI bit and address 3 the lowest, so the full value needs all
      // four addresses.
      const int bit = 3 - address;
      di = (di & ~(1 << bit)) | (((b >> 2) & 1) << bit);
      ps[2 * address] = static_cast<char>(d >> 8);
      ps[2 * address + 1] = static_cast<char>(d & 0xFF);
      if (!versionB) {
        afCodes.push_back(static_cast<uint8_t>(c >> 8));
        afCodes.push_back(static_cast<uint8_t>(c & 0xFF));
      }
      break;
    }
    case 1:
      // Only variant 0 of group 1A carries the ECC.
      if (!versionB && ((c >> 12) & 7) == 0) ecc = c & 0xFF;
      break;
    case 2: {
      const int ab = (b >> 4) & 1;
      // A flipped A/B flag or a change of version starts a new text, so characters of the old one
      // must not remain.
      if (ab != rtAb || rtVersionB != versionB) {
        rt.assign(64, '\0');
        rtReceived = 0;
      }
      rtAb = ab;
      rtVersionB = versionB;
      const int address = b & 0xF;
      const uint16_t pairs[2] = {c, d};
      const int count = versionB ? 1 : 2;
      const int at = versionB ? 2 * address : 4 * address;
      for (int p = 0; p < count; ++p) {
        const uint16_t pair = versionB ? d : pairs[p];
        rt[at + 2 * p] = static_cast<char>(pair >> 8);
        rt[at + 2 * p + 1] = static_cast<char>(pair & 0xFF);
        // Marks both characters of the pair. In a 2A group with address 3, block C sets bits 12
        // and 13 and block D bits 14 and 15.
        rtReceived |= 3ull << (at + 2 * p);
      }
      break;
    }
    case 3:
      // Keyed by the announced group type, with the application ID from block D first and the
      // message bits from block C second.
      if (!versionB) oda[b & 0x1F] = {d, c};
      break;
    case 4:
      if (!versionB) {
        ++clockGroups;
        // The 17-bit day number is split over two blocks: two high bits in B and fifteen in C. The
        // hour continues from the last bit of C into D.
        ct.mjd = ((b & 3) << 15) | (c >> 1);
        ct.hour = ((c & 1) << 4) | (d >> 12);
        ct.minute = (d >> 6) & 0x3F;
        ct.offsetCode = d & 0x3F;
      }
      break;
    case 15:
      if (!versionB) {
        const int address = b & 7;
        lps[4 * address] = static_cast<char>(c >> 8);
        lps[4 * address + 1] = static_cast<char>(c & 0xFF);
        lps[4 * address + 2] = static_cast<char>(d >> 8);
        lps[4 * address + 3] = static_cast<char>(d & 0xFF);
      }
      break;
    default: {
      const auto app = oda.find(typeCode);
      // An unannounced type is skipped, yet the group still counts as well received and Feed
      // returns true.
      if (app == oda.end()) break;
      const uint16_t aid = app->second.first;
      if (aid == 0x6552 && !versionB) {
        // Five address bits with four bytes each cover the 128 bytes of the text.
        const int address = b & 0x1F;
        ert[4 * address] = static_cast<char>(c >> 8);
        ert[4 * address + 1] = static_cast<char>(c & 0xFF);
        ert[4 * address + 2] = static_cast<char>(d >> 8);
        ert[4 * address + 3] = static_cast<char>(d & 0xFF);
      } else if (aid == 0x4BD7 || aid == 0x4BD8) {
        TagGroup group;
        group.toggle = (b >> 4) & 1u;
        group.running = (b >> 3) & 1u;
        // The type of the first tag spans blocks B and C, and that of the second spans C and D.
        // The second length has five bits where the first has six, so it ends at 31.
        group.tag1 = Tag(((b & 7) << 3) | (c >> 13), (c >> 7) & 0x3F, (c >> 1) & 0x3F);
        group.tag2 = Tag(((c & 1) << 5) | (d >> 11), (d >> 5) & 0x3F, d & 0x1F);
        if (aid == 0x4BD7) {
          rtPlus = group;
          ++rtPlusGroups;
        } else {
          ertPlus = group;
          ++ertPlusGroups;
        }
      }
      break;
    }
  }
  return true;
}

}  // namespace brelvox::test
