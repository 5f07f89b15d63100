#pragma once

// Decoding of PostgreSQL's text output format into result values. The adapter asks for
// results in text format because only that format carries every type, including the rare
// ones this program does not know, which then arrive as the server prints them.

#include <libpq-fe.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "db/value.h"

namespace veltrano::db::pg {

// Type OIDs of the built-in types the adapter decodes (fixed by PostgreSQL's catalogue).
inline constexpr Oid kBoolOid = 16;
inline constexpr Oid kByteaOid = 17;
inline constexpr Oid kNameOid = 19;
inline constexpr Oid kInt8Oid = 20;
inline constexpr Oid kInt2Oid = 21;
inline constexpr Oid kInt4Oid = 23;
inline constexpr Oid kTextOid = 25;
inline constexpr Oid kJsonOid = 114;
inline constexpr Oid kFloat4Oid = 700;
inline constexpr Oid kFloat8Oid = 701;
inline constexpr Oid kBpcharOid = 1042;
inline constexpr Oid kVarcharOid = 1043;
inline constexpr Oid kDateOid = 1082;
inline constexpr Oid kTimestampOid = 1114;
inline constexpr Oid kTimestamptzOid = 1184;
inline constexpr Oid kNumericOid = 1700;
inline constexpr Oid kUuidOid = 2950;
inline constexpr Oid kJsonbOid = 3802;

// The element type of an array type the adapter decodes element by element, or 0.
Oid ArrayElementOid(Oid array_oid);

// Decodes one non-null value of the given type from its text form. Payloads are copied into
// the arena. Types without a decoding of their own, and date-time texts that are not in the
// ISO form (infinity, or a server whose DateStyle is not ISO), become text. Returns false,
// with a reason in error, only for a value that the server could not have sent for that type.
bool DecodeText(Oid oid, std::string_view text, Arena& arena, Value& out, std::string& error);

}  // namespace veltrano::db::pg
