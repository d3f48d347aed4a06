#pragma once

#include <chrono>
#include <functional>

namespace test_support {

// Polls pred until it holds or the deadline passes; returns its last value.
bool wait_until(const std::function<bool()>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));

// True once a TCP connect to 127.0.0.1:port succeeds before the deadline.
bool wait_port_open(unsigned short port,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// True when nothing listens on 127.0.0.1:port.
bool port_is_free(unsigned short port);

}  // namespace test_support
