#pragma once

#include <QTest>
#include <functional>
#include <memory>
#include <optional>

// Starts an asynchronous operation with a callback and serves events until
// the callback has run (or the time is up: then no value).
//   auto ok = awaitAnswer<bool>([&](auto done) { queue.push(event, done); });
template<typename T, typename Start>
std::optional<T> awaitAnswer(Start start, int timeoutMs = 10000)
{
    auto answer = std::make_shared<std::optional<T>>();
    start(std::function<void(const T &)>([answer](const T &value) { *answer = value; }));
    if (!QTest::qWaitFor([&] { return answer->has_value(); }, timeoutMs))
        return std::nullopt;
    return *answer;
}
