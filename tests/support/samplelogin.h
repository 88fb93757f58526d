#pragma once

#include "fakebackend.h"

#include <optional>

// The sample backend's login: one cashier, kassir@demo with the password
// "demo", answered 200 with the session cookie and the account's EGAIS
// command URLs; any other login or password 401. Nothing for requests that are not a login.
inline constexpr const char *SampleLogin = "kassir@demo";
inline constexpr const char *SamplePassword = "demo";
inline constexpr const char *SampleSession = "demo-session";
std::optional<FakeBackend::Reply> sampleLoginReply(const FakeBackend::Request &request);
