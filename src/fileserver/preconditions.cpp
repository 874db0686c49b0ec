/*
 * Decides whether a request goes ahead, and with which Range, or is answered by 304 or 412. Each
 * condition function reduces one field to absent, holds or fails, and evaluatePreconditions
 * combines them, a date condition counting only when its tag counterpart is absent. Fields and
 * results are string views, so the text behind them must outlive them.
 */
#include "fileserver/preconditions.hpp"

#include "http/ascii.hpp"
#include "http/http_date.hpp"

namespace pier::fileserver {

namespace {

bool isGetOrHead(std::string_view method) { return method == "GET" || method == "HEAD"; }

}  // namespace

ConditionalFields conditionalFieldsOf(const http::Request& request) {
  using http::FieldName;
  const http::HeaderFields& h = request.header;
  return {request.method,
          h.get(FieldName::ifMatch),
          h.get(FieldName::ifUnmodifiedSince),
          h.get(FieldName::ifNoneMatch),
          h.get(FieldName::ifModifiedSince),
          h.get(FieldName::ifRange),
          h.get(FieldName::range)};
}

EntityTagScan scanEntityTag(std::string_view text) {
  text = http::trimSpaceAndLineEnds(text);
  // The opening quote is due at index 0, or at 2 after "W/". As start never exceeds the size, the
  // subtraction below cannot wrap. For W/"x", "y" the tag is W/"x" and the rest begins at the
  // comma.
  std::size_t start = text.starts_with("W/") ? 2 : 0;
  if (text.size() - start < 2 || text[start] != '"') return {};
  for (std::size_t i = start + 1; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') return {text.substr(0, i + 1), text.substr(i + 1)};
    // A space, a control byte or DEL inside the quotes makes the tag unreadable; bytes from 0x80
    // up are accepted.
    if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return {};
  }
  return {};
}

// A weak tag begins with W, so it fails even against itself. The emptiness test must come before
// a[0].
bool strongEntityTagMatch(std::string_view a, std::string_view b) { return a == b && !a.empty() && a[0] == '"'; }

// W/"1" and "1" match here.
bool weakEntityTagMatch(std::string_view a, std::string_view b) {
  if (a.starts_with("W/")) a.remove_prefix(2);
  if (b.starts_with("W/")) b.remove_prefix(2);
  return a == b;
}

namespace {

// What a walk through a list of entity tags (or "*") found first.
enum class TagListFinding { matched, star, malformed, none };

// Every pass drops a comma or a whole tag, so value shrinks until the loop ends. Stray commas are
// skipped, and a match or star ahead of a malformed piece wins, since the rest is never read. An
// empty replyTag matches nothing, as the scanned tag is not empty.
TagListFinding findInTagList(std::string_view value, std::string_view replyTag,
                             bool (*matches)(std::string_view, std::string_view)) {
  for (;;) {
    value = http::trimSpaceAndLineEnds(value);
    if (value.empty()) return TagListFinding::none;
    if (value[0] == ',') {
      value.remove_prefix(1);
      continue;
    }
    if (value[0] == '*') return TagListFinding::star;
    EntityTagScan scan = scanEntityTag(value);
    if (scan.tag.empty()) return TagListFinding::malformed;
    if (matches(scan.tag, replyTag)) return TagListFinding::matched;
    value = scan.rest;
  }
}

}  // namespace

// A malformed list fails the condition, just like one without a match.
ConditionOutcome ifMatchCondition(std::string_view value, std::string_view replyTag) {
  if (value.empty()) return ConditionOutcome::absent;
  TagListFinding found = findInTagList(value, replyTag, strongEntityTagMatch);
  bool holds = found == TagListFinding::matched || found == TagListFinding::star;
  return holds ? ConditionOutcome::holds : ConditionOutcome::fails;
}

// The opposite of If-Match: a malformed list counts as holding, so it does not stop the request.
ConditionOutcome ifNoneMatchCondition(std::string_view value, std::string_view replyTag) {
  if (value.empty()) return ConditionOutcome::absent;
  TagListFinding found = findInTagList(value, replyTag, weakEntityTagMatch);
  bool fails = found == TagListFinding::matched || found == TagListFinding::star;
  return fails ? ConditionOutcome::fails : ConditionOutcome::holds;
}

ConditionOutcome ifUnmodifiedSinceCondition(std::string_view value, FileTime modificationTime) {
  // A file time at the epoch, or a date that cannot be parsed, leaves the condition absent, so it
  // cannot cause a 412.
  if (value.empty() || modificationTime.isUnixEpoch()) return ConditionOutcome::absent;
  auto date = http::parseHttpDate(value);
  if (!date) return ConditionOutcome::absent;
  // Only whole seconds are compared: a file changed at 100.7 s still counts as unmodified since
  // 100.
  return modificationTime.seconds <= *date ? ConditionOutcome::holds : ConditionOutcome::fails;
}

ConditionOutcome ifModifiedSinceCondition(std::string_view method, std::string_view value, FileTime modificationTime) {
  if (!isGetOrHead(method) || value.empty() || modificationTime.isUnixEpoch()) return ConditionOutcome::absent;
  auto date = http::parseHttpDate(value);
  if (!date) return ConditionOutcome::absent;
  // Here fails means the file is unchanged since the date, which leads to a 304.
  return modificationTime.seconds <= *date ? ConditionOutcome::fails : ConditionOutcome::holds;
}

ConditionOutcome ifRangeCondition(std::string_view method, std::string_view value, FileTime modificationTime,
                                  std::string_view replyTag) {
  if (!isGetOrHead(method) || value.empty()) return ConditionOutcome::absent;
  EntityTagScan scan = scanEntityTag(value);
  if (!scan.tag.empty()) {
    return strongEntityTagMatch(scan.tag, replyTag) ? ConditionOutcome::holds : ConditionOutcome::fails;
  }
  // Unlike the other date conditions, the epoch is an ordinary time here.
  auto date = http::parseHttpDate(value);
  // An unreadable date fails instead of being absent, which drops the Range instead of honouring
  // it.
  if (!date) return ConditionOutcome::fails;
  // The times must be equal; a date later than the file's time fails too.
  return *date == modificationTime.seconds ? ConditionOutcome::holds : ConditionOutcome::fails;
}

PreconditionResult evaluatePreconditions(const ConditionalFields& fields, FileTime modificationTime,
                                         std::string_view replyTag) {
  ConditionOutcome match = ifMatchCondition(fields.ifMatch, replyTag);
  if (match == ConditionOutcome::absent) match = ifUnmodifiedSinceCondition(fields.ifUnmodifiedSince, modificationTime);
  if (match == ConditionOutcome::fails) return {PreconditionVerdict::preconditionFailed, {}};

  switch (ifNoneMatchCondition(fields.ifNoneMatch, replyTag)) {
    case ConditionOutcome::fails:
      return {isGetOrHead(fields.method) ? PreconditionVerdict::notModified : PreconditionVerdict::preconditionFailed,
              {}};
    case ConditionOutcome::absent:
      if (ifModifiedSinceCondition(fields.method, fields.ifModifiedSince, modificationTime) ==
          ConditionOutcome::fails) {
        return {PreconditionVerdict::notModified, {}};
      }
      break;
    // A tag list that was sent and held settles the matter, so If-Modified-Since is not consulted
    // even for an old file.
    case ConditionOutcome::holds:
      break;
  }

  // If-Range is evaluated only beside a Range. When it fails, the verdict stays proceed and just
  // the Range is lost.
  std::string_view range = fields.range;
  if (!range.empty() &&
      ifRangeCondition(fields.method, fields.ifRange, modificationTime, replyTag) == ConditionOutcome::fails) {
    range = {};
  }
  return {PreconditionVerdict::proceed, range};
}

}  // namespace pier::fileserver
