// The conditional fields, evaluated on values the input chooses. What is
// checked is what holds whatever the values: a 304 only for GET and HEAD,
// the Range honoured or dropped but never altered, no entity tag matching
// the empty tag this server sends, the date conditions turning exactly at
// the modification time, and the entity-tag scanner staying inside its text.

#include <string>

#include "fileserver/preconditions.hpp"
#include "fuzz_support.hpp"
#include "http/http_date.hpp"

namespace {

using namespace pier;
using fileserver::ConditionOutcome;
using fileserver::PreconditionVerdict;

constexpr std::string_view methods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "get"};

bool isGetOrHead(std::string_view method) { return method == "GET" || method == "HEAD"; }

void checkScan(std::string_view text) {
  fileserver::EntityTagScan scan = fileserver::scanEntityTag(text);
  if (scan.tag.empty()) return;
  FUZZ_CHECK(scan.tag.size() >= 2 && scan.tag.back() == '"');
  FUZZ_CHECK(scan.tag.front() == '"' || (scan.tag.starts_with("W/\"") && scan.tag.size() >= 4));
  // tag and rest are consecutive pieces of the text (blanks around it trimmed).
  FUZZ_CHECK(scan.tag.data() >= text.data() && scan.rest.data() + scan.rest.size() <= text.data() + text.size());
  FUZZ_CHECK(scan.tag.data() + scan.tag.size() == scan.rest.data());
  FUZZ_CHECK(fileserver::weakEntityTagMatch(scan.tag, scan.tag));
  FUZZ_CHECK(fileserver::strongEntityTagMatch(scan.tag, scan.tag) == (scan.tag.front() == '"'));
}

void checkDateConditions(std::string_view method, std::int64_t modified) {
  fileserver::FileTime time{modified, 0};
  std::string at = http::formatHttpDate(modified);
  std::string before = http::formatHttpDate(modified - 1);
  bool epoch = time.isUnixEpoch();

  auto expect = [&](ConditionOutcome got, ConditionOutcome wanted) {
    FUZZ_CHECK(got == (epoch ? ConditionOutcome::absent : wanted));
  };
  expect(fileserver::ifUnmodifiedSinceCondition(at, time), ConditionOutcome::holds);
  expect(fileserver::ifUnmodifiedSinceCondition(before, time), ConditionOutcome::fails);
  if (isGetOrHead(method)) {
    expect(fileserver::ifModifiedSinceCondition(method, at, time), ConditionOutcome::fails);
    expect(fileserver::ifModifiedSinceCondition(method, before, time), ConditionOutcome::holds);
    FUZZ_CHECK(fileserver::ifRangeCondition(method, at, time, "") == ConditionOutcome::holds);
    FUZZ_CHECK(fileserver::ifRangeCondition(method, before, time, "") == ConditionOutcome::fails);
  } else {
    FUZZ_CHECK(fileserver::ifModifiedSinceCondition(method, at, time) == ConditionOutcome::absent);
    FUZZ_CHECK(fileserver::ifRangeCondition(method, before, time, "") == ConditionOutcome::absent);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Choices choices(data, size);
  fileserver::ConditionalFields fields;
  fields.method = methods[choices.byte() % std::size(methods)];
  std::int64_t modified = 0;
  switch (choices.byte() % 3) {
    case 0:
      modified = 0;
      break;
    case 1:
      modified = 784111777;
      break;  // Sun, 06 Nov 1994 08:49:37 GMT
    default:
      // Anywhere in the years 0001 to 9999, so that a second earlier still has a four-digit year.
      modified = -62135596800 + static_cast<std::int64_t>(choices.number(5) % 315537897600ull);
      break;
  }
  fileserver::FileTime time{modified, choices.flag() ? 0 : 1};
  fields.ifMatch = choices.piece();
  fields.ifUnmodifiedSince = choices.piece();
  fields.ifNoneMatch = choices.piece();
  fields.ifModifiedSince = choices.piece();
  fields.ifRange = choices.piece();
  fields.range = choices.piece();
  std::string_view replyTag = choices.piece();

  // This server sends no entity tag: nothing matches one.
  fileserver::PreconditionResult result = fileserver::evaluatePreconditions(fields, time, "");
  if (result.verdict == PreconditionVerdict::notModified) FUZZ_CHECK(isGetOrHead(fields.method));
  if (result.verdict != PreconditionVerdict::proceed) FUZZ_CHECK(result.rangeText.empty());
  FUZZ_CHECK(result.rangeText.empty() || result.rangeText.data() == fields.range.data());
  FUZZ_CHECK(result.rangeText.empty() || result.rangeText.size() == fields.range.size());
  if (result.verdict == PreconditionVerdict::proceed && (fields.ifRange.empty() || !isGetOrHead(fields.method))) {
    FUZZ_CHECK(result.rangeText.data() == fields.range.data() && result.rangeText.size() == fields.range.size());
  }

  ConditionOutcome match = fileserver::ifMatchCondition(fields.ifMatch, "");
  if (match == ConditionOutcome::holds) FUZZ_CHECK(fields.ifMatch.find('*') != std::string_view::npos);
  ConditionOutcome noneMatch = fileserver::ifNoneMatchCondition(fields.ifNoneMatch, "");
  if (noneMatch == ConditionOutcome::fails) FUZZ_CHECK(fields.ifNoneMatch.find('*') != std::string_view::npos);
  // An If-Match that fails can never be rescued by the other fields.
  if (match == ConditionOutcome::fails) FUZZ_CHECK(result.verdict == PreconditionVerdict::preconditionFailed);
  if (fields.ifMatch.empty() && fields.ifUnmodifiedSince.empty() && fields.ifNoneMatch.empty() &&
      fields.ifModifiedSince.empty()) {
    FUZZ_CHECK(result.verdict == PreconditionVerdict::proceed);
  }

  // With a tag of the input's choosing the same evaluation stays sound.
  fileserver::PreconditionResult tagged = fileserver::evaluatePreconditions(fields, time, replyTag);
  if (tagged.verdict == PreconditionVerdict::notModified) FUZZ_CHECK(isGetOrHead(fields.method));
  FUZZ_CHECK(fileserver::weakEntityTagMatch(replyTag, replyTag));

  checkScan(fields.ifMatch);
  checkScan(fields.ifNoneMatch);
  checkScan(fields.ifRange);
  checkDateConditions(fields.method, modified);
  return 0;
}
