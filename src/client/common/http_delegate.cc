#include "client/common/http_delegate.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "client/base/assert.h"

namespace orvik {
namespace {

std::shared_ptr<HttpDelegate::CancelFlag> FlagOrNew(
    std::shared_ptr<HttpDelegate::CancelFlag> flag) {
  // Every delegate must have a flag to poll; a missing one would crash the
  // client on its first check.
  if (!ORVIK_ASSERT_NO_DELEGATE(flag != nullptr)) {
    return std::make_shared<HttpDelegate::CancelFlag>(false);
  }
  return flag;
}

}  // namespace

HttpDelegate::HttpDelegate()
    : should_cancel_request_(std::make_shared<CancelFlag>(false)) {}

HttpDelegate::HttpDelegate(std::shared_ptr<CancelFlag> should_cancel_request)
    : should_cancel_request_(FlagOrNew(std::move(should_cancel_request))) {}

HttpDelegate::~HttpDelegate() = default;

RequestBodySender::RequestBodySender(std::string body)
    : body_(std::move(body)) {}

uint32_t RequestBodySender::CopyNextTo(char* buffer, uint32_t size) {
  // An offer of no room asks for nothing: taken as the request for the 0
  // at the end, it would end the pass, and the client's next call, with
  // room, would get the body again from its start.
  if (size == 0) return 0;
  if (!ORVIK_ASSERT_NO_DELEGATE(buffer != nullptr)) return 0;
  if (pass_ended_) {
    pass_ended_ = false;
    sent_ = 0;
  }
  if (sent_ == body_.size()) {
    pass_ended_ = true;
    return 0;
  }
  const size_t count = std::min<size_t>(size, body_.size() - sent_);
  std::memcpy(buffer, body_.data() + sent_, count);
  sent_ += count;
  return static_cast<uint32_t>(count);
}

}  // namespace orvik
