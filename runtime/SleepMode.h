#pragma once

#include <cstdint>

// Whether a plugin may ask the host to stop calling it.
enum class SleepMode : int32_t {
    FollowStreaming = -1, // may sleep while no input is streaming (the state at construction)
    Forbidden = 0,        // never sleeps
    Allowed = 1,          // may sleep whatever the streaming state
};
