// Bluetooth devices: binding a device to the caller, listing and unbinding the caller's
// devices. Bodies and replies use the field names themselves as JSON keys.
#pragma once

#include <string>

#include "dao/bluetooth.hpp"
#include "http/context.hpp"
#include "json/describe.hpp"
#include "server/httpreply/route.hpp"

namespace vantro::dao {

// The stored row as replies carry it, under its field names.
constexpr auto describe(json::Type<Bluetooth>) {
  return json::record(
      "Bluetooth", json::field("ID", &Bluetooth::ID), json::field("DeviceId", &Bluetooth::DeviceId),
      json::field("DeviceName", &Bluetooth::DeviceName),
      json::field("DeviceType", &Bluetooth::DeviceType), json::field("UserId", &Bluetooth::UserId));
}

}  // namespace vantro::dao

namespace vantro::server::bluetooth {

// The caller step of the device routes, which answer a request without a caller with their
// own status and text.
inline constexpr httpreply::Caller kDeviceOwner{.failure_status = 500,
                                                .failure_message = "登录信息已失效"};

// The body of Create and of Delete; every key is optional.
struct CreateRequest {
  std::string DeviceId;
  std::string DeviceName;
  std::string DeviceType;
};

constexpr auto describe(json::Type<CreateRequest>) {
  return json::record("CreateRequest", json::field("DeviceId", &CreateRequest::DeviceId),
                      json::field("DeviceName", &CreateRequest::DeviceName),
                      json::field("DeviceType", &CreateRequest::DeviceType));
}

// POST /api/bluetooths/
void Create(http::Context& c);
// GET /api/bluetooths/
void QueryAll(http::Context& c);
// DELETE /api/bluetooths/
void Delete(http::Context& c);

}  // namespace vantro::server::bluetooth
