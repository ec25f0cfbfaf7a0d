// The apt.dat row codes and lighting codes this program reads, by name, and
// the few rules that read a code off a row.
//
// A row code is the row's first token, read as X-Plane reads its rows: blanks
// before it are skipped and any blank (space, tab, vertical tab, form feed,
// carriage return) ends it, so "1\t0 0 0 KTAB" and " 1 0 0 0 KSPC" are
// airport headers. It counts only when written exactly as the decimal number
// (no sign, no leading zero), so "0120" or "120.0" is no linear feature.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ftg {

namespace rowcode {
constexpr int32_t kLandAirport = 1;       // airport header
constexpr int32_t kSeaplaneBase = 16;     // seaplane base header
constexpr int32_t kHeliport = 17;         // heliport header
constexpr int32_t kEndOfFile = 99;        // end of the airport list
constexpr int32_t kNode = 111;            // plain node
constexpr int32_t kBezierNode = 112;      // node with a bezier control point
constexpr int32_t kLoopNode = 113;        // plain node that closes the loop
constexpr int32_t kBezierLoopNode = 114;  // bezier node that closes the loop
constexpr int32_t kEndNode = 115;         // plain node that ends the line
constexpr int32_t kBezierEndNode = 116;   // bezier node that ends the line
constexpr int32_t kLinearFeature = 120;   // linear feature header
constexpr int32_t kMetadata = 1302;       // airport metadata ("icao_code" and others)
constexpr int32_t kNone = -1;             // a first token that is no row code
}  // namespace rowcode

// Attribute codes of node rows: 1 to 99 painted lines, 100 to 199 lights.
namespace lightcode {
constexpr int32_t kFirst = 100;                     // lowest lighting code
constexpr int32_t kLast = 199;                      // highest lighting code
constexpr int32_t kTaxiwayCentre = 101;             // green centre line lights
constexpr int32_t kTaxiwayEdge = 102;               // blue edge lights (always left in place)
constexpr int32_t kHoldShort = 103;                 // amber hold-short lights
constexpr int32_t kHoldShortPulsing = 104;          // pulsing amber hold-short lights
constexpr int32_t kTaxiwayCentreAlternating = 105;  // amber and green centre line lights
}  // namespace lightcode

// The value of a code written exactly as a decimal number of up to nine
// digits, otherwise rowcode::kNone.
constexpr int32_t codeOf(std::string_view text) {
  if (text.empty() || text.size() > 9 || (text[0] == '0' && text.size() > 1)) return rowcode::kNone;
  int32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return rowcode::kNone;
    v = v * 10 + (c - '0');
  }
  return v;
}

// The blanks between the tokens of a row (and the newline, which never is
// inside one).
constexpr bool isRowBlank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

// The row's code: its first token as codeOf reads it. The one reader of a
// row's code for the rewrite, the block reader and the taken-lights view.
constexpr int32_t rowCode(std::string_view row) {
  size_t i = 0;
  while (i < row.size() && isRowBlank(row[i])) ++i;
  size_t j = i;
  while (j < row.size() && !isRowBlank(row[j])) ++j;
  return codeOf(row.substr(i, j - i));
}
static_assert(rowCode("1\t0 0 0 KTAB") == rowcode::kLandAirport && rowCode(" 99") == rowcode::kEndOfFile,
              "tabs and leading blanks");

// No apt.dat row comes near this length: a longer line (its "\n" not
// counted) marks a file that is not an apt.dat at all, and is never held.
constexpr size_t kMaxRowBytes = size_t(1) << 20;

// The metadata code as text: a row whose first characters are these counts
// as a metadata row for the airport identifier (see ftg::blockIcao).
constexpr std::string_view kMetadataText = "1302";
static_assert(codeOf(kMetadataText) == rowcode::kMetadata, "the text of the metadata code");

constexpr bool isBlockHeader(int32_t code) {
  return code == rowcode::kLandAirport || code == rowcode::kSeaplaneBase || code == rowcode::kHeliport;
}
constexpr bool isNode(int32_t code) { return code >= rowcode::kNode && code <= rowcode::kBezierEndNode; }
constexpr bool isBezierNode(int32_t code) {
  return code == rowcode::kBezierNode || code == rowcode::kBezierLoopNode || code == rowcode::kBezierEndNode;
}
// 113 to 116: the node ends its chain, by closing the loop or by ending the line.
constexpr bool isChainEnd(int32_t code) { return code >= rowcode::kLoopNode && code <= rowcode::kBezierEndNode; }
constexpr bool closesLoop(int32_t code) { return code == rowcode::kLoopNode || code == rowcode::kBezierLoopNode; }
// The lighting codes a pass takes out: 101, 103, 104 and 105 (never 102).
constexpr bool isTakenLight(int32_t code) {
  return code == lightcode::kTaxiwayCentre || code == lightcode::kHoldShort || code == lightcode::kHoldShortPulsing ||
         code == lightcode::kTaxiwayCentreAlternating;
}

}  // namespace ftg
