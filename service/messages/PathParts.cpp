#include "service/messages/PathParts.h"

namespace tavok {

PathParts::PathParts(const BizHandler::Settings& settings, const ReportParser& parser,
                     Options options, MessageServices& services, VerificationChain& chain)
    : settings_(settings), parser_(parser), options_(options), services_(services), chain_(chain) {}

ReplyParams PathParts::replyParams(bool isUdp) const {
  ReplyParams params;
  params.mode = isUdp ? 2 : 0;
  params.port = options_.devAdminPort;
  params.generation = settings_.commonDevVersion;
  return params;
}

}  // namespace tavok
