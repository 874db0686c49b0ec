#pragma once
// The conditional-request fields, evaluated as a pure function of the
// request's field values, its method and the file's modification time, in
// the order If-Match, If-Unmodified-Since, If-None-Match, If-Modified-Since,
// If-Range. The reply's own entity tag is passed in; this server sets none,
// so every tag comparison finds no match, but lists mixing tags and "*" are
// still read by the full rules.

#include <string_view>

#include "fileserver/file_time.hpp"
#include "http/request.hpp"

namespace pier::fileserver {

enum class ConditionOutcome { absent, holds, fails };

// The fields a conditional request may carry (first values; empty when missing).
struct ConditionalFields {
  std::string_view method;
  std::string_view ifMatch;
  std::string_view ifUnmodifiedSince;
  std::string_view ifNoneMatch;
  std::string_view ifModifiedSince;
  std::string_view ifRange;
  std::string_view range;
};

ConditionalFields conditionalFieldsOf(const http::Request& request);

// An entity tag at the start of text: the tag (with its "W/" when weak) and
// what follows it; an empty tag when none can be read there.
struct EntityTagScan {
  std::string_view tag;
  std::string_view rest;
};
EntityTagScan scanEntityTag(std::string_view text);
bool strongEntityTagMatch(std::string_view a, std::string_view b);
bool weakEntityTagMatch(std::string_view a, std::string_view b);

ConditionOutcome ifMatchCondition(std::string_view value, std::string_view replyTag);
ConditionOutcome ifUnmodifiedSinceCondition(std::string_view value, FileTime modificationTime);
ConditionOutcome ifNoneMatchCondition(std::string_view value, std::string_view replyTag);
ConditionOutcome ifModifiedSinceCondition(std::string_view method, std::string_view value, FileTime modificationTime);
ConditionOutcome ifRangeCondition(std::string_view method, std::string_view value, FileTime modificationTime,
                                  std::string_view replyTag);

enum class PreconditionVerdict {
  proceed,             // go on and send content
  notModified,         // answer 304
  preconditionFailed,  // answer 412
};

struct PreconditionResult {
  PreconditionVerdict verdict;
  std::string_view rangeText;  // the Range to honour; empty when If-Range failed
};

PreconditionResult evaluatePreconditions(const ConditionalFields& fields, FileTime modificationTime,
                                         std::string_view replyTag);

}  // namespace pier::fileserver
