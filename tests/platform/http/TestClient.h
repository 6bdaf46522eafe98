#pragma once
// A client for the loopback server: no proxy, short limits, a 1 MiB body
// cap, and the test CA when one is given.

#include <optional>
#include <string>

#include "platform/http/Http.h"

namespace corvane::testing {

inline http::Client shortLimitClient(std::optional<std::string> caFile = std::nullopt) {
  http::Client client;
  client.options.caFile = std::move(caFile);
  client.options.proxy = "";
  client.options.connectTimeout = 5;
  client.options.lowSpeedSeconds = 1;
  client.options.lowSpeedBytes = 1000;
  client.options.maxBody = size_t(1) << 20;
  return client;
}

}  // namespace corvane::testing
